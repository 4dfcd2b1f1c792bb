// An extension library for the whole-program runs: connected by the running
// program like any registered extension, it takes orders from the test over a
// named pipe (its name in the environment variable TK_DRIVER_PIPE) and carries
// them out on the program's GUI thread through the host's own automation
// interfaces, by member name: INotebookHost, ICache and ISQA.
//
// One request line, one answer line (UTF-8):
//   get <interface> <member>
//   put <interface> <member>\t<value>
//   call <interface> <member>[\t<argument>...]
// Values and arguments are typed: "i:12", "b:1", "s:text" (text as it stands).
// Answers: "ok <result as text>" or "err <HRESULT in hex> <description>".
//
// One request reads what the host interfaces do not offer:
//   menus[\t<top-level caption>...]
//            the main window's menu bar: items separated by tabs, each
//            "<command id>;<flags>;<caption path>", the flags of D disabled,
//            C checked, S separator, P sub-menu, the path's captions joined by "|".
//            The drop-downs of the top-level menus named are opened first
//            (WM_INITMENUPOPUP), as a user opening them would, so that their
//            items show the state the window gives them on opening.
#include "Tomekeep.h"
#include "classlib/SysUtils.h"
#include "extensions/SimpleExtensionSrvr.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// {8E2C5B71-4D0A-4F36-A1C9-2B7E6D3F8A15}
const CLSID CLSID_DriverExtension = {0x8e2c5b71, 0x4d0a, 0x4f36, {0xa1, 0xc9, 0x2b, 0x7e, 0x6d, 0x3f, 0x8a, 0x15}};

// Sent from the pipe thread to the form's window, with the address of the request string in WPARAM
// and of the answer string in LPARAM; this works because both threads share one process.
const UINT WM_DRIVER_REQUEST = WM_APP + 0x51;

// Asks for the length first, then converts. The size is passed, so no terminator is counted, and
// an empty string gives an empty result.
std::wstring FromUtf8(const std::string& S)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), w.data(), n);
    return w;
}

