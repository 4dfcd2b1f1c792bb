/*
 * Shows message dialogs and file dialogs through the system's own windows. A message request first
 * looks for an exactly matching button set of the message box, then tries the task dialog, and
 * last falls back to a near set of the message box, so the order of these attempts decides what
 * the user sees. The file dialogs share one Execute, which turns the properties into an
 * OPENFILENAMEW record and leaves only the final system call to the virtual ShowDialog. FileName
 * is both input and output there and changes only on success.
 */
#include "classlib/Dialogs.h"
#include "classlib/Forms.h"

#include <commctrl.h>
#include <commdlg.h>

#include <vector>

V_CLASS_IMPL(TOpenDialog, TComponent)
V_CLASS_IMPL(TSaveDialog, TOpenDialog)

namespace {

unsigned KindIcon(TMsgDlgType DlgType)
{
    // mtCustom falls to the default, and 0 adds no icon bit when or-ed into the flags.
    switch (DlgType) {
    case mtWarning: return MB_ICONWARNING;
    case mtError: return MB_ICONERROR;
    case mtInformation: return MB_ICONINFORMATION;
    case mtConfirmation: return MB_ICONQUESTION;
    default: return 0;
    }
}

// The button sets of the message box.
struct TBoxSet {
    TMsgDlgButtons Buttons;
    unsigned Flags;
};
// A set must match as a whole: mbYes alone or mbYes | mbAll finds no row here and goes on to the
// task dialog.
const TBoxSet BoxSets[] = {
    {mbOK, MB_OK},
    {mbOK | mbCancel, MB_OKCANCEL},
    {mbYes | mbNo, MB_YESNO},
    {mbYes | mbNo | mbCancel, MB_YESNOCANCEL},
    {mbRetry | mbCancel, MB_RETRYCANCEL},
    {mbAbort | mbRetry | mbIgnore, MB_ABORTRETRYIGNORE},
};

// Buttons of the task dialog, in the class library's order, with their results.
struct TTaskButton {
    unsigned Button;
    int Result;
    const wchar_t* Caption;
};
// The row order is the order in which the buttons are handed to the task dialog, and the first row
// present also becomes the default button. Result serves as the button's ID, so the pressed ID is
// returned without translation.
const TTaskButton TaskButtons[] = {
    {mbYes, mrYes, L"&Yes"},         {mbNo, mrNo, L"&No"},          {mbOK, mrOk, L"OK"},
    {mbCancel, mrCancel, L"Cancel"}, {mbAbort, mrAbort, L"&Abort"}, {mbRetry, mrRetry, L"&Retry"},
    {mbIgnore, mrIgnore, L"&Ignore"}, {mbAll, mrAll, L"&All"},      {mbNoToAll, mrNoToAll, L"N&o to All"},
    {mbYesToAll, mrYesToAll, L"Yes to &All"},
};

using TTaskDialogIndirectProc = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The task dialog of comctl32 (version 6); 0 when the system has none.
int ShowTaskDialog(const std::wstring& Title, const std::wstring& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons)
{
    HMODULE cc = GetModuleHandleW(L"comctl32.dll");
    if (!cc)
        cc = LoadLibraryW(L"comctl32.dll");
    // The function is looked up at run time because only version 6 of comctl32 exports it; a
    // static import would keep the program from starting where an older one is loaded.
    auto proc = cc ? reinterpret_cast<TTaskDialogIndirectProc>(
                         reinterpret_cast<void*>(GetProcAddress(cc, "TaskDialogIndirect")))
                   : nullptr;
    if (!proc)
        return 0;
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (const TTaskButton& b : TaskButtons)
        if (Buttons & b.Button)
            buttons.push_back({b.Result, b.Caption});
    TASKDIALOGCONFIG c{};
    c.cbSize = sizeof c;
    c.hwndParent = GetActiveWindow();
    c.hInstance = HInstance;
    // Escape and the close box are enabled only when the caller offered mbCancel and so expects
    // that answer.
    c.dwFlags = (Buttons & mbCancel) ? TDF_ALLOW_DIALOG_CANCELLATION : 0;
    c.pszWindowTitle = Title.c_str();
    c.pszContent = Msg.c_str();
    switch (DlgType) {
    case mtWarning: c.pszMainIcon = TD_WARNING_ICON; break;
    case mtError: c.pszMainIcon = TD_ERROR_ICON; break;
    case mtInformation: c.pszMainIcon = TD_INFORMATION_ICON; break;
    default: break;
    }
    c.cButtons = static_cast<UINT>(buttons.size());
    c.pButtons = buttons.data();
    // For mbNo | mbAll this is mrNo, since mbNo stands before mbAll in TaskButtons; 0 leaves the
    // choice to the system.
    c.nDefaultButton = buttons.empty() ? 0 : buttons.front().nButtonID;
    int pressed = 0;
    // A failed call answers 0, which the caller treats like a missing task dialog.
    if (FAILED(proc(&c, &pressed, nullptr, nullptr)))
        return 0;
    return pressed;
}

} // namespace

