// The class library's dialogs: message dialogs (kind, buttons, text, title) on
// the message box or the task dialog, and dialog forms built from their table
// (handlers, modal results, exceptions, the end of the application).
#include "classlib/DialogForms.h"
#include "classlib/Dialogs.h"
#include "classlib/Forms.h"

#include "support/DialogDriver.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

using namespace DialogDriver;

namespace {

// The message boxes shown, answered with Answer.
class BoxCapture {
public:
    explicit BoxCapture(int Answer)
    {
        // The replacement records the box and returns Answer at once, so nothing appears on
        // screen. It captures this, so the object must stay at its address until the destructor
        // puts the former function back.
        FOld = Application->SetMessageBoxFunc([this, Answer](const std::wstring& T, const std::wstring& C, unsigned F) {
            Boxes.push_back({T, C, F});
            return Answer;
        });
    }
    ~BoxCapture() { Application->SetMessageBoxFunc(FOld); }
    struct TBox {
        std::wstring Text, Caption;
        unsigned Flags;
    };
    std::vector<TBox> Boxes;

private:
    TMessageBoxFunc FOld;
};

} // namespace

TEST(MessageDlg, KindsAndButtonSetsOnTheMessageBox)
{
    struct Case {
        TMsgDlgType Kind;
        TMsgDlgButtons Buttons;
        const wchar_t* Title;
        unsigned Flags;
    };
    // The help flag has no effect on the expected value: mbOK | mbHelp gives plain MB_OK. The
    // other rows pair a button set with the MB_ constant of the same buttons, joined with the icon
    // of the kind.
    for (Case c : {Case{mtWarning, mbOK, L"Warning", MB_OK | MB_ICONWARNING},
                   Case{mtError, mbOKCancel, L"Error", MB_OKCANCEL | MB_ICONERROR},
                   Case{mtInformation, mbOK | mbHelp, L"Information", MB_OK | MB_ICONINFORMATION},
                   Case{mtConfirmation, mbYesNoCancel, L"Confirm", MB_YESNOCANCEL | MB_ICONQUESTION},
                   Case{mtConfirmation, mbYes | mbNo, L"Confirm", MB_YESNO | MB_ICONQUESTION},
                   Case{mtWarning, mbRetry | mbCancel, L"Warning", MB_RETRYCANCEL | MB_ICONWARNING},
                   Case{mtError, mbAbortRetryIgnore, L"Error", MB_ABORTRETRYIGNORE | MB_ICONERROR}}) {
        // IDNO is the answer even for sets without a No button, so mrNo shows that the box's
        // answer is passed on without being checked against Buttons.
        BoxCapture boxes(IDNO);
        EXPECT_EQ(MessageDlg(L"Save changes?", c.Kind, c.Buttons), mrNo);
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Text, L"Save changes?");
        EXPECT_EQ(boxes.Boxes[0].Caption, c.Title);
        EXPECT_EQ(boxes.Boxes[0].Flags, c.Flags) << c.Kind << " " << c.Buttons;
        EXPECT_EQ(MsgDlgBoxFlags(c.Kind, c.Buttons), std::optional<unsigned>(c.Flags));
    }
    BoxCapture boxes(IDOK);
    EXPECT_EQ(MessageDlg(L"x", mtCustom, mbOK), mrOk);
    // mtCustom has no title of its own and no icon, so the caption falls back to the application's
    // title and the flags stay at MB_OK.
    EXPECT_EQ(boxes.Boxes[0].Caption, Application->Title());
    EXPECT_EQ(boxes.Boxes[0].Flags, static_cast<unsigned>(MB_OK));
    EXPECT_EQ(MessageDlgTitled(L"Tomekeep", L"y", mtWarning, mbYesNoCancel), mrOk);
    EXPECT_EQ(boxes.Boxes[1].Caption, L"Tomekeep");
    // Yes, No and All have no matching message box. The empty optional keeps that case apart from
    // a valid flag value of zero.
    EXPECT_EQ(MsgDlgBoxFlags(mtWarning, mbYes | mbNo | mbAll), std::nullopt);
    EXPECT_EQ(MsgDlgBoxFlags(mtCustom, mbOK), std::optional<unsigned>(MB_OK)); // MB_OK is 0
}

TEST(MessageDlg, OtherButtonSetsOnTheTaskDialog)
{
    BoxCapture boxes(IDYES);
    // The click must be arranged before MessageDlg, which does not return until its dialog is
    // answered.
    WhenDialog(L"Confirm", [](HWND d) { Click(GetDlgItem(d, mrAll)); });
    int r = MessageDlg(L"Replace them all?", mtConfirmation, mbYes | mbNo | mbAll);
    // An empty record means that the task dialog was used. Otherwise the click arranged for it
    // never ran, so this branch calls Reset first and the last Reset of the test still returns 0.
    if (boxes.Boxes.empty()) {
        EXPECT_EQ(r, mrAll); // the task dialog's own button
    } else {
        // Without the task dialog: the nearest message box.
        Reset();
        EXPECT_EQ(boxes.Boxes[0].Flags, static_cast<unsigned>(MB_YESNO | MB_ICONQUESTION));
        EXPECT_EQ(r, mrYes);
    }
    EXPECT_EQ(Reset(), 0);
}

