// The initialisation and finalisation of the program's units, in the program's
// unit order (the main block and the tests of the main window run the same).
#pragma once

// The class registry, containers and settings, components, notebook classes and
// their clipboard format, the browser detection and the web cache.
void InitProgramUnits();
// The same units in the reverse order.
void DoneProgramUnits();