std::string ToUtf8(const std::wstring& W)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Keeps empty fields and returns at least one: "a||b" split at the bar gives a, an empty field and
// b, and an empty string gives one empty field. Execute relies on this when it reads fields[0].
std::vector<std::wstring> Split(const std::wstring& S, wchar_t Sep)
{
    std::vector<std::wstring> r;
    size_t start = 0;
    for (;;) {
        size_t at = S.find(Sep, start);
        r.push_back(S.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
        if (at == std::wstring::npos)
            return r;
        start = at + 1;
    }
}

// Reads the type letter and the colon, then takes the rest as the value: "i:12" becomes a VT_I4 of
// 12, and "s:" an empty string. On success the caller must clear V, as it may own a string; on
// failure V is left empty and needs no clearing.
bool TypedVariant(const std::wstring& Text, VARIANT& V)
{
    VariantInit(&V);
    if (Text.size() < 2 || Text[1] != L':')
        return false;
    const std::wstring v = Text.substr(2);
    switch (Text[0]) {
    case L'i':
        V.vt = VT_I4;
        V.lVal = static_cast<LONG>(_wtoi(v.c_str()));
        return true;
    case L'b':
        V.vt = VT_BOOL;
        // Anything but "0" or nothing counts as true, even "b:false".
        V.boolVal = (v == L"0" || v.empty()) ? VARIANT_FALSE : VARIANT_TRUE;
        return true;
    case L's':
        V.vt = VT_BSTR;
        V.bstrVal = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
        return true;
    default:
        return false;
    }
}

class TDriverForm;

// The pipe server thread: reads requests, hands each to the GUI thread and
// writes the answer back; ends when the stop event is set.
struct TPipeServer {
    std::wstring Name;
    // The form's window; sending to it makes the request run on the thread that created it.
    HWND Target = nullptr;
    // Manual-reset, so once set it stays set and the loop's later waits see it too.
    HANDLE Stop = nullptr;
    HANDLE Thread = nullptr;

    // P is the FServer member of the form, so the form has to stop the thread before it goes.
    static DWORD WINAPI Run(LPVOID P) { return static_cast<TPipeServer*>(P)->Loop(); }

    // Finishes one overlapped call, whose immediate return value is Started. Returns true with the
    // byte count in Bytes when it completed, false when it failed or Stop was set. A call that
    // completed at once signals the event too, so it takes the same way as a pending one.
    bool WaitIo(HANDLE Pipe, OVERLAPPED& Ov, BOOL Started, DWORD& Bytes)
    {
        // A client that connected between CreateNamedPipeW and ConnectNamedPipe makes the latter
        // report failure with ERROR_PIPE_CONNECTED, which is a good connection. No I/O is pending
        // then, so there is nothing to wait for.
        if (!Started && GetLastError() != ERROR_IO_PENDING)
            return GetLastError() == ERROR_PIPE_CONNECTED;
        // Stop comes first because the lowest signalled index is returned: with both set, stopping
        // wins.
        HANDLE handles[] = {Stop, Ov.hEvent};
        DWORD w = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0 + 1) {
            CancelIo(Pipe);
            return false;
        }
        return GetOverlappedResult(Pipe, &Ov, &Bytes, FALSE) != FALSE;
    }

    // Serves one client at a time: creates the pipe, waits for a client, answers its lines until
    // it leaves, then creates the pipe anew for the next. Ends when Stop is set or the pipe cannot
    // be created.
    DWORD Loop()
    {
        OVERLAPPED ov = {};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        while (WaitForSingleObject(Stop, 0) == WAIT_TIMEOUT) {
            HANDLE pipe = CreateNamedPipeW(Name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0,
                                           nullptr);
            if (pipe == INVALID_HANDLE_VALUE)
                break;
            ResetEvent(ov.hEvent);
            DWORD bytes = 0;
            if (!WaitIo(pipe, ov, ConnectNamedPipe(pipe, &ov), bytes)) {
                CloseHandle(pipe);
                continue;
            }
            // Bytes not yet ended by a newline. A read may hold half a line or several: "get ICa"
            // waits here until the rest of the line arrives. Decoding whole lines also keeps a
            // UTF-8 character intact that was split between two reads.
            std::string pending;
            for (;;) {
                char buf[4096];
                ResetEvent(ov.hEvent);
                bytes = 0;
                BOOL ok = ReadFile(pipe, buf, sizeof buf, nullptr, &ov);
                if (!WaitIo(pipe, ov, ok, bytes) || bytes == 0)
                    break;
                pending.append(buf, bytes);
                size_t nl;
                bool failed = false;
                while ((nl = pending.find('\n')) != std::string::npos) {
                    std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    std::wstring request = FromUtf8(line);
                    std::wstring answer;
                    DWORD_PTR result = 0;
                    // Blocks this thread until the GUI thread has filled in the answer, for 60
                    // seconds at most, so the next line is not handed over while this one is being
                    // waited for.
                    if (!SendMessageTimeoutW(Target, WM_DRIVER_REQUEST, reinterpret_cast<WPARAM>(&request),
                                             reinterpret_cast<LPARAM>(&answer), SMTO_NORMAL, 60000, &result))
                        answer = L"err 80004005 the program did not answer";
                    std::string out = ToUtf8(answer) + "\n";
                    ResetEvent(ov.hEvent);
                    BOOL w = WriteFile(pipe, out.data(), static_cast<DWORD>(out.size()), nullptr, &ov);
                    if (!WaitIo(pipe, ov, w, bytes)) {
                        failed = true;
                        break;
                    }
                }
                if (failed)
                    break;
            }
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
        }
        CloseHandle(ov.hEvent);
        return 0;
    }
};

