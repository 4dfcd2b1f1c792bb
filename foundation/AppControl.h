// The application-control component: the application object's settings and
// events as properties of one component on the main form, and what the
// application object lacks: one running instance with hand-over of the command
// line to it, the command line as one text event after start-up, the App Paths
// entry, a tray icon with a pop-up menu and a default action, a display-change
// event and a default hint placement.
//
// It replaces the window procedure of the application window and takes the
// application's OnStartUp event. One component per process.
//
// Commands between instances: a later instance sends its command text to the
// first one's application window by WM_COPYDATA (tag CommandCopyDataTag, UTF-16
// text with its NUL). Only windows of processes that run this program file as
// this user are listened to, and a record's text is read within its size. A
// command that arrives before the first command has been handled waits, in order,
// until it has.
#pragma once

#include "classlib/Forms.h"
#include "classlib/Graphics.h"
#include "classlib/Menus.h"
#include "foundation/VComponent.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Private messages of the application window.
enum : UINT {
    AM_QUEUEDCOMMAND = 0xC2FD, // lParam: a command record of this instance, handled once ready
    AM_FIRSTCOMMAND = 0xC2FE,  // lParam: the first command's record of this instance
    AM_TRAYICON = 0xC2FF,      // the tray icon's callback; lParam: the mouse message
};

// The WM_COPYDATA tag of a command text.
constexpr ULONG_PTR CommandCopyDataTag = 0xFFFFFFFF;

// A second instance that has handed its command line to the first one ends with this.
V_EXCEPTION(EAppTerminate, Exception)

// The command event: the whole command text, no sender.
using TCommandEvent = std::function<void(const std::wstring& Params)>;

// Whether another instance of the program runs: decided by a named mutex that the
// first instance owns for its whole life.
class TPreviousInstance : public TObject {
    V_CLASS(TPreviousInstance)
public:
    // ProgramPath names the mutex (AppInstanceName); empty: this program's file.
    explicit TPreviousInstance(const std::wstring& ProgramPath = L"");
    ~TPreviousInstance() override;
    TPreviousInstance(const TPreviousInstance&) = delete;
    TPreviousInstance& operator=(const TPreviousInstance&) = delete;

    // True unless another instance was found running.
    bool IsFirstInstance() const { return !FPreviousRunning; }
    // The other instance's application window; null when none was found.
    HWND PreviousWindow() const { return FWindow; }
    const std::wstring& MutexName() const { return FMutexName; }

private:
    std::wstring FMutexName;
    HANDLE FMutex = nullptr;
    bool FPreviousRunning = false;
    HWND FWindow = nullptr;
};

// The non-visual component. Two-phase: VNew<TAppControl>(Owner).
class TAppControl : public TVComponent {
    V_CLASS(TAppControl)
public:
    TAppControl();
    ~TAppControl() override;

    // Raises "Duplicated TAppControl component" when another one exists.
    void Create(TComponent* AOwner) override;
    // After the properties have been set: the hint, and the default hint placement
    // when the application has no OnShowHint handler.
    void Loaded() override;
    // Fires OnCommand.
    virtual void DoCommand(const std::wstring& Params);
    // The application's OnStartUp: hands the command line to the running instance
    // and raises EAppTerminate, or posts it to this one as the first command.
    virtual void StartUp();
    // True once the first command has been handled.
    bool Ready() const { return FReady; }

    // ---- Own properties ----
    bool ForceAppPath() const { return FForceAppPath; }
    void SetForceAppPath(bool Value) { FForceAppPath = Value; }
    const std::wstring& Hint() const { return FHint; }
    void SetHint(const std::wstring& Value) { FHint = Value; }
    bool OnlyOne() const { return FOnlyOne; }
    void SetOnlyOne(bool Value) { FOnlyOne = Value; }
    bool TrayIconActive() const { return FTrayIconActive; }
    void SetTrayIconActive(bool Value);
    TIcon* TrayIcon() const { return FTrayIcon.get(); }
    void SetTrayIcon(TIcon* Value);
    // The tray icon's tip: at most 63 characters, the rest is cut.
    std::wstring TrayHint() const;
    void SetTrayHint(const std::wstring& Value);
    TPopupMenu* TrayPopup() const { return FTrayPopup; }
    void SetTrayPopup(TPopupMenu* Value);

