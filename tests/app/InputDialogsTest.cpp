// The input dialogs driven through window messages: the text typed, OK,
// Cancel, Enter and Escape, and the history of the drop-down.
#include "app/GetStringDlg.h"
#include "app/GetStringHistoryDlg.h"
#include "app/GetURLDlg.h"

#include "support/DialogDriver.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

using namespace DialogDriver;

namespace {

// How a step ends the dialog.
enum TEnd { ByOK, ByCancel, ByEnter, ByEscape };

// Shares its name with the Win32 EndDialog, and the TEnd argument selects this one. A plain number
// such as IDOK would call the Win32 function instead.
void EndDialog(HWND Dlg, TEnd How)
{
    switch (How) {
    case ByOK: Click(GetDlgItem(Dlg, IDOK)); break;
    case ByCancel: Click(GetDlgItem(Dlg, IDCANCEL)); break;
    case ByEnter: PressKey(VK_RETURN); break;
    case ByEscape: PressKey(VK_ESCAPE); break;
    }
}

// Types Text into the field (when given) and ends the dialog.
void Answer(const std::wstring& Caption, int FieldId, const wchar_t* Text, TEnd How)
{
    // Only registers the step, so it has to come before Execute, which does not return until the
    // dialog ends. The step runs after Answer has returned, hence the captures by value; Text is
    // copied as a pointer only and must outlive the dialog, as a literal does.
    WhenDialog(Caption, [=](HWND dlg) {
        if (Text)
            SetText(GetDlgItem(dlg, FieldId), Text);
        EndDialog(dlg, How);
    });
}

// The window is made here and not by Execute, so a test can use Handle() and Item() on a dialog
// that has not been shown yet.
template <class T> std::unique_ptr<T> MakeDialog()
{
    auto d = std::make_unique<T>();
    d->Create(nullptr);
    return d;
}

} // namespace

TEST(InputStringDlg, FormShowsCaptionPromptAndTextAndFocusesTheSelectedEdit)
{
    auto dlg = MakeDialog<TInputStringDlg>();
    // Filled while the dialog is up and checked after Execute. Capturing by reference works
    // because Execute runs the step before this scope ends.
    std::wstring seen[4];
    WhenDialog(L"Page Title", [&](HWND d) {
        seen[0] = GetText(GetDlgItem(d, TInputStringDlg::idPrompt));
        seen[1] = GetText(GetDlgItem(d, TInputStringDlg::idTitle));
        seen[2] = GetText(GetDlgItem(d, IDOK)) + L"|" + GetText(GetDlgItem(d, IDCANCEL));
        DWORD from = 0, to = 0;
        SendMessageW(GetDlgItem(d, TInputStringDlg::idTitle), EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                     reinterpret_cast<LPARAM>(&to));
        // The focus is the edit's whenever the dialog is active (another test
        // process may hold the activation).
        bool focused = GetActiveWindow() != d || GetFocus() == GetDlgItem(d, TInputStringDlg::idTitle);
        // The flag prints as 1 or 0, so a focused edit with the nine characters of "Old title"
        // selected gives "1:0-9".
        seen[3] = std::to_wstring(focused) + L":" + std::to_wstring(from) + L"-" + std::to_wstring(to);
        EndDialog(d, ByCancel);
    });
    std::wstring text = L"Old title";
    EXPECT_FALSE(dlg->Execute(L"Page Title", L"Enter the page's title:", text));
    EXPECT_EQ(seen[0], L"Enter the page's title:");
    EXPECT_EQ(seen[1], L"Old title");
    EXPECT_EQ(seen[2], L"&OK|&Cancel");
    EXPECT_EQ(seen[3], L"1:0-9"); // focused, whole text selected
    EXPECT_TRUE(dlg->AutoSelect());
    EXPECT_EQ(Pending(), 0);
}

