// The class library's table of live objects: every TObject is found while it
// exists and no longer once destroyed, whatever the order of destruction, across
// the table's growth and from several threads at once.
#include "classlib/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// Checks every few steps that exactly the objects not yet freed are live.
void FreeInOrderChecked(std::vector<TObject*>& Objects, const std::vector<size_t>& Order)
{
    std::vector<bool> freed(Objects.size(), false);
    for (size_t step = 0; step < Order.size(); ++step) {
        const size_t k = Order[step];
        const void* address = Objects[k];
        delete Objects[k];
        freed[k] = true;
        ASSERT_FALSE(IsLiveObject(address)) << "object " << k << " still live after it was freed";
        if (step % 997 == 0 || step + 1 == Order.size()) {
            for (size_t j = 0; j < Objects.size(); ++j)
                if (!freed[j]) {
                    ASSERT_TRUE(IsLiveObject(Objects[j])) << "object " << j << " lost at step " << step;
                }
        }
    }
}

TEST(LiveObjectTable, FindsExactlyTheObjectsNotYetFreedInAnyOrderOfFreeing)
{
    const size_t count = 30000; // several growths of the table
    std::mt19937 random(12345);
    std::vector<size_t> forward(count), backward(count), shuffled(count);
    for (size_t k = 0; k < count; ++k)
        forward[k] = backward[count - 1 - k] = shuffled[k] = k;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (const std::vector<size_t>* order : {&forward, &backward, &shuffled}) {
        std::vector<TObject*> objects;
        for (size_t k = 0; k < count; ++k) {
            objects.push_back(k % 2 ? new TPersistent() : new TObject());
            ASSERT_TRUE(IsLiveObject(objects.back()));
        }
        FreeInOrderChecked(objects, *order);
    }
    EXPECT_FALSE(IsLiveObject(nullptr));
    TObject onStack;
    EXPECT_TRUE(IsLiveObject(&onStack));
    TObject copy(onStack);
    EXPECT_TRUE(IsLiveObject(&copy));
}

TEST(LiveObjectTable, ObjectsMadeAndFreedOnSeveralThreadsAtOnce)
{
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    std::vector<int> lost(threads, 0); // objects a thread holds that the table did not know
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &lost] {
            std::vector<std::unique_ptr<TObject>> held;
            std::mt19937 random(static_cast<unsigned>(t + 1));
            for (int r = 0; r < rounds; ++r) {
                if (held.empty() || random() % 3 != 0) {
                    held.emplace_back(new TObject());
                } else {
                    size_t k = random() % held.size();
                    std::swap(held[k], held.back());
                    held.pop_back();
                }
                if (!held.empty() && !IsLiveObject(held[random() % held.size()].get()))
                    ++lost[t];
            }
            for (const auto& obj : held)
                if (!IsLiveObject(obj.get()))
                    ++lost[t];
        });
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(0, lost[t]) << "thread " << t;
}

} // namespace
