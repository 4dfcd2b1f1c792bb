// Writes the help notebook from the table in HelpNotebook.h to the file named
// by the first argument: scripts/make-help.sh runs it under Wine into
// help/TomekeepHelp.tmk after a change of the table.
#include "help/HelpNotebook.h"

#include "classlib/Streams.h"
#include "classlib/System.h"

#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_help_notebook <file>\n");
        return 2;
    }
    InitTomekeepObjects();
    int rc = 0;
    TSection* help = MakeHelpSection();
    try {
        TFileStream out(argv[1], fmCreate);
        help->SaveToStream(&out);
    } catch (Exception& E) {
        std::fwprintf(stderr, L"%ls: %ls\n", argv[1], E.Message.c_str());
        rc = 1;
    }
    TNotebookObj::FreeObject(help);
    DoneTomekeepObjects();
    return rc;
}