TEST(InputStringDlg, AcceptingReturnsTheTextCancellingLeavesIt)
{
    auto dlg = MakeDialog<TInputStringDlg>();
    struct Case {
        TEnd How;
        bool Result;
        const wchar_t* Expected;
    };
    // One dialog object serves all four endings, so a result or text left over from the run before
    // would show up in the next case.
    for (Case c : {Case{ByOK, true, L"New title"}, Case{ByEnter, true, L"New title"},
                   Case{ByCancel, false, L"Old title"}, Case{ByEscape, false, L"Old title"}}) {
        Answer(L"Title", TInputStringDlg::idTitle, L"New title", c.How);
        // Set anew in each round, because an accepted round overwrites it.
        std::wstring text = L"Old title";
        EXPECT_EQ(dlg->Execute(L"Title", L"Prompt", text), c.Result) << c.How;
        EXPECT_EQ(text, c.Expected) << c.How;
        EXPECT_EQ(dlg->ModalResult(), c.Result ? mrOk : mrCancel) << c.How;
        // Ending the dialog only hides it; the next round shows the same object again.
        EXPECT_FALSE(IsWindowVisible(dlg->Handle())) << c.How;
        EXPECT_EQ(Reset(), 0);
    }
    // The close box cancels too.
    WhenDialog(L"Title", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); });
    std::wstring text = L"kept";
    EXPECT_FALSE(dlg->Execute(L"Title", L"Prompt", text));
    EXPECT_EQ(text, L"kept");
}

TEST(InputStringDlg, AccessorsDoTheSingleSteps)
{
    auto dlg = MakeDialog<TInputStringDlg>();
    dlg->SetTitle(L"Identifier");
    dlg->SetPrompt(L"Enter an identifier:");
    dlg->SetText(L"abc");
    // The free GetText reads a window's text through the driver, while dlg->GetText() below is the
    // dialog's own accessor. Using both checks the accessors against the real controls.
    EXPECT_EQ(GetText(dlg->Handle()), L"Identifier");
    EXPECT_EQ(GetText(dlg->Item(TInputStringDlg::idPrompt)), L"Enter an identifier:");
    EXPECT_EQ(dlg->GetText(), L"abc");
    EXPECT_EQ(dlg->FindItem(L"tf_Title")->Id, TInputStringDlg::idTitle);
}

TEST(InputStringHistoryDlg, HistoryKeepsLowerCaseEntriesOnceAndOffersTheLast)
{
    // The history belongs to this one object and grows through the whole test, so each part relies
    // on the entries left by the parts before it.
    auto dlg = MakeDialog<TInputStringHistoryDlg>();
    const int field = TInputStringHistoryDlg::idTitle;
    EXPECT_EQ(dlg->LastIndex(), -1);

    // Typed with capitals: returned as typed, kept in lower case.
    Answer(L"Go", field, L"Http://Example.COM/", ByOK);
    std::wstring text;
    EXPECT_TRUE(dlg->Execute(L"Go", L"Where to?", text));
    EXPECT_EQ(text, L"Http://Example.COM/");
    EXPECT_EQ(dlg->History(), (std::vector<std::wstring>{L"http://example.com/"}));
    EXPECT_EQ(dlg->LastIndex(), 0);

    // An empty text offers the entry accepted last.
    std::wstring offered;
    WhenDialog(L"Go", [&](HWND d) {
        offered = GetText(GetDlgItem(d, field));
        EndDialog(d, ByEnter);
    });
    // Must be empty: a text left from the run before would be shown as it stands, and the history
    // would offer nothing.
    text.clear();
    EXPECT_TRUE(dlg->Execute(L"Go", L"Where to?", text));
    EXPECT_EQ(offered, L"http://example.com/");
    EXPECT_EQ(text, L"http://example.com/");

    // The same text in another mix of cases adds no second entry.
    Answer(L"Go", field, L"HTTP://EXAMPLE.com/", ByOK);
    text.clear();
    EXPECT_TRUE(dlg->Execute(L"Go", L"Where to?", text));
    EXPECT_EQ(dlg->History().size(), 1u);

    // Text typed before cancelling joins the history and becomes the last entry;
    // the caller's text stays.
    Answer(L"Go", field, L"http://second.example/", ByEscape);
    text = L"unchanged";
    EXPECT_FALSE(dlg->Execute(L"Go", L"Where to?", text));
    EXPECT_EQ(text, L"unchanged");
    // The caller's text joined the list before the dialog showed.
    EXPECT_EQ(dlg->History(), (std::vector<std::wstring>{L"http://example.com/", L"unchanged", L"http://second.example/"}));
    // The address was at index 0, "unchanged" took 1 and the text typed before Escape took 2. That
    // last one is offered next, although its dialog was cancelled.
    EXPECT_EQ(dlg->LastIndex(), 2);
    WhenDialog(L"Go", [&](HWND d) {
        offered = GetText(GetDlgItem(d, field));
        EndDialog(d, ByCancel);
    });
    text.clear();
    EXPECT_FALSE(dlg->Execute(L"Go", L"Where to?", text));
    EXPECT_EQ(offered, L"http://second.example/");

    // A given text is shown as given.
    WhenDialog(L"Go", [&](HWND d) {
        offered = GetText(GetDlgItem(d, field));
        EndDialog(d, ByOK);
    });
    text = L"File:///C:/Notes.HTM";
    EXPECT_TRUE(dlg->Execute(L"Go", L"Where to?", text));
    EXPECT_EQ(offered, L"File:///C:/Notes.HTM");
    // Only the stored entry is in lower case; the field showed the capitals of the given text.
    EXPECT_EQ(dlg->History().back(), L"file:///c:/notes.htm");
}

