// The directory monitor: changes reported on the GUI thread, once per burst; the
// notify filter and subfolders; errors through OnError or the warning box, a path
// too long refused whole; the setters' refusals; destruction from another thread.
#include "classlib/Forms.h"
#include "foundation/DirMon.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs = 5000)
{
    DWORD start = GetTickCount();
    while (!Done()) {
        if (GetTickCount() - start > TimeoutMs)
            return false;
        Application->ProcessMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

void PumpFor(DWORD Ms)
{
    PumpUntil([] { return false; }, Ms);
}

// Deletes a folder with everything in it.
void RemoveTree(const std::wstring& Path)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((Path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring full = Path + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(Path.c_str());
}

void Touch(const std::wstring& File)
{
    HANDLE h = CreateFileW(File.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
}

struct DirMonTest : testing::Test {
    void SetUp() override
    {
        std::wstring base = TestProgramFolder() + L"dirmon_scratch";
        CreateDirectoryW(base.c_str(), nullptr);
        const char* name = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = base + L"\\" + std::wstring(name, name + strlen(name)) + L"_" +
                 std::to_wstring(GetCurrentProcessId());
        RemoveTree(folder);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        mon = VNew<TDirMon>(nullptr);
        mon->OnDirChange = [this](TObject* Sender) {
            EXPECT_EQ(Sender, mon);
            EXPECT_EQ(GetCurrentThreadId(), gui);
            ++changes;
        };
        mon->OnError = [this](TObject* Sender, TDirMonError E) {
            EXPECT_EQ(Sender, mon);
            EXPECT_EQ(GetCurrentThreadId(), gui);
            errors.push_back(E);
        };
    }
    void TearDown() override
    {
        delete mon;
        Application->OnException = nullptr;
        RemoveTree(folder);
    }
    // Waits until the changes stop coming (none for Quiet ms).
    void Settle(DWORD Quiet = 300)
    {
        int last = -1;
        while (last != changes) {
            last = changes;
            PumpFor(Quiet);
        }
    }
    std::wstring folder;
    TDirMon* mon = nullptr;
    const DWORD gui = GetCurrentThreadId();
    int changes = 0;
    std::vector<TDirMonError> errors;
};

} // namespace

// One change gives one OnDirChange on the GUI thread; changes that pile up before
// the worker gets back to its wait give one together.
TEST_F(DirMonTest, ChangeSeenOncePerBurst)
{
    bool started = false;
    mon->OnStart = [&](TObject* Sender) {
        EXPECT_EQ(Sender, mon);
        started = true;
    };
    mon->SetDirectory(folder);
    mon->Start();
    EXPECT_TRUE(started);
    ASSERT_NE(mon->ThreadHandle(), nullptr);
    PumpFor(100); // the worker has armed its notification

    Touch(folder + L"\\one.txt");
    ASSERT_TRUE(PumpUntil([&] { return changes >= 1; }));
    Settle();
    EXPECT_EQ(changes, 1);

    // Held between two waits, the worker finds five changes at once.
    ASSERT_NE(SuspendThread(mon->ThreadHandle()), static_cast<DWORD>(-1));
    for (int k = 0; k < 5; ++k)
        Touch(folder + L"\\burst" + std::to_wstring(k) + L".txt");
    Sleep(200);
    ResumeThread(mon->ThreadHandle());
    ASSERT_TRUE(PumpUntil([&] { return changes >= 2; }));
    Settle();
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(errors.empty());
}

namespace {

// A staged burst of changes: the notification is an event that the test sets;
// each re-arm finds one more change already recorded while Pending lasts, as
// Windows does when changes pile up between two waits.
struct TStagedBurst {
    static inline HANDLE Event = nullptr;
    static inline std::atomic<int> Pending{0};
    static inline std::atomic<int> Rearms{0};
    static HANDLE WINAPI First(LPCWSTR, BOOL, DWORD) { return Event; }
    static BOOL WINAPI Next(HANDLE N)
    {
        ++Rearms;
        ResetEvent(N);
        if (Pending > 0) {
            --Pending;
            SetEvent(N);
        }
        return TRUE;
    }
    static BOOL WINAPI Close(HANDLE) { return TRUE; }
};

} // namespace

// Changes recorded while the worker re-arms belong to the report it is making:
// a burst gives one OnDirChange, not one per change.
TEST_F(DirMonTest, BurstOfNotificationsGivesOneReport)
{
    TStagedBurst::Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(TStagedBurst::Event, nullptr);
    TChangeNotifier staged;
    staged.First = &TStagedBurst::First;
    staged.Next = &TStagedBurst::Next;
    staged.Close = &TStagedBurst::Close;
    TChangeNotifier old = SetChangeNotifier(staged);
    mon->SetDirectory(folder);
    mon->Start();
    SetChangeNotifier(old);

    for (int burst : {5, 3}) {
        const int before = changes;
        TStagedBurst::Rearms = 0;
        TStagedBurst::Pending = burst;
        SetEvent(TStagedBurst::Event);
        ASSERT_TRUE(PumpUntil([&] { return changes > before; }));
        Settle();
        EXPECT_EQ(changes, before + 1) << "a burst of " << burst + 1 << " changes";
        EXPECT_EQ(TStagedBurst::Rearms, burst + 1) << "every change of the burst was taken";
    }
    EXPECT_TRUE(errors.empty());
    delete mon;
    mon = nullptr;
    CloseHandle(TStagedBurst::Event);
    TStagedBurst::Event = nullptr;
}

// The notify filter chooses the kinds of change; Nested takes in the subfolders.
TEST_F(DirMonTest, FilterAndSubfolders)
{
    EXPECT_EQ(mon->NotifyFilter(), DirMonBit(dmcFileName));
    const TDirMonType all = DirMonBit(dmcFileName) | DirMonBit(dmcDirName) | DirMonBit(dmcAttributes) |
                            DirMonBit(dmcSize) | DirMonBit(dmcLastWrite) | DirMonBit(dmcSecurity);
    mon->SetNotifyFilter(all);
    EXPECT_EQ(mon->NotifyFilter(), all);

    mon->SetNotifyFilter(DirMonBit(dmcDirName));
    mon->SetDirectory(folder);
    mon->Start();
    PumpFor(100);
    Touch(folder + L"\\file.txt"); // a file name: not watched
    PumpFor(300);
    EXPECT_EQ(changes, 0);
    CreateDirectoryW((folder + L"\\made").c_str(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return changes >= 1; }));
    Settle();
    EXPECT_EQ(changes, 1);
    delete mon;

    // Nested: a file in a subfolder counts. (Wine watches only the subfolders made
    // after the watch began, so the test makes its subfolder then.)
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested" : "not nested");
        mon = VNew<TDirMon>(nullptr);
        int seen = 0;
        mon->OnDirChange = [&](TObject*) { ++seen; };
        mon->SetDirectory(folder);
        mon->SetNested(nested);
        mon->Start();
        PumpFor(100);
        std::wstring sub = folder + (nested ? L"\\nested" : L"\\flat");
        CreateDirectoryW(sub.c_str(), nullptr); // a folder name: not watched
        PumpFor(100);
        Touch(sub + L"\\inner.txt");
        PumpUntil([&] { return seen >= 1; }, 1000);
        EXPECT_EQ(seen, nested ? 1 : 0);
        delete mon;
        mon = nullptr;
    }
    mon = VNew<TDirMon>(nullptr);
}

// A missing folder and a path longer than the worker takes both end in errNotFound
// after OnStart; the long path is not cut down to the folder its beginning names.
TEST_F(DirMonTest, ErrorsOfTheWorker)
{
    std::wstring longPath = folder;
    while (longPath.size() < DirMonMaxPath)
        longPath += L"\\.";
    longPath += L"\\missing";
    const std::wstring paths[] = {folder + L"\\absent", longPath};
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(testing::Message() << path.size() << " characters");
        delete mon;
        mon = VNew<TDirMon>(nullptr);
        bool started = false;
        mon->OnStart = [&](TObject*) { started = true; };
        mon->OnDirChange = [&](TObject*) { ++changes; };
        mon->OnError = [&](TObject*, TDirMonError E) { errors.push_back(E); };
        errors.clear();
        mon->SetDirectory(path);
        mon->Start();
        EXPECT_TRUE(started);
        ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
        EXPECT_EQ(errors, std::vector<TDirMonError>{errNotFound});
        EXPECT_EQ(WaitForSingleObject(mon->ThreadHandle(), 2000), WAIT_OBJECT_0);
        // Stopped, but the thread stays: no second start, no new settings.
        EXPECT_THROW(mon->Start(), Exception);
        EXPECT_THROW(mon->SetNotifyFilter(DirMonBit(dmcFileName)), Exception);
    }
    Touch(folder + L"\\seen.txt"); // in the folder the long path begins with
    PumpFor(300);
    EXPECT_EQ(changes, 0);
}

