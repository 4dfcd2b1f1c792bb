/*
 * Gives the program its process-wide behaviour: an optional single instance, commands handed from
 * one instance to another, a tray icon and a default place for hints. Creating the component
 * replaces the application window's procedure, so that commands, tray events and display changes
 * arrive in WndProc. At start-up the command line is either sent to the running instance or posted
 * to this one as its first command. Commands that arrive before the first is finished are kept as
 * records and run afterwards, in order. The hook, the component count and the mutex object are
 * shared by the whole process.
 */
#include "foundation/AppControl.h"

#include "classlib/PropInfo.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <cstring>

V_CLASS_IMPL(EAppTerminate, Exception)
V_CLASS_IMPL(TPreviousInstance, TObject)
V_CLASS_IMPL(TAppControl, TVComponent)

namespace {

const TTypeInfo TypeInfoTColor{tkInteger, L"TColor", otSLong};
const TTypeInfo TypeInfoTIcon{tkClass, L"TIcon"};
const TTypeInfo TypeInfoTPopupMenu{tkClass, L"TPopupMenu"};

// The published properties that hold values (the events are bound by name where
// the form is loaded).
TPublishedProperties AppControlProperties(
    TAppControl::StaticClass(),
    {PropAccessors(L"ForceAppPath", &TypeInfoBoolean, &TAppControl::ForceAppPath, &TAppControl::SetForceAppPath),
     PropAccessors(L"Hint", &TypeInfoString, &TAppControl::Hint, &TAppControl::SetHint),
     PropAccessors(L"OnlyOne", &TypeInfoBoolean, &TAppControl::OnlyOne, &TAppControl::SetOnlyOne),
     PropAccessors(L"Icon", &TypeInfoTIcon, &TAppControl::Icon, &TAppControl::SetIcon),
     PropAccessors(L"Title", &TypeInfoString, &TAppControl::Title, &TAppControl::SetTitle),
     PropAccessors(L"HelpFile", &TypeInfoString, &TAppControl::HelpFile, &TAppControl::SetHelpFile),
     PropAccessors(L"HintColor", &TypeInfoTColor, &TAppControl::HintColor, &TAppControl::SetHintColor),
     PropAccessors(L"HintPause", &TypeInfoInteger, &TAppControl::HintPause, &TAppControl::SetHintPause),
     PropAccessors(L"HintShortPause", &TypeInfoInteger, &TAppControl::HintShortPause,
                   &TAppControl::SetHintShortPause),
     PropAccessors(L"HintHidePause", &TypeInfoInteger, &TAppControl::HintHidePause, &TAppControl::SetHintHidePause),
     PropAccessors(L"ShowHint", &TypeInfoBoolean, &TAppControl::ShowHint, &TAppControl::SetShowHint),
     PropAccessors(L"TrayIconActive", &TypeInfoBoolean, &TAppControl::TrayIconActive,
                   &TAppControl::SetTrayIconActive),
     PropAccessors(L"TrayIcon", &TypeInfoTIcon, &TAppControl::TrayIcon, &TAppControl::SetTrayIcon),
     PropAccessors(L"TrayHint", &TypeInfoString, &TAppControl::TrayHint, &TAppControl::SetTrayHint),
     PropAccessors(L"TrayPopup", &TypeInfoTPopupMenu, &TAppControl::TrayPopup, &TAppControl::SetTrayPopup)});

} // namespace