TEST(InputURLDlg, BrowsePicksAFileWhosePathIsReturned)
{
    auto dlg = MakeDialog<TInputURLDlg>();
    RECT r;
    GetClientRect(dlg->Handle(), &r);
    // A client rectangle starts at 0, so its right side is the width. The window rectangle below
    // is in screen coordinates and needs the subtraction.
    EXPECT_EQ(r.right, 344);
    GetWindowRect(dlg->Item(TInputURLDlg::idTitle), &r);
    EXPECT_EQ(r.right - r.left, 296);
    EXPECT_EQ(GetText(dlg->Item(L"btttnBrowse")), L"&Browse...");

    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring file = std::wstring(tmp) + L"tk_browse_" + std::to_wstring(GetCurrentProcessId()) + L".htm";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The file was opened with no sharing, so the handle has to be closed before the file dialog
    // can use the file.
    CloseHandle(h);
    // The file is chosen by its bare name, so the file dialog has to start in its folder.
    dlg->OpenDialog->InitialDir = tmp;

    std::wstring name = file.substr(file.rfind(L'\\') + 1);
    bool focusBack = false;
    WhenDialog(L"Browse", [](HWND d) { Click(GetDlgItem(d, TInputURLDlg::idBrowse)); });
    WhenDialog(L"Select Desired File to Browse", [&](HWND fd) {
        ChooseFile(fd, name);
    });
    // The input dialog stays open behind the file dialog, so its caption alone does not tell when
    // browsing is over; the step waits until the file dialog is gone. The condition also holds
    // before Browse is clicked, so this step counts on the two above having run first.
    When([&]() -> HWND {
             HWND d = FindDialog(L"Browse");
             return d && !FindDialog(L"Select Desired File to Browse") ? d : nullptr;
         },
         [&](HWND d) {
             HWND combo = GetDlgItem(d, TInputURLDlg::idTitle);
             // The focus may lie in the edit inside the combo box, so a child window counts as
             // well. When the dialog is not the active window the focus proves nothing and the
             // check passes.
             focusBack = GetActiveWindow() != d || GetFocus() == combo || IsChild(combo, GetFocus());
             EndDialog(d, ByOK);
         });
    std::wstring text;
    EXPECT_TRUE(dlg->Execute(L"Browse", L"Address:", text));
    // Compared without regard to case, since Windows file names do not depend on it.
    EXPECT_EQ(lstrcmpiW(text.c_str(), file.c_str()), 0) << testing::PrintToString(text);
    EXPECT_TRUE(focusBack);
    DeleteFileW(file.c_str());
}