std::wstring MsgDlgTitle(TMsgDlgType DlgType)
{
    switch (DlgType) {
    case mtWarning: return L"Warning";
    case mtError: return L"Error";
    case mtInformation: return L"Information";
    case mtConfirmation: return L"Confirm";
    default: return Application ? Application->Title() : std::wstring();
    }
}

std::optional<unsigned> MsgDlgBoxFlags(TMsgDlgType DlgType, TMsgDlgButtons Buttons)
{
    // mbHelp is masked out before comparing: mbYes | mbNo | mbHelp is 1027, becomes 3 and yields
    // MB_YESNO, without a help button.
    for (const TBoxSet& s : BoxSets)
        if (s.Buttons == (Buttons & ~mbHelp))
            return s.Flags | KindIcon(DlgType);
    return std::nullopt;
}

int MessageDlg(const std::wstring& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int)
{
    return MessageDlgTitled(MsgDlgTitle(DlgType), Msg, DlgType, Buttons);
}

int MessageDlgTitled(const std::wstring& Title, const std::wstring& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons)
{
    if (std::optional<unsigned> flags = MsgDlgBoxFlags(DlgType, Buttons))
        return Application->MessageBox(Msg, Title, *flags);
    if (int r = ShowTaskDialog(Title, Msg, DlgType, Buttons))
        return r;
    // No task dialog: the nearest set of the message box.
    unsigned flags = (Buttons & (mbYes | mbYesToAll)) ? ((Buttons & mbCancel) ? MB_YESNOCANCEL : MB_YESNO)
                                                      : ((Buttons & mbCancel) ? MB_OKCANCEL : MB_OK);
    // The to-all buttons are lost here: mbYes | mbNo | mbYesToAll ends as MB_YESNO, so only the
    // plain answers can come back.
    return Application->MessageBox(Msg, Title, flags | KindIcon(DlgType));
}

bool TOpenDialog::Execute()
{
    // The filter: pairs separated by '|', each part ended by a NUL, the whole by two.
    std::wstring filter = Filter;
    // "Text|*.txt" becomes Text, NUL, *.txt, and the two NULs appended below end the last part and
    // the list.
    for (wchar_t& c : filter)
        if (c == L'|')
            c = L'\0';
    if (!filter.empty())
        filter.append(2, L'\0');
    std::vector<wchar_t> file(32768, L'\0');
    // Copying at most size - 1 characters keeps the last NUL of the zero-filled buffer, so the
    // offered name stays terminated.
    FileName.copy(file.data(), file.size() - 1);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = GetActiveWindow();
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    // The index counts from 1, so the first pair of the filter is preselected.
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
    ofn.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
    ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
    // The of... bits have their own numbering, so each is mapped to its OFN_ flag and never passed
    // on directly.
    const struct {
        unsigned Option;
        DWORD Flag;
    } flags[] = {{ofReadOnly, OFN_READONLY},         {ofOverwritePrompt, OFN_OVERWRITEPROMPT},
                 {ofHideReadOnly, OFN_HIDEREADONLY}, {ofNoChangeDir, OFN_NOCHANGEDIR},
                 {ofShowHelp, OFN_SHOWHELP},         {ofNoValidate, OFN_NOVALIDATE},
                 {ofAllowMultiSelect, OFN_ALLOWMULTISELECT}, {ofExtensionDifferent, OFN_EXTENSIONDIFFERENT},
                 {ofPathMustExist, OFN_PATHMUSTEXIST}, {ofFileMustExist, OFN_FILEMUSTEXIST},
                 {ofCreatePrompt, OFN_CREATEPROMPT}, {ofShareAware, OFN_SHAREAWARE},
                 {ofNoReadOnlyReturn, OFN_NOREADONLYRETURN}, {ofNoTestFileCreate, OFN_NOTESTFILECREATE}};
    for (const auto& f : flags)
        if (Options & f.Option)
            ofn.Flags |= f.Flag;
    // False covers both a cancelled dialog and one that failed to open.
    if (!ShowDialog(ofn))
        return false;
    FileName = file.data();
    return true;
}
