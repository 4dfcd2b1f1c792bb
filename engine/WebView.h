// The browser view. For now this unit holds only the browser detection that the
// rest of the program reads: which generations of the WebBrowser control this
// system can create.
#pragma once

// An instance of the IE4 WebBrowser class {8856F961-340A-11D0-A96B-00C04FD705A2}
// could be created.
extern bool IE4Present;
// An instance of the IE3 WebBrowser class {EAB22AC3-30C1-11CF-A7EB-0000C05BAE0B}
// could be created (tested whatever the IE4 result was).
extern bool IE3Present;

// Unit initialisation, through a counter (only the outermost pair acts), before
// any view exists: initialises OLE on the calling thread and sets both flags.
// The finalisation uninitialises OLE.
void InitWebView();
void DoneWebView();
