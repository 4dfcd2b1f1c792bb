/*
 * Puts a report command into the host's Help menu and mails the host's trace log with the user's
 * description. InitializeForm builds the menu and the mail component and loads the settings;
 * Connect takes the host's ISQA, on which the user name and the log depend. A click runs
 * SendBugReport, which shows the dialog and passes its text to SendReport, and that alternates
 * between sending and the error dialog. FSQA is an owned reference, replaced on each Connect and
 * released in the destructor.
 */
#include "main.h"
#include "BugReport.h"
#include "ExtensionSvr.h"
#include "SendErr.h"
#include "classlib/Classes.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

V_CLASS_IMPL(TMainForm, TSimpleExtensionForm)

namespace {

FILETIME SystemClock()
{
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return t;
}

std::wstring FolderOf(const std::wstring& Path)
{
    // The separator stays in the result so a file name can be appended directly: "C:\Logs\t.log"
    // gives "C:\Logs\" as the folder. With no separator the folder is empty and the appended name
    // is relative.
    size_t k = Path.find_last_of(L"\\/:");
    return k == std::wstring::npos ? std::wstring() : Path.substr(0, k + 1);
}

// A BSTR that frees itself.
struct TBStr {
    BSTR S = nullptr;
    TBStr() = default;
    // The length is passed, so text with embedded nulls is copied whole.
    explicit TBStr(const std::wstring& Text) : S(SysAllocStringLen(Text.data(), static_cast<UINT>(Text.size()))) {}
    ~TBStr() { SysFreeString(S); }
    TBStr(const TBStr&) = delete;
    TBStr& operator=(const TBStr&) = delete;
    std::wstring Text() const { return S ? std::wstring(S, SysStringLen(S)) : std::wstring(); }
};

} // namespace

FILETIME (*TMainForm::ReportClock)() = SystemClock;

std::wstring ReportFileName(const std::wstring& User, const FILETIME& Time)
{
    std::wstring user = User;
    // Example: "J. Smith" becomes "J__Smith"; with high part 0x1DA and low part 0x2F the name is
    // "Bug_J__Smith_000001DA0000002F.log". The fixed eight digits per half make the names of one
    // user sort by time.
    for (wchar_t& c : user)
        if (c == L' ' || c == L'.' || c < 0x20 || wcschr(L"\\/:*?\"<>|", c))
            c = L'_';
    return Format(L"Bug_%s_%.8X%.8X.log", {user, static_cast<unsigned>(Time.dwHighDateTime),
                                           static_cast<unsigned>(Time.dwLowDateTime)});
}

TMainForm::~TMainForm()
{
    if (FSQA) {
        ISQA* s = FSQA;
        // Cleared before the release, so nothing reached from Release can find the old pointer
        // here.
        FSQA = nullptr;
        s->Release();
    }
}

void TMainForm::InitializeForm()
{
    TSimpleExtensionForm::InitializeForm();
    SetName(L"MainForm");
    MainMenu = VNew<TMainMenu>(this);
    MainMenu->SetName(L"MainMenu");
    mi_Help = VNew<TMenuItem>(this);
    mi_Help->SetName(L"mi_Help");
    mi_Help->SetCaption(L"&Help");
    mi_Help->SetGroupIndex(254);
    MainMenu->Items()->Add(mi_Help);
    mi_HelpBugreport = VNew<TMenuItem>(this);
    mi_HelpBugreport->SetName(L"mi_HelpBugreport");
    mi_HelpBugreport->SetCaption(L"Report Problem");
    mi_HelpBugreport->SetGroupIndex(60);
    mi_HelpBugreport->OnClick = [this](TObject* Sender) { SendBugReport(Sender); };
    mi_Help->Add(mi_HelpBugreport);
    SetMenu(MainMenu);

    SendBug = new TSendMail();
    SendBug->Create(this);
    SendBug->SetName(L"SendBug");
    SendBug->Caption = L"Sending Problem Report";
    SendBug->SMTP_Server = L"server";
    SendBug->SMTP_Port = 25;
    SendBug->TO_Name = L"Bugs";
    SendBug->Subject = L"Tomekeep Bug";
    SendBug->TimeOut = 30000;
    SendBug->KeepConnectionOpen = false;
    SendBug->Options = smStatusText | smStatusBar | smByteCounter | smCancelButton;
    SendBug->TextConnecting = L"Connecting to";
    SendBug->TextConnected = L"Connected to";
    SendBug->TextRecipient = L"Recipient #";
    SendBug->TextSending = L"Sending Mail";
    SendBug->TextAttachment = L"Attachment";
    SendBug->TextCancel = L"Cancel";

    FormCreate(this);
}

