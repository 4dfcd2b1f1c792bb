// The threaded timer: ticks on the GUI thread only while it has something to do,
// settings that take effect at once, no tick after disabling or destruction,
// destruction with a queued tick or from its own handler, the 16-bit interval.
#include "classlib/Forms.h"
#include "foundation/ThreadedTimer.h"

#include <gtest/gtest.h>

#include <functional>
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

struct ThreadedTimerTest : testing::Test {
    void SetUp() override
    {
        timer = VNew<TThreadedTimer>(nullptr);
        gui = GetCurrentThreadId();
    }
    void TearDown() override
    {
        delete timer;
        Application->OnException = nullptr;
    }
    // A handler that counts ticks and notes the sender and the thread.
    TNotifyEvent Counter()
    {
        return [this](TObject* Sender) {
            ++ticks;
            senders.push_back(Sender);
            threads.push_back(GetCurrentThreadId());
        };
    }
    TThreadedTimer* timer = nullptr;
    DWORD gui = 0;
    int ticks = 0;
    std::vector<TObject*> senders;
    std::vector<DWORD> threads;
};

} // namespace

// Defaults; without OnTimer the thread never runs; assigning OnTimer starts it and
// the ticks arrive on the GUI thread with the timer as sender.
TEST_F(ThreadedTimerTest, TicksOnTheGuiThread)
{
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1000);
    EXPECT_EQ(timer->ThreadPriority(), tpNormal);
    timer->SetInterval(20);
    timer->SetEnabled(false);
    timer->SetEnabled(true);
    EXPECT_FALSE(timer->TimerThread()->Started());

    timer->SetOnTimer(Counter());
    EXPECT_TRUE(timer->TimerThread()->Started());
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    for (size_t k = 0; k < senders.size(); ++k) {
        EXPECT_EQ(senders[k], timer);
        EXPECT_EQ(threads[k], gui);
    }
}

// Enabled False, Interval 0 or no OnTimer stop the ticks at once, a tick already
// queued included; a long interval is cut short by a change; the priority reaches
// the running thread.
TEST_F(ThreadedTimerTest, SettingsTakeEffectAtOnce)
{
    timer->SetThreadPriority(tpLower);
    timer->SetInterval(10);
    timer->SetOnTimer(Counter());
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 1; }));
    EXPECT_EQ(GetThreadPriority(timer->TimerThread()->Handle()), THREAD_PRIORITY_BELOW_NORMAL);
    timer->SetThreadPriority(tpHigher);
    EXPECT_EQ(GetThreadPriority(timer->TimerThread()->Handle()), THREAD_PRIORITY_ABOVE_NORMAL);

    const std::vector<std::pair<const char*, std::function<void()>>> stops = {
        {"Enabled False", [&] { timer->SetEnabled(false); }},
        {"Interval 0", [&] { timer->SetInterval(0); }},
        {"no OnTimer", [&] { timer->SetOnTimer(nullptr); }},
    };
    for (const auto& [what, stop] : stops) {
        SCOPED_TRACE(what);
        timer->SetEnabled(true);
        timer->SetInterval(10);
        timer->SetOnTimer(Counter());
        int before = ticks;
        ASSERT_TRUE(PumpUntil([&] { return ticks >= before + 2; }));
        Sleep(50); // no messages handled: the worker has queued its next tick by now
        stop();
        int stopped = ticks;
        PumpFor(150);
        EXPECT_EQ(ticks, stopped);
    }

    // From a minute to 20 ms: the new interval counts from the change.
    timer->SetEnabled(true);
    timer->SetOnTimer(Counter());
    timer->SetInterval(60000);
    PumpFor(50);
    int before = ticks;
    timer->SetInterval(20);
    EXPECT_TRUE(PumpUntil([&] { return ticks > before; }, 2000));
}

// The interval is 16-bit: larger values are taken as 65535, not cut to their low bits.
TEST_F(ThreadedTimerTest, IntervalIsClampedTo16Bits)
{
    const std::pair<long long, int> cases[] = {
        {0, 0}, {1, 1}, {65535, 65535}, {65536, 65535}, {70000, 65535}, {0x7FFFFFFF, 65535}, {-1, 0},
    };
    for (auto [value, expected] : cases) {
        timer->SetInterval(value);
        EXPECT_EQ(timer->Interval(), expected) << value;
    }
}

// Destroying the timer while its tick is queued for the GUI thread neither hangs
// nor runs the handler; destroying it from its own handler ends its thread too.
TEST_F(ThreadedTimerTest, DestructionWithATickPending)
{
    bool called = false;
    timer->SetInterval(5);
    timer->SetOnTimer([&](TObject*) { called = true; });
    Sleep(100); // the worker is blocked in its synchronised call
    delete timer;
    timer = nullptr;
    EXPECT_FALSE(called);
    PumpFor(50);
    EXPECT_FALSE(called);

    timer = VNew<TThreadedTimer>(nullptr);
    auto* self = VNew<TThreadedTimer>(nullptr);
    int selfTicks = 0;
    self->SetInterval(5);
    self->SetOnTimer([&](TObject*) {
        ++selfTicks;
        delete self;
    });
    PumpFor(200);
    EXPECT_EQ(selfTicks, 1);
}

// An exception of the handler goes to the application's handler; the timer goes on.
TEST_F(ThreadedTimerTest, HandlerExceptionIsReported)
{
    std::vector<std::wstring> handled;
    Application->OnException = [&](TObject* Sender, Exception& E) {
        EXPECT_EQ(Sender, timer);
        handled.push_back(E.Message);
    };
    timer->SetInterval(10);
    timer->SetOnTimer([&](TObject*) {
        ++ticks;
        throw Exception(L"tick fault");
    });
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }));
    timer->SetEnabled(false);
    ASSERT_GE(handled.size(), 2u);
    EXPECT_EQ(handled[0], L"tick fault");
}
