/*
 * Starts the units one after another and ends them in the opposite order, so that a unit started
 * later can use the earlier ones until its own end.
 */
#include "app/ProgramUnits.h"

#include "engine/TomekeepObjects.h"
#include "engine/WebCache.h"
#include "engine/WebView.h"
#include "foundation/Globals.h"
#include "foundation/VComponent.h"
#include "foundation/Veltrix.h"
#include "foundation/container.h"

void InitProgramUnits()
{
    InitVeltrix();
    InitContainer();
    InitGlobals();
    InitVComponent();
    InitTomekeepObjects();
    // This step has no counterpart in DoneProgramUnits.
    RegisterNotebookClipboardFormat();
    InitWebView();
    InitWebCache();
}

void DoneProgramUnits()
{
    DoneWebCache();
    DoneWebView();
    DoneTomekeepObjects();
    DoneVComponent();
    DoneGlobals();
    DoneContainer();
    DoneVeltrix();
}