namespace {

// Live components of the process (one at most).
int AppControlCount = 0;
// The component whose window procedure is installed.
TAppControl* HookedControl = nullptr;
// Created by the first component, freed at program end (which releases the mutex).
std::unique_ptr<TPreviousInstance> PreviousInstance;

// Tray calls go through this pointer, so that SetNotifyIconFunc can put another function in the
// shell's place.
TNotifyIconFunc NotifyIconFunc = &Shell_NotifyIconW;

const wchar_t* const AppPathsFormat = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\%s";

// The text after the last '\' or ':'.
std::wstring FileNamePart(const std::wstring& Path)
{
    // Both C:\Apps\tool.exe and C:tool.exe give tool.exe; a text without either separator comes
    // back whole.
    size_t p = Path.find_last_of(L"\\:");
    return p == std::wstring::npos ? Path : Path.substr(p + 1);
}

std::wstring ProgramFile() { return GetModuleFileNameText(nullptr); }

// The full path of a process's image file, or empty.
std::wstring ProcessImagePath(HANDLE Process)
{
    std::wstring buf(1024, L'\0');
    for (;;) {
        // Goes in as the buffer size and comes back as the length without the null, so it is set
        // anew in each round.
        DWORD n = static_cast<DWORD>(buf.size());
        if (QueryFullProcessImageNameW(Process, 0, buf.data(), &n)) {
            buf.resize(n);
            return buf;
        }
        // The buffer doubles from 1024 up to 32768 units, about the longest path Windows allows;
        // another error ends the attempt at once.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buf.size() >= 32768)
            return L"";
        buf.resize(buf.size() * 2);
    }
}

// The user SID of a process's token, as bytes; empty when it cannot be read.
std::vector<BYTE> ProcessUser(HANDLE Process)
{
    std::vector<BYTE> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(Process, TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    // This call is expected to fail: it only reports how many bytes the user record needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    // If no size came back, info is empty and the first test keeps it from being read.
    if (size >= sizeof(TOKEN_USER) && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
        if (IsValidSid(user)) {
            DWORD len = GetLengthSid(user);
            auto* p = static_cast<const BYTE*>(user);
            // The SID lies inside info, which ends with this function, so its bytes are copied
            // out.
            sid.assign(p, p + len);
        }
    }
    CloseHandle(token);
    return sid;
}

// The program file and the user of this process, read once.
const std::wstring& OwnImagePath()
{
    // A failed read is kept as well: with an empty path IsSameProgramWindow accepts only windows
    // of this process.
    static const std::wstring path = ProcessImagePath(GetCurrentProcess());
    return path;
}

const std::vector<BYTE>& OwnUser()
{
    static const std::vector<BYTE> user = ProcessUser(GetCurrentProcess());
    return user;
}

std::wstring WindowClassName(HWND Wnd)
{
    // Room for the longest window class name, 256 characters, and its null.
    wchar_t buf[257];
    int n = GetClassNameW(Wnd, buf, 257);
    return std::wstring(buf, n > 0 ? n : 0);
}

// Passed through EnumWindows as its LPARAM. Own and ClassName are set by the caller; Found stays
// null unless a window passes every test.
struct TWindowSearch {
    HWND Own;
    std::wstring ClassName;
    HWND Found;
};

BOOL CALLBACK FindInstanceWindow(HWND Wnd, LPARAM Data)
{
    auto* s = reinterpret_cast<TWindowSearch*>(Data);
    if (Wnd == s->Own)
        return TRUE;
    // The cheap comparison comes first, since IsSameProgramWindow has to open the other process.
    if (WindowClassName(Wnd) != s->ClassName)
        return TRUE;
    if (!IsSameProgramWindow(Wnd))
        return TRUE;
    // Returning FALSE ends the enumeration, so the first match wins.
    s->Found = Wnd;
    return FALSE;
}

// The screen position of a point in a control's client coordinates.
POINT ControlClientToScreen(TControl* Control, POINT P)
{
    // A control without a window lies in its parent's client area, so its offset is added until a
    // control with a window is met. For a label at (10, 20) on a form the point (3, 4) becomes
    // (13, 24), which ClientToScreen then converts.
    for (TControl* c = Control; c; c = c->Parent()) {
        if (auto* w = dynamic_cast<TWinControl*>(c)) {
            ClientToScreen(w->Handle(), &P);
            return P;
        }
        P.x += c->Left();
        P.y += c->Top();
    }
    return P;
}

// The cursor that a control shows: its window class's (or its parent's), else the arrow.
HCURSOR ControlCursor(TControl* Control)
{
    for (TControl* c = Control; c; c = c->Parent())
        if (auto* w = dynamic_cast<TWinControl*>(c)) {
            auto cur = reinterpret_cast<HCURSOR>(GetClassLongPtrW(w->Handle(), GCLP_HCURSOR));
            if (cur)
                return cur;
            // The search ends at the nearest control with a window; if its class has no cursor,
            // the ancestors further up are not asked.
            break;
        }
    return LoadCursorW(nullptr, IDC_ARROW);
}

// The icon that the main form's window shows, else the application's.
HICON MainFormIcon(TApplication* App)
{
    if (TForm* f = App->MainForm()) {
        HWND h = f->Handle();
        // The window's own icons come before those of its class, and the small one before the big
        // one. The handle stays the property of its window or class, so callers must not destroy
        // it.
        auto icon = reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, ICON_SMALL, 0));
        if (!icon)
            icon = reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, ICON_BIG, 0));
        if (!icon)
            icon = reinterpret_cast<HICON>(GetClassLongPtrW(h, GCLP_HICONSM));
        if (!icon)
            icon = reinterpret_cast<HICON>(GetClassLongPtrW(h, GCLP_HICON));
        if (icon)
            return icon;
    }
    return App->Icon()->Handle();
}

} // namespace

