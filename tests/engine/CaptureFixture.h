// What the capture and update-type tests share: the notebook classes, the
// settings with the data directory in a scratch folder of the build folder, a
// loopback server whose routes' cache entries are deleted again, the stand-in
// subscription manager, and a message pump for the capture threads' ends.
#pragma once

#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "engine/PageCapture.h"
#include "engine/Subscription.h"
#include "engine/TomekeepObjects.h"
#include "foundation/Globals.h"
#include "support/FakeSubscriptionMgr.h"
#include "support/HttpServer.h"
#include "support/PumpUntil.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace capture_test {

// Pairs with Make below: what VNew creates goes back through FreeObject, so an Owned pointer never
// runs a plain delete on a notebook object.
struct FreeNotebookObj {
    void operator()(TNotebookObj* Obj) const { TNotebookObj::FreeObject(Obj); }
};
template <class T> using Owned = std::unique_ptr<T, FreeNotebookObj>;
template <class T> Owned<T> Make() { return Owned<T>(VNew<T>()); }

using ::PumpUntil;

// Dir must end with a backslash, because the pattern and the names are appended to it directly.
// Contents go first, depth first, since RemoveDirectoryW takes only an empty folder. For a folder
// that does not exist the search fails and the last call fails too; both results are ignored, so
// callers need not check first.
inline void RemoveTree(const std::wstring& Dir)
{
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW((Dir + L"*").c_str(), &f);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = f.cFileName;
            // Without this test the recursion would follow ".." out of Dir and delete its
            // surroundings.
            if (name == L"." || name == L"..")
                continue;
            if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(Dir + name + L"\\");
            else
                DeleteFileW((Dir + name).c_str());
        } while (FindNextFileW(h, &f));
        // The search handle keeps the folder in use, so it is closed before the folder itself is
        // removed.
        FindClose(h);
    }
    RemoveDirectoryW(Dir.c_str());
}

// The names in a folder (files and folders), sorted.
inline std::vector<std::wstring> FolderItems(const std::wstring& Dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW((Dir + L"*").c_str(), &f);
    // A folder that does not exist gives the same empty list as an empty one.
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = f.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(h, &f));
    FindClose(h);
    // Tests compare whole lists, so the order must not depend on the file system. It is by
    // character code: "a-2.gif" comes before "a.gif", because "-" is less than ".".
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string, without a test failure.
inline std::string ReadBytes(const std::wstring& Path)
{
    std::ifstream f(Path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string FixtureText(const std::string& Name)
{
    // The fixtures are found beside this header: its path is cut behind the last separator of
    // either kind.
    std::string dir = __FILE__;
    dir.erase(dir.find_last_of("/\\") + 1);
    std::ifstream f(dir + "fixtures/capture/" + Name, std::ios::binary);
    // Not fatal: the test is marked as failed but goes on with an empty text.
    EXPECT_TRUE(f.good()) << dir + "fixtures/capture/" + Name;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string FixturePath(const std::string& Name)
{
    std::string dir = __FILE__;
    dir.erase(dir.find_last_of("/\\") + 1);
    return dir + "fixtures/capture/" + Name;
}

inline std::string ReplaceAllOf(std::string S, const std::string& Old, const std::string& New)
{
    // The search goes on behind the inserted text, so a New that contains Old ends too: "a" to
    // "aa" turns "aba" into "aabaa". An empty Old changes nothing.
    for (size_t p = S.find(Old); !Old.empty() && p != std::string::npos; p = S.find(Old, p + New.size()))
        S.replace(p, Old.size(), New);
    return S;
}

class CaptureEnvironment : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        Application->Handle();
        InitTomekeepObjects();
        InitGlobals();
        ASSERT_TRUE(Fake.Register());
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        Scratch = TestProgramFolder() + L"capture_scratch\\" + FromAnsi(info->test_suite_name()) + L"." +
                  FromAnsi(info->name()) + L"\\";
        // What a broken-off run left would otherwise be counted among this test's capture folders.
        RemoveTree(Scratch);
        // CreateDirectoryW makes one level only, so the parent comes first; that it may already
        // exist does not matter.
        CreateDirectoryW((TestProgramFolder() + L"capture_scratch\\").c_str(), nullptr);
        CreateDirectoryW(Scratch.c_str(), nullptr);
        DataDirectory = Scratch + L"data\\";
        AppPreferences->SetString(psDataDirectory, DataDirectory);
        ASSERT_TRUE(Server.Start());
    }

    void TearDown() override
    {
        // The ends of the threads need the pump, and they must come while the server and the
        // globals still exist.
        EXPECT_TRUE(PumpUntil([] { return CaptureThreadCount() == 0; }, 20000)) << "capture threads still run";
        StopCaptureThreads();
        StopSubscriptionRefreshes();
        Fake.Revoke();
        Server.Stop();
        // Cache entries persist in the prefix: remove every one these tests may make.
        for (const std::string& p : Paths)
            DeleteUrlCacheEntryW(Server.Url(p).c_str());
        RemoveTree(Scratch);
        DoneGlobals();
        DoneTomekeepObjects();
        CoUninitialize();
    }

    // Adds a route and remembers its cache entry for the clean-up.
    void Route(const std::string& Path, const std::string& Body, const std::string& Type = "text/html",
               int Status = 200)
    {
        HttpRoute r{Status, {{"Content-Type", Type}}, Body};
        Route(Path, r);
    }
    void Route(const std::string& Path, const HttpRoute& R)
    {
        Server.AddRoute(Path, R);
        Paths.push_back(Path);
    }

    std::string ServerRoot() const { return ToAnsi(Server.Url("")); }

    // The capture folders made so far.
    std::vector<std::wstring> CaptureFolders() const { return FolderItems(DataDirectory); }

    TraceSandbox Sandbox;
    FakeSubscriptionMgr Fake;
    HttpServer Server;
    // Each path whose cache entry TearDown deletes. A path that is fetched without a route has to
    // be added by hand.
    std::vector<std::string> Paths;
    std::wstring Scratch;
    // Ends with a backslash, as does Scratch; names are appended directly.
    std::wstring DataDirectory;
};

} // namespace capture_test
