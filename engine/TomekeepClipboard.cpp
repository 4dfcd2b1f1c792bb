// The notebook clipboard format, as a placeholder: the unit's initialisation
// calls its registration after the classes; the clipboard layer replaces this
// file with the registration, copying and pasting of notebook objects.
#include "engine/TomekeepObjects.h"

void RegisterNotebookClipboardFormat() {}
