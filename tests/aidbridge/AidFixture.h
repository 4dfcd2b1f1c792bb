// The library under test: Aidbridge.dll loaded into the test program, its class
// object registered for this thread's apartment (so that the host's creation
// of the class reaches this copy without touching HKEY_CLASSES_ROOT), the
// extension listed in the redirected user hive, the library's mail settings
// written there, and a test host that loads it.
#pragma once

#include "AidTestHost.h"
#include "classlib/SysUtils.h"
#include "support/DialogScript.h"
#include "support/RegistrySandbox.h"
#include "support/SmtpController.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <string>

// The library's file beside the build (its path relative to the test program).
std::wstring AidbridgePath();
// LoadLibrary of it (kept loaded for the rest of the process).
HMODULE LoadAidbridge();

// COM for the test's thread (single-threaded apartment).
struct TComApartment {
    TComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~TComApartment() { CoUninitialize(); }
    TComApartment(const TComApartment&) = delete;
    TComApartment& operator=(const TComApartment&) = delete;
};

extern const wchar_t* const AidSettingsKey;   // the library's settings under HKEY_CURRENT_USER
extern const wchar_t* const ExtensionsKey;    // the company's extensions key
extern const wchar_t* const AidClassID;       // ExtensionServer's class identifier

std::string ReadFileBytes(const std::wstring& Path);
void WriteFileBytes(const std::wstring& Path, const std::string& Bytes);
// The report files (Bug_*.log) in a folder.
std::vector<std::wstring> ReportFiles(const std::wstring& Folder);

// A folder of its own for one test process (the log and its report files),
// removed with what it holds.
struct TScratchFolder {
    TScratchFolder();
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    std::wstring Path; // with a trailing backslash
};

class AidFlowTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the mail settings into the user hive (before StartHost).
    void WriteSettings(const std::wstring& Server, int Port, const std::wstring& Address = L"bugs@example.test");
    // Creates the host form and starts it: the host loads and connects the library.
    void StartHost();
    // Clicks Help > "Report Problem" on the host (the dialogs then run modally).
    void ClickReportProblem();
    std::wstring LogFolder() const;

    TComApartment Com;
    TScratchFolder Scratch;
    TraceSandbox Trace{Scratch.Path + L"SQA_LOG.TXT"};
    RegistrySandbox Registry;
    SmtpController Smtp;
    TAidHostForm* Form = nullptr;
    bool AnswerSQA = true;
    // What the host's log holds when the report is made.
    std::string LogBytes = "Tomekeep(C:\\Tomekeep\\Tomekeep.exe)\r\n  a log line\r\n.\r\nlast line\r\n";

private:
    IClassFactory* FFactory = nullptr;
    DWORD FCookie = 0;
};