// ---- Routines of the unit ----------------------------------------------------------------

std::wstring AppInstanceName(const std::wstring& ProgramPath)
{
    // Lower case comes first, so that an upper-case extension is found too and the spelling used
    // at the start makes no difference: C:\Apps\Tool.EXE gives tool.
    std::wstring name = LowerCase(FileNamePart(ProgramPath));
    if (name.find(L".exe") != std::wstring::npos)
        name.resize(name.size() - 4);
    return name;
}

std::wstring AppPathsKey(const std::wstring& ProgramPath)
{
    // Only the file name counts: C:\Apps\tool.exe leads to the key App Paths\TOOL.EXE.
    return Format(AppPathsFormat, {UpperCase(FileNamePart(ProgramPath))});
}

bool WriteAppPath(const std::wstring& ProgramPath)
{
    std::wstring key = AppPathsKey(ProgramPath);
    HKEY k = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, &k, nullptr);
    if (rc == ERROR_SUCCESS) {
        // The key's default value takes the full path. The size is in bytes and includes the null:
        // a path of 10 characters is written as 22 bytes.
        rc = RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(ProgramPath.c_str()),
                            static_cast<DWORD>((ProgramPath.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
    if (rc == ERROR_SUCCESS)
        return true;
    // Not fatal: a user without rights to the machine's keys runs without the entry.
    SQALogError(Format(L"App Paths entry not written: HKEY_LOCAL_MACHINE\\%s (%s)",
                       {key, SysErrorMessage(static_cast<unsigned long>(rc))}));
    return false;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& CommandLine)
{
    std::vector<std::wstring> args;
    size_t i = 0, n = CommandLine.size();
    bool first = true;
    while (i < n) {
        // Every character up to the space separates arguments, tabs and control characters
        // included.
        while (i < n && CommandLine[i] <= L' ')
            ++i;
        if (i >= n)
            break;
        std::wstring arg;
        bool quoted = false;
        // A quote only switches the mode and is dropped; a backslash has no special meaning. So
        // tool.exe "a b"c "" yields the single argument a bc: the program name and the empty pair
        // are left out. An unclosed quote runs to the end of the line.
        while (i < n && (quoted || CommandLine[i] > L' ')) {
            if (CommandLine[i] == L'"')
                quoted = !quoted;
            else
                arg += CommandLine[i];
            ++i;
        }
        if (first)
            first = false; // the program name as written
        else if (!arg.empty())
            args.push_back(arg);
    }
    return args;
}

std::vector<std::wstring> ProgramArguments()
{
    // Element 0 is the full path of the program file, in place of the name that SplitCommandLine
    // leaves out.
    std::vector<std::wstring> args{ProgramFile()};
    const wchar_t* cmd = GetCommandLineW();
    for (std::wstring& a : SplitCommandLine(cmd ? cmd : L""))
        args.push_back(std::move(a));
    return args;
}

std::wstring CommandText(const std::vector<std::wstring>& Arguments)
{
    // Every argument is ended by a line break, the last one too, so the text is empty only for an
    // empty list.
    std::wstring text;
    for (const std::wstring& a : Arguments)
        text += a + L"\r\n";
    return text;
}

std::vector<std::wstring> HandOverArguments(const std::vector<std::wstring>& Arguments)
{
    std::vector<std::wstring> out = Arguments;
    // Starts at 1 because element 0 is the program file, already a full path.
    for (size_t k = 1; k < out.size(); ++k) {
        if (out[k].empty() || IsInternetURL(out[k]))
            continue;
        // Expanded against this process's current folder: notes.txt typed in C:\Docs becomes
        // C:\Docs\notes.txt. The test for existence leaves switches and other plain words as they
        // were typed.
        std::wstring full = ExpandFileName(out[k]);
        if (FileExists(full) || DirectoryExists(full))
            out[k] = full;
    }
    return out;
}

std::wstring CopyDataText(const COPYDATASTRUCT& Data)
{
    if (!Data.lpData)
        return L"";
    // The data may come from another process: read at most cbData bytes, whole
    // code units only, and stop at a NUL when there is one.
    size_t units = Data.cbData / sizeof(wchar_t);
    const auto* p = static_cast<const wchar_t*>(Data.lpData);
    size_t len = 0;
    while (len < units && p[len] != L'\0')
        ++len;
    return std::wstring(p, len);
}

bool IsSameProgramWindow(HWND Wnd)
{
    if (!Wnd || !IsWindow(Wnd))
        return false;
    // Stays 0 when the window has gone since the test above.
    DWORD pid = 0;
    GetWindowThreadProcessId(Wnd, &pid);
    if (pid == 0)
        return false;
    if (pid == GetCurrentProcessId())
        return true;
    // The limited right is enough for the image path and the token, and is granted in more cases
    // than the full query right. A process that cannot be opened counts as another program.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    std::wstring image = ProcessImagePath(process);
    std::vector<BYTE> user = ProcessUser(process);
    CloseHandle(process);
    const std::wstring& own = OwnImagePath();
    // Anything unreadable counts as a difference; otherwise two empty paths would compare as
    // equal. EqualSid below also needs both SIDs to be present.
    if (image.empty() || own.empty() || user.empty() || OwnUser().empty())
        return false;
    // Paths are compared by character value without case, independent of the user's locale.
    if (CompareStringOrdinal(image.c_str(), static_cast<int>(image.size()), own.c_str(),
                             static_cast<int>(own.size()), TRUE) != CSTR_EQUAL)
        return false;
    return EqualSid(user.data(), const_cast<BYTE*>(OwnUser().data())) != FALSE;
}

void DefaultHintPlacement(std::wstring&, bool&, THintInfo& HintInfo)
{
    TControl* c = HintInfo.HintControl;
    if (!c)
        return;
    // The hint starts at the cursor's position and then moves down by the cursor's height less its
    // hot spot: a height of 32 and a hot spot at 5 put it 27 pixels lower. Without cursor data it
    // stays at the position set here.
    HintInfo.HintPos = ControlClientToScreen(c, HintInfo.CursorPos);
    ICONINFO info{};
    if (!GetIconInfo(ControlCursor(c), &info))
        return;
    BITMAP mask{};
    if (info.hbmMask)
        GetObjectW(info.hbmMask, sizeof(mask), &mask);
    // A monochrome cursor's mask holds the AND and the XOR image one above the other.
    HintInfo.HintPos.y += info.hbmColor ? mask.bmHeight : mask.bmHeight / 2;
    HintInfo.HintPos.y -= static_cast<LONG>(info.yHotspot);
    // GetIconInfo creates both bitmaps for the caller; left undeleted, they would leak with each
    // hint shown.
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
}

const TPreviousInstance* ProcessPreviousInstance() { return PreviousInstance.get(); }

TNotifyIconFunc SetNotifyIconFunc(TNotifyIconFunc Func)
{
    // The earlier function is returned so that a caller can put it back; null restores the shell's
    // own.
    TNotifyIconFunc old = NotifyIconFunc;
    NotifyIconFunc = Func ? Func : &Shell_NotifyIconW;
    return old;
}

// ---- TPreviousInstance ---------------------------------------------------------------------

TPreviousInstance::TPreviousInstance(const std::wstring& ProgramPath)
{
    FMutexName = AppInstanceName(ProgramPath.empty() ? ProgramFile() : ProgramPath);
    // The name has no Global prefix, so it is visible only within the logon session, and instances
    // in other sessions do not count.
    HANDLE m = CreateMutexW(nullptr, TRUE, FMutexName.c_str());
    if (!m) {
        FPreviousRunning = false; // no mutex: counts as the first instance
        return;
    }
    // CreateMutexW also succeeds for a mutex that exists; only the last error tells the two cases
    // apart, so it must be read before any other call can change it.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        FPreviousRunning = true;
        // Closed at once: a handle kept here would keep the name alive after the first instance
        // has ended, and the next start would find a previous instance that is gone.
        CloseHandle(m);
        TWindowSearch s{Application->Handle(), L"", nullptr};
        // The other instance runs the same program, so its application window is looked for under
        // this one's class. FWindow stays null when none is found, which leads StartUp to
        // ReportOtherCopy.
        s.ClassName = WindowClassName(s.Own);
        EnumWindows(FindInstanceWindow, reinterpret_cast<LPARAM>(&s));
        FWindow = s.Found;
        return;
    }
    FMutex = m; // owned until the object goes at program end
}

TPreviousInstance::~TPreviousInstance()
{
    // Set only in the instance that created the mutex; a later one has nothing to release.
    if (FMutex) {
        ReleaseMutex(FMutex);
        CloseHandle(FMutex);
    }
}

// ---- Window procedure ------------------------------------------------------------------------

LRESULT CALLBACK AppControlWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    TAppControl* c = HookedControl;
    if (!c)
        return DefWindowProcW(Wnd, Msg, WParam, LParam);
    TMessage m{Msg, WParam, LParam, 0};
    // An exception must not travel through the system's frames that called this procedure. The
    // result is then whatever WndProc had set so far, 0 at first.
    try {
        c->WndProc(m);
    } catch (...) {
        ApplicationHandleException(c);
    }
    return m.Result;
}