    TCommandEvent OnCommand;
    TStartUpEvent OnStartUp;
    TNotifyEvent OnDisplayChange;
    TNotifyEvent OnTrayDefault;

    // ---- The application's properties and events ----
    const TShutdownEvent& OnShutdown() const { return FApplication->OnShutdown; }
    void SetOnShutdown(TShutdownEvent Value) { FApplication->OnShutdown = std::move(Value); }
    TIcon* Icon() const { return FApplication->Icon(); }
    void SetIcon(TIcon* Value) { FApplication->SetIcon(Value); }
    std::wstring Title() const { return FApplication->Title(); }
    void SetTitle(const std::wstring& Value) { FApplication->SetTitle(Value); }
    std::wstring HelpFile() const { return FApplication->HelpFile(); }
    void SetHelpFile(const std::wstring& Value) { FApplication->SetHelpFile(Value); }
    TColor HintColor() const { return FApplication->HintColor(); }
    void SetHintColor(TColor Value) { FApplication->SetHintColor(Value); }
    int HintPause() const { return FApplication->HintPause(); }
    void SetHintPause(int Value) { FApplication->SetHintPause(Value); }
    int HintShortPause() const { return FApplication->HintShortPause(); }
    void SetHintShortPause(int Value) { FApplication->SetHintShortPause(Value); }
    int HintHidePause() const { return FApplication->HintHidePause(); }
    void SetHintHidePause(int Value) { FApplication->SetHintHidePause(Value); }
    bool ShowHint() const { return FApplication->ShowHint(); }
    void SetShowHint(bool Value) { FApplication->SetShowHint(Value); }

    const TNotifyEvent& OnActivate() const { return FApplication->OnActivate; }
    void SetOnActivate(TNotifyEvent Value) { FApplication->OnActivate = std::move(Value); }
    const TNotifyEvent& OnDeactivate() const { return FApplication->OnDeactivate; }
    void SetOnDeactivate(TNotifyEvent Value) { FApplication->OnDeactivate = std::move(Value); }
    const TExceptionEvent& OnException() const { return FApplication->OnException; }
    void SetOnException(TExceptionEvent Value) { FApplication->OnException = std::move(Value); }
    const TIdleEvent& OnIdle() const { return FApplication->OnIdle; }
    void SetOnIdle(TIdleEvent Value) { FApplication->OnIdle = std::move(Value); }
    const THelpEvent& OnHelp() const { return FApplication->OnHelp; }
    void SetOnHelp(THelpEvent Value) { FApplication->OnHelp = std::move(Value); }
    const TNotifyEvent& OnHint() const { return FApplication->OnHint; }
    void SetOnHint(TNotifyEvent Value) { FApplication->OnHint = std::move(Value); }
    const TMessageEvent& OnMessage() const { return FApplication->OnMessage; }
    void SetOnMessage(TMessageEvent Value) { FApplication->OnMessage = std::move(Value); }
    const TNotifyEvent& OnMinimize() const { return FApplication->OnMinimize; }
    void SetOnMinimize(TNotifyEvent Value) { FApplication->OnMinimize = std::move(Value); }
    const TNotifyEvent& OnRestore() const { return FApplication->OnRestore; }
    void SetOnRestore(TNotifyEvent Value) { FApplication->OnRestore = std::move(Value); }
    const TShowHintEvent& OnShowHint() const { return FApplication->OnShowHint; }
    void SetOnShowHint(TShowHintEvent Value) { FApplication->OnShowHint = std::move(Value); }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // Every message of the application window.
    virtual void WndProc(TMessage& Message);

private:
    // A command text as a copy-data record: the record and the block it points to.
    struct TCommandRecord {
        COPYDATASTRUCT Data{};
        std::vector<BYTE> Block;
    };
    using TRecordPtr = std::unique_ptr<TCommandRecord>;

