// The browser level of the system: which generations of the WebBrowser control
// can be created here. The browser view's unit initialisation (InitWebView in
// engine/WebView) sets both flags; the configuration report prints the level and
// the main window refuses to start when neither class exists. Kept here, below
// the engine, because the foundation's report reads them.
#pragma once

// An instance of the IE4 WebBrowser class {8856F961-340A-11D0-A96B-00C04FD705A2}
// could be created.
extern bool IE4Present;
// An instance of the IE3 WebBrowser class {EAB22AC3-30C1-11CF-A7EB-0000C05BAE0B}
// could be created (tested whatever the IE4 result was).
extern bool IE3Present;