// Joins the GUI thread and the pipe: InitializeForm makes the window that receives requests,
// Connect fetches the host's interfaces and starts the pipe thread, and Execute carries out each
// request. Disconnect and the destructor stop the thread.
class TDriverForm : public TSimpleExtensionForm {
    V_CLASS(TDriverForm)
public:
    ~TDriverForm() override
    {
        // The thread goes first, since it sends to FWindow, whose handler uses the interfaces
        // released below.
        StopServer();
        for (IDispatch*& d : FIntf)
            if (d) {
                d->Release();
                d = nullptr;
            }
        if (FWindow)
            DestroyWindow(FWindow);
    }

    void InitializeForm() override
    {
        TSimpleExtensionForm::InitializeForm();
        SetMenu(VNew<TMainMenu>(this)); // no items of its own
        WNDCLASSW wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TomekeepDriverExtension";
        RegisterClassW(&wc);
        FWindow = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                  nullptr);
        // WindowProc finds the form through this pointer; while it is null, a request is answered
        // with "no driver".
        SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    bool Connect(TVExtension* Extension) override
    {
        IUnknown* host = nullptr;
        try {
            host = Extension->GetHost();
        } catch (...) {
            return false;
        }
        // The order fixes the indexes 0, 1 and 2 that Execute uses. An interface the host lacks
        // leaves its entry null, and requests for it get an error.
        const IID* iids[] = {&IID_INotebookHost, &IID_ICache, &IID_ISQA};
        for (int k = 0; k < 3; ++k)
            if (host)
                host->QueryInterface(*iids[k], reinterpret_cast<void**>(&FIntf[k]));
        if (host)
            host->Release();
        if (!TSimpleExtensionForm::Connect(Extension))
            return false;
        wchar_t name[256] = {};
        // Without the variable the extension connects as usual but opens no pipe.
        if (GetEnvironmentVariableW(L"TK_DRIVER_PIPE", name, 256) > 0 && name[0])
            StartServer(name);
        return true;
    }

