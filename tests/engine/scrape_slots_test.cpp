#include "engine/sources/scrape_slots.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tavrel;

namespace {

// Slots whose buffers are told apart by a mark in scrapeX; `allocate` counts the buffers it makes.
struct MarkedSlots {
    std::shared_ptr<ScrapeSlots> slots = std::make_shared<ScrapeSlots>();
    int allocated = 0;

    MarkedSlots()
    {
        slots->write->scrapeX = 1;
        slots->ready->scrapeX = 2;
        slots->inUse->scrapeX = 3;
        slots->allocate = [this](ScrapeBuffer& b) { b.scrapeX = 100 + ++allocated; };
    }
    // The writer fills `write` with a frame number and publishes it.
    void produce(int frame)
    {
        slots->write->scrapeY = frame;
        slots->publish();
    }
    int current() const { return slots->inUse->scrapeY; }
};

} // namespace

TEST(ScrapeSlots, ReaderGetsTheNewestFrameAndSkipsOlderOnes)
{
    MarkedSlots m;
    EXPECT_FALSE(m.slots->take()); // nothing published yet
    m.produce(1);
    m.produce(2);
    m.produce(3);
    EXPECT_TRUE(m.slots->take());
    EXPECT_EQ(m.current(), 3);
    EXPECT_FALSE(m.slots->take()); // no newer frame: the reader keeps frame 3
    EXPECT_EQ(m.current(), 3);
    m.produce(4);
    EXPECT_TRUE(m.slots->take());
    EXPECT_EQ(m.current(), 4);
    EXPECT_EQ(m.allocated, 0);
}

TEST(ScrapeSlots, BorrowedFrameSurvivesNewFramesAndReturnsAsSpare)
{
    MarkedSlots m;
    m.produce(1);
    m.slots->take();
    FrameHandle held = borrowCurrentFrame(m.slots);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->holdCount, 1);
    FrameHandle copy = held; // copies share one hold
    EXPECT_EQ(held->holdCount, 1);
    const ScrapeBuffer* heldBuffer = held.get();

    // Two frames arrive while it is held: the first rotation gives inUse a new buffer first.
    m.produce(2);
    m.produce(3);
    EXPECT_TRUE(m.slots->take());
    EXPECT_EQ(m.allocated, 1);
    EXPECT_EQ(m.current(), 3);
    EXPECT_EQ(held->scrapeY, 1); // the borrower still sees its frame
    EXPECT_NE(m.slots->inUse.get(), heldBuffer);
    EXPECT_NE(m.slots->write.get(), heldBuffer);
    EXPECT_NE(m.slots->ready.get(), heldBuffer);

    held.reset();
    EXPECT_TRUE(m.slots->spares.empty());
    copy.reset();
    ASSERT_EQ(m.slots->spares.size(), 1u);
    EXPECT_EQ(m.slots->spares.back().get(), heldBuffer);
    EXPECT_EQ(heldBuffer->holdCount, 0);

    // The next rotation under a hold takes the spare instead of allocating.
    FrameHandle again = borrowCurrentFrame(m.slots);
    m.produce(4);
    EXPECT_TRUE(m.slots->take());
    EXPECT_EQ(m.allocated, 1);
    EXPECT_EQ(m.slots->inUse->scrapeY, 4);
    EXPECT_TRUE(m.slots->spares.empty());
}

TEST(ScrapeSlots, ReturnedFrameStillInUseStaysInItsSlot)
{
    MarkedSlots m;
    m.produce(1);
    m.slots->take();
    borrowCurrentFrame(m.slots).reset();
    EXPECT_EQ(m.slots->inUse->holdCount, 0);
    EXPECT_TRUE(m.slots->spares.empty());
    m.produce(2);
    m.slots->take();
    EXPECT_EQ(m.allocated, 0);
}

TEST(ScrapeSlots, HandleOutlivesTheSlotsOwner)
{
    FrameHandle held;
    {
        MarkedSlots m;
        m.produce(7);
        m.slots->take();
        held = borrowCurrentFrame(m.slots);
    }
    EXPECT_EQ(held->scrapeY, 7);
    held.reset(); // returns into slots kept alive by the handle
}

TEST(ScrapeSlots, WriterAndReadersRunTogether)
{
    MarkedSlots m;
    m.slots->allocate = [](ScrapeBuffer&) {};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int frame = 1; !stop; ++frame)
            m.produce(frame);
    });
    std::thread borrower([&] {
        while (!stop) {
            FrameHandle h = borrowCurrentFrame(m.slots);
            std::this_thread::yield();
        }
    });
    int last = 0;
    for (int i = 0; i < 20000; ++i) {
        m.slots->take();
        const int now = m.current();
        ASSERT_GE(now, last); // frames never go backwards
        last = now;
    }
    stop = true;
    writer.join();
    borrower.join();
}