void TMainForm::FormCreate(TObject*)
{
    // AidPreferences must already have been created by InitAidbridge. From here on a change of
    // either value, such as OK in the settings dialog, saves the settings.
    AidPreferences->SetOnChange(asMailServer, [this](int) { PreferenceChanged(); });
    AidPreferences->SetOnChange(asMailPort, [this](int) { PreferenceChanged(); });
    AidPreferences->Load();
}

void TMainForm::PreferenceChanged() { AidPreferences->Save(); }

bool TMainForm::Connect(TVExtension* Extension)
{
    // Drops the reference from an earlier Connect, so connecting again does not leak it.
    if (FSQA) {
        FSQA->Release();
        FSQA = nullptr;
    }
    try {
        IUnknown* host = Extension->GetHost();
        if (host) {
            ISQA* sqa = nullptr;
            // The reference from QueryInterface is kept as FSQA; the one from GetHost is given
            // back below either way.
            if (SUCCEEDED(host->QueryInterface(IID_ISQA, reinterpret_cast<void**>(&sqa))))
                FSQA = sqa;
            host->Release();
        }
    } catch (...) {
        FSQA = nullptr;
    }
    if (!FSQA)
        return false;
    return TSimpleExtensionForm::Connect(Extension);
}

ExtensionMenuAttachType TMainForm::GetAttachType(TMenuItem* Item)
{
    return Item && Item->Name() == L"mi_Help" ? maParent : maReplace;
}

std::wstring TMainForm::GetUserInfo()
{
    if (!FSQA)
        throw Exception(L"No host debug interface");
    // Frees the string also when OleCheckInfo raises.
    TBStr s;
    OleCheckInfo(FSQA->get_UserInfo(&s.S));
    return s.Text();
}

void TMainForm::SendBugReport(TObject*)
{
    auto* dialog = new TBugReportForm();
    dialog->Create(this); // lives until this form goes
    if (dialog->ShowModal() != mrOk)
        return;
    SendReport(dialog->GetReportText());
}

void TMainForm::SendReport(const std::wstring& Text)
{
    try {
        const FILETIME now = ReportClock();
        // GetUserInfo raises without an ISQA, so the flow then stops before any file is touched.
        const std::wstring name = ReportFileName(GetUserInfo(), now);
        TStringList lines;
        lines.SetText(Text);
        TBStr log;
        OleCheckInfo(FSQA ? FSQA->get_LogFile(&log.S) : E_POINTER);
        if (!FileExists(log.Text()))
            return;
        // The new name lies in the log's own folder, so the move is a plain rename on one volume.
        const std::wstring full = FolderOf(log.Text()) + name;
        MoveFileW(log.Text().c_str(), full.c_str());

        SendBug->MailText.clear();
        for (int i = 0; i < lines.Count(); ++i)
            SendBug->MailText.push_back(lines.Strings(i));
        SendBug->FROM_Name = GetUserInfo();
        SendBug->Attachments.push_back(full);
        for (;;) {
            // Read again on each round, so a server or port changed through Settings is used by
            // the next Resend.
            SendBug->SMTP_Server = AidPreferences->GetString(asMailServer);
            SendBug->SMTP_Port = AidPreferences->GetInteger(asMailPort);
            SendBug->TO_Address = AidPreferences->GetString(asReportAddress);
            if (SendBug->Execute()) {
                // Only a sent report is deleted; after Cancel the file is left in place under its
                // new name.
                DeleteFileW(full.c_str());
                // The log is cleared before the line is written, so that line is not cleared with
                // it.
                OleCheckInfo(FSQA->ClearLog());
                TBStr sent(L"Bug report sent");
                OleCheckInfo(FSQA->Log(sent.S, VARIANT_TRUE));
                OleCheckInfo(FSQA->LogHeader());
                break;
            }
            auto* error = new TSendError();
            TModalResult r = mrCancel;
            try {
                error->Create(this);
                error->SetReason(SendBug->LastFailure(), SendBug->LastError());
                r = error->ShowModal();
            } catch (...) {
                // The dialog is freed on this path too; the exception then goes to the outer
                // handler, which logs it.
                delete error;
                throw;
            }
            delete error;
            if (r != mrOk)
                break;
        }
    } catch (...) {
        SQALogError(L"Unable to write Bug Report");
        SQALogException(nullptr);
    }
}