// Without OnError the warning box names the error; errors arrive in the low byte of
// wParam, and values outside the type are ignored.
TEST_F(DirMonTest, ErrorBoxWithoutHandler)
{
    std::vector<TCapturedBox> boxes;
    TMessageBoxFunc previous = Application->SetMessageBoxFunc(
        [&](const std::wstring& Text, const std::wstring& Caption, unsigned Flags) {
            boxes.push_back({Text, Caption, Flags});
            return IDOK;
        });
    mon->OnError = nullptr;
    const std::pair<WPARAM, const wchar_t*> cases[] = {
        {0, L"errNotFound"}, {1, L"errNextNotFound"}, {0x102, L"errBadArgs"}, {3, L"errWaitFailed"}, {7, nullptr},
    };
    for (auto [wp, name] : cases) {
        boxes.clear();
        PostMessageW(mon->Window(), WM_USER + 2, wp, 0);
        PumpFor(50);
        if (!name) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u) << wp;
        EXPECT_EQ(boxes[0].Text, std::wstring(L"TDirMon failed with error ") + name);
        EXPECT_EQ(boxes[0].Flags, static_cast<unsigned>(MB_OK | MB_ICONWARNING));
    }
    Application->SetMessageBoxFunc(previous);
}

// The setters refuse while the worker exists (Directory only for a different
// value); Start refuses a second time; an exception of OnDirChange is dropped.
TEST_F(DirMonTest, RefusalsAndHandlerFaults)
{
    std::vector<std::wstring> handled;
    Application->OnException = [&](TObject*, Exception& E) { handled.push_back(E.Message); };
    mon->SetDirectory(folder);
    mon->SetDirectory(folder + L"\\x");
    mon->SetDirectory(folder);
    mon->OnDirChange = [&](TObject*) {
        ++changes;
        throw Exception(L"handler fault");
    };
    mon->Start();
    auto message = [](const std::function<void()>& F) {
        try {
            F();
        } catch (Exception& E) {
            return E.Message;
        }
        return std::wstring(L"no exception");
    };
    EXPECT_EQ(message([&] { mon->SetDirectory(folder + L"\\other"); }),
              L"Unable to change Directory when DirMon is running");
    EXPECT_EQ(message([&] { mon->SetDirectory(folder); }), L"no exception");
    EXPECT_EQ(message([&] { mon->SetNotifyFilter(mon->NotifyFilter()); }),
              L"Unable to change NotifyFilter when DirMon is running");
    EXPECT_EQ(message([&] { mon->Start(); }), L"DirMon already started");
    EXPECT_EQ(mon->Directory(), folder);

    PumpFor(100);
    Touch(folder + L"\\a.txt");
    ASSERT_TRUE(PumpUntil([&] { return changes >= 1; }));
    Settle();
    Touch(folder + L"\\b.txt");
    EXPECT_TRUE(PumpUntil([&] { return changes >= 2; })); // still reporting
    EXPECT_TRUE(handled.empty());
}

// Destroyed on another thread than the one that started it, the monitor stops its
// worker without hanging; its window goes once its own thread handles messages.
TEST_F(DirMonTest, DestroyFromAnotherThread)
{
    mon->SetDirectory(folder);
    mon->Start();
    PumpFor(50);
    HANDLE worker = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), mon->ThreadHandle(), GetCurrentProcess(), &worker, SYNCHRONIZE,
                                FALSE, 0));
    HWND window = mon->Window();
    TDirMon* doomed = mon;
    mon = nullptr;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread killer([&] {
        delete doomed;
        SetEvent(done);
    });
    bool finished = WaitForSingleObject(done, 5000) == WAIT_OBJECT_0;
    EXPECT_TRUE(finished);
    if (finished)
        killer.join();
    else
        killer.detach(); // hung: leave it, the test has failed
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 2000));
    Touch(folder + L"\\after.txt");
    PumpFor(100);
    EXPECT_EQ(changes, 0);
    CloseHandle(worker);
    CloseHandle(done);
}
