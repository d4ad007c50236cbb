/*
 * Tests ObjPool with CaptureFrameNode: nodes come in blocks of 85, 16-byte aligned and 48 bytes
 * apart, with freed nodes handed out again last in, first out. A CaptureFrameQueue takes one pool
 * node for its empty state and returns it when destroyed. A stress test has eight threads create
 * and destroy nodes at once and checks that no node is shared or lost.
 */
#include "engine/sources/capture_frame_queue.h"
#include "engine/sources/obj_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

using namespace tavrel;

TEST(ObjPool, CutsEachBlockIntoEightyFiveNodes)
{
    ObjPool<CaptureFrameNode> pool;
    EXPECT_EQ(pool.blockCount(), 0u);
    EXPECT_EQ(pool.freeCount(), 0u);

    std::vector<CaptureFrameNode*> nodes;
    nodes.push_back(pool.create());
    EXPECT_EQ(pool.blockCount(), 1u);
    // The first create allocates a whole block; 85 nodes less the one handed out leaves 84 free.
    EXPECT_EQ(pool.freeCount(), 84u);
    for (int i = 1; i < 85; ++i)
        nodes.push_back(pool.create());
    EXPECT_EQ(pool.blockCount(), 1u);
    EXPECT_EQ(pool.freeCount(), 0u);
    // The 86th create finds no free node and allocates a second block.
    nodes.push_back(pool.create());
    EXPECT_EQ(pool.blockCount(), 2u);
    EXPECT_EQ(pool.freeCount(), 84u);

    std::set<std::uintptr_t> addresses;
    for (CaptureFrameNode* node : nodes) {
        const auto address = reinterpret_cast<std::uintptr_t>(node);
        EXPECT_EQ(address % 16, 0u);
        // Each node handed out has a null next pointer and no pixels.
        EXPECT_EQ(node->next.load(), nullptr);
        EXPECT_EQ(node->value.pixels, nullptr);
        addresses.insert(address);
    }
    EXPECT_EQ(addresses.size(), nodes.size());
    // The first block's nodes lie 48 bytes apart, the first one handed out lowest.
    const auto first = reinterpret_cast<std::uintptr_t>(nodes[0]);
    std::set<std::uintptr_t> firstBlock;
    for (int i = 0; i < 85; ++i)
        firstBlock.insert(reinterpret_cast<std::uintptr_t>(nodes[i]));
    // The set walks addresses in ascending order, so this checks that the 85 nodes are consecutive
    // at a 48-byte stride, starting from the first one handed out.
    std::uintptr_t expected = first;
    for (std::uintptr_t address : firstBlock) {
        EXPECT_EQ(address, expected);
        expected += 48;
    }

    for (CaptureFrameNode* node : nodes)
        pool.destroy(node);
    // Both blocks' 2 * 85 nodes are free again; blocks are not released.
    EXPECT_EQ(pool.freeCount(), 170u);
    // The last one given back is the next one handed out.
    EXPECT_EQ(pool.create(), nodes.back());
}

TEST(CaptureFrameQueue, StartsWithOnePoolNodeAndGivesItBack)
{
    ObjPool<CaptureFrameNode> pool;
    {
        // The queue takes one node as its empty head and tail, so the pool already has a block
        // with 84 free.
        CaptureFrameQueue queue(pool);
        ASSERT_NE(queue.head(), nullptr);
        EXPECT_EQ(queue.head(), queue.tail());
        EXPECT_EQ(queue.count(), 0u);
        EXPECT_EQ(pool.blockCount(), 1u);
        EXPECT_EQ(pool.freeCount(), 84u);
    }
    // Destroying the queue returns its node to the pool.
    EXPECT_EQ(pool.freeCount(), 85u);
}

// Eight threads take and give back nodes as fast as they can. A node handed to two threads at
// once, or lost, shows up as a changed stamp or a wrong free count.
TEST(ObjPool, EightThreadsTakeAndGiveBackWithoutLosingOrSharingNodes)
{
    ObjPool<CaptureFrameNode> pool;
    constexpr int threads = 8;
    constexpr int rounds = 20000;
    std::atomic<int> conflicts{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            CaptureFrameNode* held[5];
            for (int r = 0; r < rounds; ++r) {
                // Each thread holds 1 to 5 nodes per round; adding t makes threads hold different
                // counts in the same round.
                const int n = 1 + (r + t) % 5;
                for (int i = 0; i < n; ++i) {
                    held[i] = pool.create();
                    // Each node is stamped with thread, round and index, and the stamp is checked
                    // before the node is given back; a node handed out twice would carry another
                    // thread's stamp.
                    held[i]->value.slot = t;
                    held[i]->value.width = r;
                    held[i]->value.height = i;
                }
                if (r % 64 == 0)
                    std::this_thread::yield();
                for (int i = 0; i < n; ++i) {
                    if (held[i]->value.slot != t || held[i]->value.width != r || held[i]->value.height != i)
                        conflicts.fetch_add(1);
                    pool.destroy(held[i]);
                }
            }
        });
    }
    go = true;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(conflicts.load(), 0);
    EXPECT_GE(pool.blockCount(), 1u);
    // Once all threads are done, every node of every block is free.
    EXPECT_EQ(pool.freeCount(), pool.blockCount() * 85);

    // Every free node is distinct and every one can be taken again.
    std::set<CaptureFrameNode*> all;
    // Taking every free node yields only distinct pointers and empties the free list.
    const std::size_t total = pool.freeCount();
    for (std::size_t i = 0; i < total; ++i)
        all.insert(pool.create());
    EXPECT_EQ(all.size(), total);
    EXPECT_EQ(pool.freeCount(), 0u);
    for (CaptureFrameNode* node : all)
        pool.destroy(node);
}
