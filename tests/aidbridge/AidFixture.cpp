/*
 * Builds the surroundings of each flow test and gives the tests their path and file helpers.
 * Set-up clears old report files, fills the trace log, loads the library, takes its class factory
 * through DllGetClassObject, registers that factory with COM and lists the class under the
 * extensions key. A test then writes its mail settings, if it wants them, before it calls
 * StartHost and clicks the menu item. Tear-down starts with the host form and goes on to the COM
 * registration and the factory reference.
 */
#include "AidFixture.h"
#include "classlib/SysUtils.h"

#include <algorithm>

const wchar_t* const AidSettingsKey = L"Software\\Veltrix Systems\\AidKit\\Settings\\Rev1.00";
const wchar_t* const ExtensionsKey = L"Software\\Veltrix Systems\\Extensions";
const wchar_t* const AidClassID = L"{DB2EDCA3-EC2E-11D1-9585-004005319407}";

std::wstring AidbridgePath()
{
    // The macro's narrow text is widened char by char, which is right only for ASCII;
    // GetFullPathNameW then folds any .. parts out of the joined path.
    std::string rel = TK_AIDBRIDGE_DLL;
    std::wstring path = TestProgramFolder() + std::wstring(rel.begin(), rel.end());
    std::replace(path.begin(), path.end(), L'/', L'\\');
    wchar_t full[MAX_PATH];
    GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return full;
}

HMODULE LoadAidbridge() { return LoadLibraryW(AidbridgePath().c_str()); }

std::string ReadFileBytes(const std::wstring& Path)
{
    // Sharing read, write and delete lets this open succeed while another handle still has the log
    // open for writing.
    HANDLE h = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::string data(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
    CloseHandle(h);
    data.resize(got);
    return data;
}

void WriteFileBytes(const std::wstring& Path, const std::string& Bytes)
{
    HANDLE h = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, Bytes.data(), static_cast<DWORD>(Bytes.size()), &written, nullptr);
    CloseHandle(h);
}

std::vector<std::wstring> ReportFiles(const std::wstring& Folder)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((Folder + L"Bug_*.log").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do
        out.push_back(d.cFileName);
    while (FindNextFileW(h, &d));
    FindClose(h);
    return out;
}

// The process id in the name keeps test processes that run side by side out of each other's
// folder.
TScratchFolder::TScratchFolder()
    : Path(TestProgramFolder() + L"aid_scratch_" + std::to_wstring(GetCurrentProcessId()) + L"\\")
{
    CreateDirectoryW(Path.c_str(), nullptr);
}

TScratchFolder::~TScratchFolder()
{
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((Path + L"*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
        // The pattern also finds the . and .. entries, on which DeleteFileW merely fails.
        do
            DeleteFileW((Path + d.cFileName).c_str());
        while (FindNextFileW(h, &d));
        FindClose(h);
    }
    RemoveDirectoryW(Path.c_str());
}

void AidFlowTest::SetUp()
{
    ASSERT_TRUE(Registry.Ok());
    if (!Smtp.Ok())
        GTEST_SKIP() << "no SMTP controller (run the tests through ctest)";
    for (const std::wstring& f : ReportFiles(LogFolder()))
        DeleteFileW((LogFolder() + f).c_str());
    WriteFileBytes(Trace.LogFile(), LogBytes);
    HMODULE lib = LoadAidbridge();
    ASSERT_TRUE(lib);
    auto get = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void (*)()>(GetProcAddress(lib, "DllGetClassObject")));
    ASSERT_TRUE(get);
    CLSID clsid;
    CLSIDFromString(AidClassID, &clsid);
    ASSERT_EQ(S_OK, get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&FFactory)));
    ASSERT_EQ(S_OK, CoRegisterClassObject(clsid, FFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &FCookie));
    RegSetString(HKEY_CURRENT_USER, ExtensionsKey, AidClassID, L"Aid Kit");
}

void AidFlowTest::TearDown()
{
    if (Form) {
        Form->Shutdown();
        delete Form;
        Form = nullptr;
    }
    // TearDown also runs when SetUp was skipped or stopped at a failed assert, so the cookie and
    // the factory may still be unset.
    if (FCookie)
        CoRevokeClassObject(FCookie);
    if (FFactory)
        FFactory->Release();
    for (const std::wstring& f : ReportFiles(LogFolder()))
        DeleteFileW((LogFolder() + f).c_str());
}

void AidFlowTest::WriteSettings(const std::wstring& Server, int Port, const std::wstring& Address)
{
    RegSetString(HKEY_CURRENT_USER, AidSettingsKey, L"MailServer", Server);
    RegSetDword(HKEY_CURRENT_USER, AidSettingsKey, L"MailPort", static_cast<DWORD>(Port));
    RegSetString(HKEY_CURRENT_USER, AidSettingsKey, L"ReportAddress", Address);
}

void AidFlowTest::StartHost()
{
    Form = new TAidHostForm();
    Form->Create(nullptr);
    // Copied before StartUp, so that the form already holds the test's choice when the host
    // connects the library.
    Form->AnswerSQA = AnswerSQA;
    Form->StartUp();
}

void AidFlowTest::ClickReportProblem()
{
    TMenuItem* item = Form->HelpItem(L"Report Problem");
    ASSERT_TRUE(item);
    item->Click();
}

std::wstring AidFlowTest::LogFolder() const
{
    // The + 1 keeps the trailing backslash, so a file name can be appended directly.
    const std::wstring& log = Trace.LogFile();
    return log.substr(0, log.find_last_of(L'\\') + 1);
}
