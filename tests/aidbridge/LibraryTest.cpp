// The library's own pieces: the report file's name, the start-up banner that
// loading the library writes into the shared log, and its exports by ordinal.
#include "AidFixture.h"
#include "main.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(ReportFileName, UserAndFileTime)
{
    struct Case {
        const wchar_t* User;
        DWORD High, Low;
        const wchar_t* Name;
    } cases[] = {
        {L"J. Smith", 0x01BD0A2B, 0x5C6D7E8F, L"Bug_J__Smith_01BD0A2B5C6D7E8F.log"},
        {L"No User Defined", 0, 1, L"Bug_No_User_Defined_0000000000000001.log"},
        {L"", 0xFFFFFFFF, 0xABCDEF01, L"Bug__FFFFFFFFABCDEF01.log"},
        // Characters that would lead the file out of the log's folder, or that no name may hold.
        {L"..\\..\\evil/x:y*?\"<>|", 1, 2, L"Bug_______evil_x_y_______0000000100000002.log"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Name, ReportFileName(c.User, FILETIME{c.Low, c.High}));
}

TEST(AidbridgeLibrary, ExportsByOrdinalAndBannerOnLoad)
{
    HMODULE lib = LoadAidbridge();
    ASSERT_TRUE(lib);
    const char* names[] = {"DllUnregisterServer", "DllRegisterServer", "DllCanUnloadNow", "DllGetClassObject"};
    for (int ordinal = 1; ordinal <= 4; ++ordinal)
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib, names[ordinal - 1])),
                  reinterpret_cast<void*>(GetProcAddress(lib, MAKEINTRESOURCEA(ordinal))))
            << names[ordinal - 1];

    // The library writes the log of the program that loaded it: SQA_LOG.TXT in
    // the test program's folder. Other test processes may write theirs in
    // between, so the banner's lines are looked for in order.
    std::string log = ReadFileBytes(TestProgramFolder() + L"SQA_LOG.TXT");
    std::vector<std::string> expected = {"Starting Aidbridge", " Configuration", "  Release Version", "  OS: ",
                                         "  System Display"};
    for (const char* dll : {"advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "ole32.dll",
                            "oleaut32.dll", "URLMON.dll", "user32.dll", "wininet.dll"})
        expected.push_back(std::string("  DLL: ") + dll + " ");
    size_t start = log.rfind("Starting Aidbridge");
    ASSERT_NE(std::string::npos, start) << log;
    std::stringstream ss(log.substr(start));
    size_t next = 0;
    for (std::string line; std::getline(ss, line) && next < expected.size();) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(expected[next], 0) == 0)
            ++next;
    }
    EXPECT_EQ(expected.size(), next) << "missing: " << (next < expected.size() ? expected[next] : "") << "\n"
                                     << log.substr(start, 2000);
}