    bool Disconnect(TVExtension* Extension) override
    {
        StopServer();
        return TSimpleExtensionForm::Disconnect(Extension);
    }

private:
    static LRESULT CALLBACK WindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L)
    {
        if (Msg == WM_DRIVER_REQUEST) {
            auto* self = reinterpret_cast<TDriverForm*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
            auto* request = reinterpret_cast<std::wstring*>(W);
            auto* answer = reinterpret_cast<std::wstring*>(L);
            *answer = self ? self->Execute(*request) : L"err 80004005 no driver";
            return 1;
        }
        return DefWindowProcW(Wnd, Msg, W, L);
    }

    void StartServer(const std::wstring& Name)
    {
        FServer.Name = Name;
        FServer.Target = FWindow;
        FServer.Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        FServer.Thread = CreateThread(nullptr, 0, TPipeServer::Run, &FServer, 0, nullptr);
    }

    // May be called twice, from Disconnect and then from the destructor: the cleared Thread handle
    // makes the second call return at once.
    void StopServer()
    {
        if (!FServer.Thread)
            return;
        SetEvent(FServer.Stop);
        // The thread may be waiting for the GUI thread (this one): let it finish.
        while (MsgWaitForMultipleObjects(1, &FServer.Thread, FALSE, 5000, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
            // Looking at the queue is what delivers messages sent from other threads, so a waiting
            // request gets its answer; PM_NOREMOVE leaves posted messages for the normal loop.
            MSG m;
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        }
        CloseHandle(FServer.Thread);
        CloseHandle(FServer.Stop);
        FServer.Thread = nullptr;
        FServer.Stop = nullptr;
    }

    // Returning FALSE ends the enumeration, so the first window with a menu bar is taken.
    static BOOL CALLBACK MatchMainWindow(HWND Wnd, LPARAM P)
    {
        if (GetMenu(Wnd) && IsWindow(Wnd)) {
            *reinterpret_cast<HWND*>(P) = Wnd;
            return FALSE;
        }
        return TRUE;
    }

    // The main window: the top-level window of this (the GUI) thread with a menu bar.
    static HWND MainWindow()
    {
        HWND found = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), MatchMainWindow, reinterpret_cast<LPARAM>(&found));
        return found;
    }

    // Appends the items of Menu to Out depth first, the items of a sub-menu right after its own
    // entry. Open names the top-level menus to open; Opening is true below one of them, so nested
    // sub-menus are opened as well.
    static void ListMenu(HWND Owner, HMENU Menu, const std::wstring& Path, const std::vector<std::wstring>& Open,
                         bool Opening, std::wstring& Out)
    {
        int count = GetMenuItemCount(Menu);
        for (int k = 0; k < count; ++k) {
            wchar_t text[512] = {};
            MENUITEMINFOW mi = {};
            mi.cbSize = sizeof mi;
            mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
            mi.dwTypeData = text;
            mi.cch = 511;
            if (!GetMenuItemInfoW(Menu, static_cast<UINT>(k), TRUE, &mi))
                continue;
            std::wstring flags;
            if (mi.fState & MFS_DISABLED)
                flags += L'D';
            if (mi.fState & MFS_CHECKED)
                flags += L'C';
            if (mi.fType & MFT_SEPARATOR)
                flags += L'S';
            if (mi.hSubMenu)
                flags += L'P';
            std::wstring caption = (mi.fType & MFT_SEPARATOR) ? std::wstring(L"-") : std::wstring(text);
            // The tab before a shortcut's text is written as "\t": a tab ends an entry of the answer.
            for (size_t at = caption.find(L'\t'); at != std::wstring::npos; at = caption.find(L'\t', at + 2))
                caption.replace(at, 1, L"\\t");
            std::wstring path = Path.empty() ? caption : Path + L"|" + caption;
            if (!Out.empty())
                Out += L'\t';
            // A checked item 40 named Wrap below View is written as "40;C;View|Wrap".
            Out += Format(L"%d;%s;%s", {static_cast<int>(mi.wID), flags, path});
            if (mi.hSubMenu) {
                bool open = Opening || (Path.empty() && std::find(Open.begin(), Open.end(), caption) != Open.end());
                // Opening the drop-down lets the window adjust its items first.
                if (open)
                    SendMessageW(Owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(mi.hSubMenu), MAKELPARAM(k, FALSE));
                // Comes after the message, as its handler may add or remove items and the call
                // counts them on entry.
                ListMenu(Owner, mi.hSubMenu, path, Open, open, Out);
            }
        }
    }

    std::wstring Execute(const std::wstring& Request)
    {
        if (Request == L"menus" || Request.rfind(L"menus\t", 0) == 0) {
            HWND main = MainWindow();
            if (!main)
                return L"err 80004005 no main window";
            std::vector<std::wstring> open = Split(Request, L'\t');
            open.erase(open.begin());
            std::wstring out;
            ListMenu(main, GetMenu(main), L"", open, false, out);
            return L"ok " + out;
        }
        // Only the first field is split at spaces, so values may hold spaces.
        std::vector<std::wstring> fields = Split(Request, L'\t');
        std::vector<std::wstring> head = Split(fields[0], L' ');
        if (head.size() != 3)
            return L"err 80070057 a request is: verb interface member";
        const std::wstring& verb = head[0];
        const std::wstring& intf = head[1];
        const std::wstring& member = head[2];
        int index = intf == L"INotebookHost" ? 0 : intf == L"ICache" ? 1 : intf == L"ISQA" ? 2 : -1;
        if (index < 0 || !FIntf[index])
            return L"err 80004002 the host does not answer " + intf;
        IDispatch* d = FIntf[index];
        LPOLESTR name = const_cast<LPOLESTR>(member.c_str());
        DISPID id = 0;
        HRESULT hr = d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
        if (FAILED(hr))
            return Format(L"err %.8x unknown member %s", {static_cast<int>(hr), member});
        std::vector<VARIANT> args;
        // The last argument goes first: "i:1" and "i:2" end up in args as 2, 1. The loop stops
        // after field 1, as field 0 holds the verb, interface and member.
        for (size_t k = fields.size(); k-- > 1;) { // reverse order for DISPPARAMS
            VARIANT v;
            if (!TypedVariant(fields[k], v)) {
                for (VARIANT& a : args)
                    VariantClear(&a);
                return L"err 80070057 bad argument " + fields[k];
            }
            args.push_back(v);
        }
        DISPPARAMS params = {};
        params.cArgs = static_cast<UINT>(args.size());
        params.rgvarg = args.empty() ? nullptr : args.data();
        DISPID named = DISPID_PROPERTYPUT;
        WORD flags = DISPATCH_METHOD;
        if (verb == L"get") {
            flags = DISPATCH_PROPERTYGET;
        } else if (verb == L"put") {
            // A property put has to pass its new value as a named argument with the id
            // DISPID_PROPERTYPUT; it is the first entry of rgvarg, which is the last field of the
            // request.
            flags = DISPATCH_PROPERTYPUT;
            params.cNamedArgs = 1;
            params.rgdispidNamedArgs = &named;
        } else if (verb != L"call") {
            for (VARIANT& a : args)
                VariantClear(&a);
            return L"err 80070057 unknown verb " + verb;
        }
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO ex = {};
        UINT argErr = 0;
        hr = d->Invoke(id, IID_NULL, 0, flags, &params, &result, &ex, &argErr);
        for (VARIANT& a : args)
            VariantClear(&a);
        std::wstring answer;
        if (FAILED(hr)) {
            std::wstring text = ex.bstrDescription ? ex.bstrDescription : L"";
            // DISP_E_EXCEPTION says only that the member failed; the code it left in EXCEPINFO
            // tells more and is reported instead.
            if (hr == DISP_E_EXCEPTION && ex.scode)
                hr = ex.scode;
            answer = Format(L"err %.8x %s", {static_cast<int>(hr), text});
        } else {
            VARIANT s;
            VariantInit(&s);
            // A member without a result gives a bare "ok". Other results are turned into text, a
            // boolean as True or False, and "ok ?" stands for a value that cannot be converted,
            // such as an object without a default value.
            if (result.vt == VT_EMPTY)
                answer = L"ok";
            else if (SUCCEEDED(VariantChangeType(&s, &result, VARIANT_ALPHABOOL, VT_BSTR)))
                answer = L"ok " + std::wstring(s.bstrVal ? s.bstrVal : L"");
            else
                answer = L"ok ?";
            VariantClear(&s);
        }
        // Invoke leaves the strings of EXCEPINFO to the caller; freeing a null one does nothing.
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrHelpFile);
        VariantClear(&result);
        return answer;
    }

    IDispatch* FIntf[3] = {nullptr, nullptr, nullptr};
    HWND FWindow = nullptr;
    TPipeServer FServer;
};

V_CLASS_IMPL(TDriverForm, TSimpleExtensionForm)

class TDriverExtension : public TSimpleExtensionSrvr {
    V_CLASS(TDriverExtension)
public:
    void Initialize() override
    {
        TSimpleExtensionSrvr::Initialize();
        SetForm(VNew<TDriverForm>(nullptr));
    }
};

V_CLASS_IMPL(TDriverExtension, TSimpleExtensionSrvr)

TComObjectFactory Factory(CLSID_DriverExtension, [] { return new TDriverExtension(); }, ciMultiInstance,
                          L"DriverExtension");

} // namespace

// Starts nothing at load: the window and the pipe thread come later, with InitializeForm and
// Connect.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

STDAPI DllGetClassObject(REFCLSID ClassID, REFIID IID, LPVOID* Obj) { return ComServerGetClassObject(ClassID, IID, Obj); }

STDAPI DllCanUnloadNow() { return ComServerCanUnloadNow(); }