namespace {

class TProbeDialog : public TDialogForm {
    V_CLASS(TProbeDialog)
public:
    enum : int { idEdit = 10, idThrow = 11, idCheck = 12 };
    std::vector<std::wstring> Events;

    void EditChange(const TDialogItem& S) { Events.push_back(std::wstring(S.Name) + L"=" + ItemText(idEdit)); }
    void ThrowClick(const TDialogItem&) { throw Exception(L"handler failed"); }
    void CheckClick(const TDialogItem& S) { Events.push_back(std::wstring(S.Name) + L":" + std::to_wstring(S.Tag)); }
    void FormShow() { Events.push_back(L"show"); }
    // The modal result is already set when this handler runs, so closing by the Yes button logs
    // "close 6" and cancelling logs "close 2".
    void FormClose() { Events.push_back(L"close " + std::to_wstring(ModalResult())); }

protected:
    const TDialogDecl& Declaration() const override
    {
        // Built once and shared by every probe dialog, which is possible because the handlers are
        // member pointers bound to no object. The 7 in the check row is the Tag that CheckClick
        // logs. The first three rows carry mrNone and leave the dialog open; the last one carries
        // mrYes.
        static const TDialogDecl d{
            L"Probe", 200, 100, DlgFormHandler(&TProbeDialog::FormShow), DlgFormHandler(&TProbeDialog::FormClose),
            {
                {L"edit", WC_EDITW, idEdit, L"", 4, 4, 100, 20, 0, mrNone, 0, -1, nullptr,
                 DlgHandler(&TProbeDialog::EditChange)},
                {L"thrower", WC_BUTTONW, idThrow, L"Throw", 4, 30, 60, 20, 0, mrNone, 0, -1, nullptr,
                 DlgHandler(&TProbeDialog::ThrowClick)},
                {L"check", WC_BUTTONW, idCheck, L"Check", 70, 30, 60, 20, BS_AUTOCHECKBOX, mrNone, 7, -1, nullptr,
                 DlgHandler(&TProbeDialog::CheckClick)},
                {L"yes", WC_BUTTONW, 20, L"Yes", 4, 60, 60, 20, BS_DEFPUSHBUTTON, mrYes},
            }};
        return d;
    }
};

V_CLASS_IMPL(TProbeDialog, TDialogForm)

} // namespace

TEST(DialogForm, HandlersModalResultsAndExceptions)
{
    TProbeDialog dlg;
    std::vector<std::wstring> raised;
    Application->OnException = [&](TObject*, Exception& E) { raised.push_back(E.Message); };
    // The two steps are queued before ShowModal, which blocks. This one leaves the dialog open,
    // since the throwing handler must not end it, and the next one closes it.
    WhenDialog(L"Probe", [&](HWND d) {
        SetText(GetDlgItem(d, TProbeDialog::idEdit), L"abc");
        Click(GetDlgItem(d, TProbeDialog::idThrow));
        Click(GetDlgItem(d, TProbeDialog::idCheck));
    });
    // Enter in the edit: the default button, mrYes.
    WhenDialog(L"Probe", [&](HWND d) { PressKey(VK_RETURN, GetDlgItem(d, TProbeDialog::idEdit)); });
    EXPECT_EQ(dlg.ShowModal(), mrYes);
    Application->OnException = nullptr;
    // The thrower adds no event; its exception reaches OnException, and the check click after it
    // is still handled.
    EXPECT_EQ(dlg.Events, (std::vector<std::wstring>{L"show", L"edit=abc", L"check:7", L"close 6"}));
    EXPECT_EQ(raised, (std::vector<std::wstring>{L"handler failed"}));
    EXPECT_TRUE(dlg.Checked(TProbeDialog::idCheck));
    EXPECT_FALSE(IsWindowVisible(dlg.Handle()));

    // The state stays for the next showing; the caption can change.
    dlg.SetCaption(L"Probe again");
    // Events grows over several showings, so it is emptied to see the second one alone.
    dlg.Events.clear();
    WhenDialog(L"Probe again", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); });
    EXPECT_EQ(dlg.ShowModal(), mrCancel);
    EXPECT_TRUE(dlg.Checked(TProbeDialog::idCheck));
    EXPECT_EQ(dlg.Events, (std::vector<std::wstring>{L"show", L"close 2"}));
}

TEST(DialogForm, EndOfTheApplicationCancelsAndLeavesTheQuitMessage)
{
    TProbeDialog dlg;
    WhenDialog(L"Probe", [](HWND) { PostQuitMessage(3); });
    EXPECT_EQ(dlg.ShowModal(), mrCancel);
    MSG m;
    // ShowModal leaves WM_QUIT for the outer message loop. It is removed here, with its exit code
    // 3, or a later test's loop would receive it.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_EQ(Reset(), 0);
}
