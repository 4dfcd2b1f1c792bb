// Worker threads: the end-of-run event and the synchronised calls on the GUI
// thread, freeing on termination, stopping by the terminated flag, waiting.
#include "classlib/Forms.h"
#include "classlib/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs = 5000)
{
    DWORD start = GetTickCount();
    while (!Done()) {
        if (GetTickCount() - start > TimeoutMs)
            return false;
        Application->ProcessMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// A thread whose Execute is a callable; it notes the thread its destructor runs on.
class TTestThread : public TThread {
public:
    explicit TTestThread(std::function<void(TTestThread&)> Body) : FBody(std::move(Body)) {}
    ~TTestThread() override
    {
        // Execute uses FBody: the thread ends before it goes.
        Terminate();
        WaitFor();
        if (DestroyedOn)
            *DestroyedOn = GetCurrentThreadId();
    }
    using TThread::SetReturnValue;
    using TThread::Synchronize;
    DWORD* DestroyedOn = nullptr;

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TTestThread&)> FBody;
};

struct ThreadTest : testing::Test {
    void TearDown() override { Application->OnException = nullptr; }
};

} // namespace

// OnTerminate runs on the GUI thread after Execute; a thread that frees itself is
// freed there right after its OnTerminate.
TEST_F(ThreadTest, OnTerminateAndFreeOnTerminate)
{
    const DWORD gui = GetCurrentThreadId();
    std::mutex lock;
    std::vector<std::string> got;
    auto note = [&](const std::string& S) {
        std::lock_guard<std::mutex> g(lock);
        got.push_back(S);
    };
    DWORD worker = 0, terminateOn = 0, destroyedOn = 0;
    auto* t = new TTestThread([&](TTestThread&) {
        worker = GetCurrentThreadId();
        note("execute");
    });
    t->SetFreeOnTerminate(true);
    t->DestroyedOn = &destroyedOn;
    t->OnTerminate = [&](TObject* Sender) {
        EXPECT_EQ(Sender, t);
        EXPECT_TRUE(t->Finished());
        terminateOn = GetCurrentThreadId();
        note("terminate");
    };
    EXPECT_THROW(t->WaitFor(), EThread); // it would be freed under the wait
    EXPECT_FALSE(t->Started());
    t->Start();
    EXPECT_TRUE(PumpUntil([&] { return destroyedOn != 0; }));
    EXPECT_EQ(got, (std::vector<std::string>{"execute", "terminate"}));
    EXPECT_NE(worker, gui);
    EXPECT_EQ(terminateOn, gui);
    EXPECT_EQ(destroyedOn, gui);
}

// Synchronize runs the call on the GUI thread and returns to the worker once it
// has run, whether the GUI thread is in the message loop or waiting in WaitFor;
// an exception of the call is raised again in the worker.
TEST_F(ThreadTest, Synchronize)
{
    const DWORD gui = GetCurrentThreadId();
    std::vector<DWORD> ranOn; // written only on the GUI thread
    std::wstring fault;
    auto body = [&](TTestThread& T) {
        for (int k = 0; k < 3; ++k) {
            T.Synchronize([&] { ranOn.push_back(GetCurrentThreadId()); });
            // The call has run when Synchronize returns.
            if (ranOn.size() != static_cast<size_t>(k + 1))
                T.SetReturnValue(99);
        }
        try {
            TThread::Synchronize(&T, [] { throw Exception(L"sync fault"); });
        } catch (Exception& E) {
            fault = E.Message;
        }
    };

    TTestThread looped(body); // the GUI thread in the message loop
    looped.Start();
    EXPECT_TRUE(PumpUntil([&] { return looped.Finished(); }));
    EXPECT_EQ(looped.WaitFor(), 0u);
    ASSERT_EQ(ranOn.size(), 3u);
    for (DWORD id : ranOn)
        EXPECT_EQ(id, gui);
    EXPECT_EQ(fault, L"sync fault");

    ranOn.clear();
    fault.clear();
    bool terminated = false;
    TTestThread waited(body); // the GUI thread blocked in WaitFor, handling no messages
    waited.OnTerminate = [&](TObject*) { terminated = GetCurrentThreadId() == gui; };
    waited.Start();
    EXPECT_EQ(waited.WaitFor(), 0u);
    EXPECT_EQ(ranOn.size(), 3u);
    EXPECT_EQ(fault, L"sync fault");
    EXPECT_TRUE(terminated); // OnTerminate ran before WaitFor returned
}

// A thread ends when asked through its terminated flag; WaitFor answers its return
// value; freeing a running thread asks it to end and waits.
TEST_F(ThreadTest, TerminatedStopsTheLoop)
{
    std::atomic<int> rounds{0};
    auto loop = [&](TTestThread& T) {
        while (!T.Terminated()) {
            ++rounds;
            Sleep(1);
        }
        T.SetReturnValue(7);
    };
    TTestThread t(loop);
    t.SetPriority(tpLower);
    t.Start();
    EXPECT_EQ(GetThreadPriority(t.Handle()), THREAD_PRIORITY_BELOW_NORMAL);
    while (rounds < 3)
        Sleep(1);
    EXPECT_FALSE(t.Finished());
    t.Terminate();
    EXPECT_EQ(t.WaitFor(), 7u);
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(WaitForSingleObject(t.Handle(), 0), WAIT_OBJECT_0);
    EXPECT_THROW(t.Start(), EThread);

    rounds = 0;
    bool ended = false;
    auto* running = new TTestThread(loop);
    running->OnTerminate = [&](TObject*) { ended = true; };
    running->Start();
    while (rounds < 1)
        Sleep(1);
    delete running; // must not hang
    EXPECT_TRUE(ended);

    TTestThread never(loop); // never started: nothing to wait for
    EXPECT_EQ(never.WaitFor(), 0u);
}

// No exception leaves the thread's entry: Execute's is kept in FatalException and
// the thread still ends normally; OnTerminate's goes to HandleException.
TEST_F(ThreadTest, ExceptionsStayInTheThread)
{
    std::vector<std::pair<TObject*, std::wstring>> handled;
    Application->OnException = [&](TObject* Sender, Exception& E) { handled.push_back({Sender, E.Message}); };
    TTestThread t([](TTestThread&) { throw Exception(L"execute fault"); });
    t.OnTerminate = [](TObject*) { throw Exception(L"terminate fault"); };
    t.Start();
    t.WaitFor();
    ASSERT_TRUE(t.FatalException());
    try {
        std::rethrow_exception(t.FatalException());
    } catch (Exception& E) {
        EXPECT_EQ(E.Message, L"execute fault");
    }
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].first, &t);
    EXPECT_EQ(handled[0].second, L"terminate fault");
}
