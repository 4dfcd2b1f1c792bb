// A program of its own for the application-control tests: sends one command text
// by WM_COPYDATA from a window of another program file.
//   AppCtlSender <target window, hex> <text>
// Exit code: 0 when the send returned, 2 on bad arguments, 3 when the send failed.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3)
        return 2;
    auto target = reinterpret_cast<HWND>(static_cast<INT_PTR>(wcstoull(argv[1], nullptr, 16)));
    std::wstring text = argv[2];
    LocalFree(argv);

    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"AppCtlSender";
    RegisterClassW(&wc);
    HWND own = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);

    COPYDATASTRUCT cds{};
    cds.dwData = 0xFFFFFFFF;
    cds.cbData = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    cds.lpData = text.data();
    DWORD_PTR result = 0;
    LRESULT ok = SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(own),
                                     reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 20000, &result);
    if (own)
        DestroyWindow(own);
    return ok ? 0 : 3;
}