// ---- TAppControl -------------------------------------------------------------------------------

TAppControl::TAppControl() : FApplication(Application) {}

void TAppControl::Create(TComponent* AOwner)
{
    // Set before the check, so that the destructor of a refused second component takes the count
    // back from 2 to 1. FHooked is still false then, and the first component's hook stays in
    // place.
    FCounted = true;
    if (++AppControlCount > 1)
        throw Exception(L"Duplicated TAppControl component");
    TVComponent::Create(AOwner);
    FForceAppPath = true;
    FReady = false;
    // Kept beyond the component's life: a component created later in this process would otherwise
    // find the mutex in place and take its own process for a previous instance.
    if (!PreviousInstance)
        PreviousInstance = std::make_unique<TPreviousInstance>();
    FApplication = Application;

    FTrayIcon = std::make_unique<TIcon>();
    FTrayIcon->OnChange = [this](TObject*) { RefreshTrayIcon(); };

    HWND app = FApplication->Handle();
    // The size of the record's first version makes the shell read only that version's fields, with
    // a tip of 64 units.
    FTrayData.cbSize = NOTIFYICONDATAW_V1_SIZE;
    FTrayData.hWnd = app;
    FTrayData.uID = 1;
    FTrayData.uCallbackMessage = AM_TRAYICON;
    FTrayData.hIcon = FApplication->Icon()->Handle();
    SetTrayHint(L"Tip");
    // The record is only prepared here; the icon appears when SetTrayIconActive adds it.
    FTrayData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;

    HookedControl = this;
    FAppWnd = app;
    FPrevWndProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(app, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AppControlWndProc)));
    FHooked = true;
    // The handler captures this object, so the destructor has to clear it again.
    FApplication->OnStartUp = [this] { StartUp(); };

    FApplication->SetShowHint(true);
    FApplication->SetHintColor(clInfoBk);
    FApplication->SetHintPause(2500);
    FApplication->SetHintHidePause(2500);
    FApplication->SetHintShortPause(50);
    FOnlyOne = false;
    // The main form stays hidden until ShowMainWindow runs after the first command.
    FApplication->SetShowMainForm(false);
}

