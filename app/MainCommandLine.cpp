// The command line of the program: the first argument is opened, merged or
// browsed. The application-control component delivers it once after start-up
// and again for each later instance that hands its command line over (those
// expand relative paths against their own folder before they hand them over).
#include "app/Main.h"

#include "app/splashscreen.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "foundation/Utility.h"

#include <windows.h>

#include <string>
#include <vector>

void TMainForm::DoCommands(const std::wstring& Command)
{
    // Item 0 is the program path, item 1 the first argument. The text stays
    // UTF-16: through the ANSI code page a path with other characters would
    // name no file.
    std::vector<std::wstring> items;
    {
        std::wstring line;
        for (wchar_t c : Command) {
            if (c == L'\r' || c == L'\n') {
                if (!line.empty())
                    items.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty())
            items.push_back(line);
    }
    std::wstring url, file;
    TNotebookObj* root = nullptr;
    if (items.size() > 1) {
        if (IsInternetURL(items[1])) {
            url = items[1];
        } else {
            file = ExpandFileName(items[1]);
            if (FileExists(file)) {
                try {
                    root = TNotebookObj::ReadRootFromFile(TNotebookDoc::StaticClass(), file);
                } catch (Exception&) {
                    root = nullptr;
                }
            } else {
                file.clear();
            }
        }
    }
    const bool isDoc = dynamic_cast<TNotebookDoc*>(root) != nullptr;
    const bool isSection = !isDoc && dynamic_cast<TSection*>(root) != nullptr;
    auto browse = [this](const std::wstring& Target) {
        if (FBrowseView) {
            FBrowseView->Navigate(Target);
            SetViewMgr(cVMBrowse);
            CheckViewMenuItem(cVMBrowse);
        }
    };
    try {
        if (!FDocument) {
            if (isDoc) {
                FileOpen(file);
            } else if (isSection) {
                OpenDefaultDocument();
                FileMerge(file);
            } else {
                // A page file opens the default notebook as well: the window
                // expects a notebook once the first command has run.
                OpenDefaultDocument();
                if (!url.empty())
                    browse(url);
                else if (!file.empty() && !root)
                    browse(file);
            }
        } else if (!url.empty()) {
            browse(url);
        } else if (!file.empty()) {
            if (isDoc)
                FileOpen(file);
            else if (isSection)
                FileMerge(file);
            else if (!root)
                browse(file);
        }
    } catch (...) {
        if (root)
            FreeChecked(root);
        throw;
    }
    if (root)
        FreeChecked(root);
    HideSplash();
    if (IsIconic(Application->Handle()))
        Application->Restore();
}