    // Tells the user (and the log) that another copy holds the program's mutex
    // without a window to hand the command to.
    void ReportOtherCopy();
    static TRecordPtr MakeRecord(const void* Data, size_t Size);
    // Posts a record of this instance to the application window; false (and the
    // record freed) when the post failed.
    bool PostRecord(UINT Msg, TRecordPtr Record);
    // The record that a private message names, when this instance posted it (once).
    TRecordPtr TakeRecord(LPARAM LParam);
    // Commands wait while not ready, while commands are queued or waiting, and
    // while the waiting ones are being handled.
    bool MustQueue() const;
    void HandleFirstCommand(TRecordPtr Record);
    void HandleWaiting();
    void ShowMainWindow();
    void RefreshTrayIcon();
    BOOL NotifyTray(DWORD Message);

    bool FReady = false;
    std::wstring FHint;
    bool FOnlyOne = false;
    TApplication* FApplication = nullptr;
    HWND FAppWnd = nullptr;
    WNDPROC FPrevWndProc = nullptr;
    bool FHooked = false; // the window procedure and OnStartUp were taken
    bool FCounted = false;
    bool FTrayIconActive = false;
    std::unique_ptr<TIcon> FTrayIcon;
    TPopupMenu* FTrayPopup = nullptr;
    NOTIFYICONDATAW FTrayData{};
    bool FForceAppPath = true;

    // Records posted and not yet handled, by the id that the message carries.
    std::map<uintptr_t, TRecordPtr> FPosted;
    uintptr_t FNextRecordId = 1;
    // Commands taken from the queue before the first one was handled, in order.
    std::deque<TRecordPtr> FWaiting;
    bool FHandlingWaiting = false;

    friend LRESULT CALLBACK AppControlWndProc(HWND, UINT, WPARAM, LPARAM);
};

// ---- Routines of the unit ----------------------------------------------------------------

// The mutex name of a program file: its file name (after the last '\' or ':') in
// lower case, without its last four characters when it contains ".exe".
std::wstring AppInstanceName(const std::wstring& ProgramPath);
// The App Paths key of a program file under HKEY_LOCAL_MACHINE (file name in upper case).
std::wstring AppPathsKey(const std::wstring& ProgramPath);
// Writes the program path as the default value of its App Paths key; a refusal is
// logged and answered false.
bool WriteAppPath(const std::wstring& ProgramPath);

// The program's arguments: 0 is the program's file, then what the command line holds.
std::vector<std::wstring> ProgramArguments();
// The arguments of a command line after the program name: separated by blanks and
// control characters, double quotes group and are removed, empty ones are skipped.
std::vector<std::wstring> SplitCommandLine(const std::wstring& CommandLine);
// Each argument on a line of its own, every line ended by CR LF.
std::wstring CommandText(const std::vector<std::wstring>& Arguments);
// The arguments as a later instance hands them over: those after the program's
// file that name an existing file or folder become full paths, expanded
// against this process's current folder (the running instance has its own);
// addresses and other texts stay as written.
std::vector<std::wstring> HandOverArguments(const std::vector<std::wstring>& Arguments);
// The UTF-16 text of a copy-data record up to its first NUL, never beyond cbData.
std::wstring CopyDataText(const COPYDATASTRUCT& Data);
// True when Wnd belongs to a process that runs this program's file as this user.
bool IsSameProgramWindow(HWND Wnd);

// The process-wide instance record, made by the first component; null before.
const TPreviousInstance* ProcessPreviousInstance();

// The default hint placement: the hint's top edge just below the cursor image.
void DefaultHintPlacement(std::wstring& HintStr, bool& CanShow, THintInfo& HintInfo);

// The shell's notify-icon call; tests put a recorder in its place. Answers the previous one.
using TNotifyIconFunc = BOOL(WINAPI*)(DWORD Message, PNOTIFYICONDATAW Data);
TNotifyIconFunc SetNotifyIconFunc(TNotifyIconFunc Func);
