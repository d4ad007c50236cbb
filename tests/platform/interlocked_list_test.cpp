#include "platform/interlocked_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace tavrel;

// Pops and pushes of the same few entries from eight threads: the pattern that corrupts a list
// without ABA protection (an entry popped and pushed back between another thread's read and its
// compare-and-swap).
TEST(InterlockedList, EightThreadsPushAndPopTheSameEntries)
{
    constexpr int entries = 4;
    std::vector<platform::ListEntry> storage(entries);
    platform::InterlockedList list;
    for (auto& e : storage)
        list.push(&e);

    std::atomic<bool> go{false};
    std::atomic<int> inUse[entries] = {};
    std::atomic<int> conflicts{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int r = 0; r < 200000; ++r) {
                platform::ListEntry* a = list.pop();
                platform::ListEntry* b = list.pop();
                for (platform::ListEntry* e : {a, b})
                    if (e && inUse[e - storage.data()].fetch_add(1) != 0)
                        conflicts.fetch_add(1);
                for (platform::ListEntry* e : {b, a})
                    if (e) {
                        inUse[e - storage.data()].fetch_sub(1);
                        list.push(e);
                    }
            }
        });
    }
    go = true;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(conflicts.load(), 0);
    EXPECT_EQ(list.depth(), std::size_t(entries));
    std::set<platform::ListEntry*> seen;
    while (platform::ListEntry* e = list.pop())
        ASSERT_TRUE(seen.insert(e).second) << "an entry is on the list twice";
    EXPECT_EQ(seen.size(), std::size_t(entries));
}