TAppControl::~TAppControl()
{
    if (FHooked) {
        FApplication->OnStartUp = nullptr;
        // The window may have been destroyed before the component; then there is no procedure to
        // put back.
        if (IsWindow(FAppWnd))
            SetWindowLongPtrW(FAppWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FPrevWndProc));
        HookedControl = nullptr;
    }
    if (FCounted)
        --AppControlCount;
    // Without the deletion the shell would keep showing an icon whose window no longer answers.
    if (FTrayIconActive)
        NotifyTray(NIM_DELETE);
    // The handler captures this object and must not run while its members are being destroyed. The
    // icon is null when Create was refused early.
    if (FTrayIcon)
        FTrayIcon->OnChange = nullptr;
}

void TAppControl::Loaded()
{
    if (!FHint.empty())
        FApplication->SetHint(FHint);
    // A handler that the program has already set takes precedence over the default placement.
    if (!FApplication->OnShowHint)
        FApplication->OnShowHint = DefaultHintPlacement;
}

void TAppControl::DoCommand(const std::wstring& Params)
{
    if (OnCommand)
        OnCommand(Params);
}

void TAppControl::StartUp()
{
    // Runs before FOnlyOne is read, so the handler can still decide whether a second instance is
    // allowed.
    if (OnStartUp)
        OnStartUp();
    const bool handOver = FOnlyOne && PreviousInstance && !PreviousInstance->IsFirstInstance();
    // Paths relative to this instance's folder would be read in the other's.
    std::wstring text = CommandText(handOver ? HandOverArguments(ProgramArguments()) : ProgramArguments());
    // The terminating null is sent along: a text of 10 units makes a record of 22 bytes.
    TRecordPtr record = MakeRecord(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    if (handOver) {
        // SendMessageW returns only when the other instance has dealt with the message, so the
        // record is valid throughout. The own window goes along as the sender, which the receiver
        // tests with IsSameProgramWindow.
        if (HWND other = PreviousInstance->PreviousWindow())
            SendMessageW(other, WM_COPYDATA, reinterpret_cast<WPARAM>(FAppWnd),
                         reinterpret_cast<LPARAM>(&record->Data));
        else
            ReportOtherCopy();
        record.reset();
        // Leaves before a first command is posted or an App Paths entry is written.
        throw EAppTerminate(L"Previous Instance Already Running");
    }
    // Posted instead of run here, so the command is handled only when messages are dispatched.
    PostRecord(AM_FIRSTCOMMAND, std::move(record));
    if (FForceAppPath)
        WriteAppPath(ProgramFile());
}

void TAppControl::ReportOtherCopy()
{
    // The program's mutex is held, but no window of this program file and user
    // can take the command (another copy, installed elsewhere, or another
    // user's): it cannot be handed over, so the user is told instead of the
    // command being lost without a word.
    const std::wstring text = Format(L"Another copy of %s is already running. Close it, then try again.",
                                     {FileNamePart(ProgramFile())});
    SQALogError(text);
    FApplication->MessageBox(text, FApplication->Title(), MB_OK | MB_ICONWARNING);
}

TAppControl::TRecordPtr TAppControl::MakeRecord(const void* Data, size_t Size)
{
    // Data.lpData points into Block of the same record. Records are therefore passed on by pointer
    // and never copied, which keeps that address valid. Null or empty input gives a null pointer
    // and size 0, which CopyDataText reads as an empty text.
    auto r = std::make_unique<TCommandRecord>();
    if (Data && Size)
        r->Block.assign(static_cast<const BYTE*>(Data), static_cast<const BYTE*>(Data) + Size);
    r->Data.dwData = CommandCopyDataTag;
    r->Data.cbData = static_cast<DWORD>(r->Block.size());
    r->Data.lpData = r->Block.empty() ? nullptr : r->Block.data();
    return r;
}

bool TAppControl::PostRecord(UINT Msg, TRecordPtr Record)
{
    // The message carries an id, not an address: only ids of records still held
    // here are ever acted on, so a forged or repeated message does nothing.
    uintptr_t id = FNextRecordId++;
    // Stored before posting, so the record is there whenever the message is handled. If the
    // message cannot be posted, nobody would ever fetch the record, so it is erased again.
    FPosted[id] = std::move(Record);
    if (PostMessageW(FAppWnd, Msg, 0, static_cast<LPARAM>(id)))
        return true;
    FPosted.erase(id);
    return false;
}

TAppControl::TRecordPtr TAppControl::TakeRecord(LPARAM LParam)
{
    auto it = FPosted.find(static_cast<uintptr_t>(LParam));
    if (it == FPosted.end())
        return nullptr;
    // Ownership passes to the caller. The entry goes before the command runs, so MustQueue does
    // not count a command that is already being handled.
    TRecordPtr r = std::move(it->second);
    FPosted.erase(it);
    return r;
}

bool TAppControl::MustQueue() const
{
    // A new command may run at once only when nothing older is pending. With a record still in
    // FPosted, for example, running the new one directly would overtake it.
    return !FReady || FHandlingWaiting || !FWaiting.empty() || !FPosted.empty();
}

void TAppControl::ShowMainWindow()
{
    TForm* f = FApplication->MainForm();
    if (!f)
        return;
    // A main form set to start minimised minimises the application and is not shown itself.
    if (f->WindowState() == wsMinimized)
        FApplication->Minimize();
    else
        f->SetVisible(true);
}

void TAppControl::HandleFirstCommand(TRecordPtr Record)
{
    std::wstring text = CopyDataText(Record->Data);
    Record.reset();
    // A failing handler still leaves the program usable: the main window is shown
    // and the commands that wait are handled.
    try {
        DoCommand(text);
    } catch (...) {
        ApplicationHandleException(this);
    }
    ShowMainWindow();
    // Until this point arriving commands go to FWaiting without a message of their own, so
    // HandleWaiting has to follow or they would stay there.
    FReady = true;
    HandleWaiting();
}

void TAppControl::HandleWaiting()
{
    if (FHandlingWaiting)
        return; // the outer call takes what arrives meanwhile
    // A handler that dispatches messages, for instance through a dialog, can let further commands
    // in. While this is set they are added to FWaiting, and the loop below picks them up in turn.
    FHandlingWaiting = true;
    while (!FWaiting.empty()) {
        // Taken off the queue before it runs, so a command that raises is not run again and those
        // behind it still get their turn.
        TRecordPtr r = std::move(FWaiting.front());
        FWaiting.pop_front();
        try {
            DoCommand(CopyDataText(r->Data));
        } catch (...) {
            ApplicationHandleException(this);
        }
    }
    FHandlingWaiting = false;
}

void TAppControl::WndProc(TMessage& Message)
{
    // A case that returns has dealt with the message; one that breaks passes it to the previous
    // window procedure. A command message whose id is unknown therefore goes on like any other
    // message.
    switch (Message.Msg) {
    case AM_FIRSTCOMMAND:
        if (TRecordPtr r = TakeRecord(Message.LParam)) {
            HandleFirstCommand(std::move(r));
            Message.Result = 0;
            return;
        }
        break;
    case AM_QUEUEDCOMMAND:
        if (TRecordPtr r = TakeRecord(Message.LParam)) {
            Message.Result = 0;
            if (!FReady || FHandlingWaiting) {
                // Waits, without a message, until the first command has been handled.
                FWaiting.push_back(std::move(r));
                return;
            }
            // FWaiting is empty here, because HandleWaiting drains it before it clears its flag;
            // running the command directly keeps the order.
            DoCommand(CopyDataText(r->Data));
            return;
        }
        break;
    case WM_COPYDATA: {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(Message.LParam);
        // Data under another tag is not a command and goes on to the previous procedure.
        if (!cds || cds->dwData != CommandCopyDataTag)
            break;
        Message.Result = 0;
        HWND sender = reinterpret_cast<HWND>(Message.WParam);
        if (!IsSameProgramWindow(sender)) {
            SQALogLine(Format(L"TAppControl: command from window %p of another program or user refused",
                              {static_cast<const void*>(sender)}));
            return;
        }
        if (!MustQueue()) {
            DoCommand(CopyDataText(*cds)); // the data stays the sender's
            return;
        }
        // The sender's data lives only as long as the send: keep a copy of it.
        TRecordPtr r = cds->lpData ? MakeRecord(cds->lpData, cds->cbData) : MakeRecord(nullptr, 0);
        PostRecord(AM_QUEUEDCOMMAND, std::move(r));
        return;
    }
    case AM_TRAYICON:
        if (Message.LParam == WM_RBUTTONDOWN && FTrayPopup) {
            // The program needs the foreground before the menu opens; otherwise the menu would
            // stay open when the user clicks elsewhere.
            if (TForm* f = FApplication->MainForm())
                SetForegroundWindow(f->Handle());
            POINT p{};
            GetCursorPos(&p);
            FTrayPopup->Popup(p.x, p.y);
            Message.Result = 0;
            return;
        }
        if (Message.LParam == WM_LBUTTONDBLCLK && OnTrayDefault) {
            if (TForm* f = FApplication->MainForm())
                SetForegroundWindow(f->Handle());
            OnTrayDefault(this);
            Message.Result = 0;
            return;
        }
        break;
    case WM_DISPLAYCHANGE:
        ReadScreenMetrics();
        if (OnDisplayChange)
            OnDisplayChange(this);
        Message.Result = 0;
        return;
    default:
        break;
    }
    Message.Result = CallWindowProcW(FPrevWndProc, FAppWnd, Message.Msg, Message.WParam, Message.LParam);
}

void TAppControl::Notification(TComponent* AComponent, TOperation Operation)
{
    TVComponent::Notification(AComponent, Operation);
    // The menu is not owned here. Clearing the pointer when the menu is freed keeps a later right
    // click from reaching it.
    if (Operation == opRemove && AComponent && AComponent == FTrayPopup)
        FTrayPopup = nullptr;
}

void TAppControl::SetTrayPopup(TPopupMenu* Value)
{
    if (Value == FTrayPopup)
        return;
    // The old menu's notification is withdrawn before the new one is registered, so only the
    // current menu reports its end. Null leaves the tray icon without a menu.
    if (FTrayPopup)
        FTrayPopup->RemoveFreeNotification(this);
    FTrayPopup = Value;
    if (Value)
        Value->FreeNotification(this);
}

BOOL TAppControl::NotifyTray(DWORD Message) { return NotifyIconFunc(Message, &FTrayData); }

void TAppControl::SetTrayIconActive(bool Value)
{
    // Repeating a value must not add the icon twice or delete one that is not there.
    if (Value == FTrayIconActive)
        return;
    FTrayIconActive = Value;
    NotifyTray(Value ? NIM_ADD : NIM_DELETE);
}

void TAppControl::SetTrayIcon(TIcon* Value) { FTrayIcon->Assign(Value); }

std::wstring TAppControl::TrayHint() const
{
    const size_t cap = 64; // the tip of the first version of the record
    size_t n = 0;
    // SetTrayHint leaves a null within these 64 units; the limit ends the scan in any case.
    while (n < cap && FTrayData.szTip[n])
        ++n;
    return std::wstring(FTrayData.szTip, n);
}

void TAppControl::SetTrayHint(const std::wstring& Value)
{
    // 63 units and a null fill the tip, so a text of 80 characters is cut to its first 63.
    size_t n = Value.size() < 63 ? Value.size() : 63;
    // Clearing first supplies the null and removes the rest of a longer tip: Off written over
    // Running would otherwise read Offning.
    std::memset(FTrayData.szTip, 0, sizeof(FTrayData.szTip));
    std::memcpy(FTrayData.szTip, Value.data(), n * sizeof(wchar_t));
    if (FTrayIconActive)
        NotifyTray(NIM_MODIFY);
}

void TAppControl::RefreshTrayIcon()
{
    // The record is updated even while the icon is hidden, so that a later NIM_ADD shows the
    // current one. An empty tray icon gives way to the main form's.
    FTrayData.hIcon = !FTrayIcon->Empty() ? FTrayIcon->Handle() : MainFormIcon(FApplication);
    if (FTrayIconActive)
        NotifyTray(NIM_MODIFY);
}
