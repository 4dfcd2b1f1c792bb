// The program's help notebook (TomekeepHelp.tmk beside Tomekeep.exe): one
// section whose pages are the HTML files of help/, each named by the
// identifier that the Help menu shows (the page "About" is Help > About).
// The references are relative to the notebook's folder; the program makes
// them full against that folder when it loads the notebook. The pages are
// clipped links (update type 13): a local file is shown as it is, never
// captured.
//
// help/MakeHelpNotebook.cpp writes the file from this table; the file is
// committed so that a build needs no step of its own to make it, and the app
// tests check that the committed bytes are what this table gives.
#pragma once

#include "engine/TomekeepObjects.h"
#include "foundation/Veltrix.h"

#include <string>
#include <vector>

struct THelpPage {
    const wchar_t* ID;    // the Help menu's caption; "About" for Help > About
    const wchar_t* Title; // the page's title in the help section
    const wchar_t* File;  // the HTML file, relative to the notebook's folder
};

// The folder (beside the notebook) that holds the pages.
inline const wchar_t* const HelpPagesFolder = L"help";

// The pages in their order: Show Help opens the first one.
inline const std::vector<THelpPage>& HelpPages()
{
    static const std::vector<THelpPage> pages = {
        {L"Getting Started", L"Getting Started", L"help\\start.htm"},
        {L"Browsing", L"Browsing the Web", L"help\\browsing.htm"},
        {L"Store and Clip", L"Store and Clip", L"help\\storeclip.htm"},
        {L"Sections and Pages", L"Sections and Pages", L"help\\sections.htm"},
        {L"Table of Contents", L"The Table of Contents", L"help\\contents.htm"},
        {L"Settings", L"Settings", L"help\\settings.htm"},
        {L"Reporting a Problem", L"Reporting a Problem", L"help\\problem.htm"},
        {L"About", L"About Tomekeep", L"help\\about.htm"},
    };
    return pages;
}

// A new help section (owned by the caller) made from the table; the notebook
// classes must be registered (InitTomekeepObjects).
inline TSection* MakeHelpSection()
{
    auto* section = VNew<TSection>();
    section->SetName(L"Help");
    for (const THelpPage& p : HelpPages()) {
        TPage* page = section->AddPage();
        page->SetID(p.ID);
        page->SetDocTitle(p.Title);
        page->SetDocReference(p.File);
        page->SetUpdateType(cUTFresh);
    }
    return section;
}
