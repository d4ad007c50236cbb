// The packet builders: what the Video packets of each tile carry, read back with the tiles'
// layout (first row at bytes 14-15, pixel count at 16-17, pixels from 18).
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/packet_builders.h"
#include "engine/realtime/packet_set.h"
#include "engine/realtime/section_slot.h"
#include "engine/realtime/transfer_stats.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/section_rig.h"
#include "tiles/adapter.h"
#include "tiles/wire_bytes.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// A decoded tile: samples in the wall's layout, and for each row whether any packet carried it.
struct Decoded {
    std::vector<std::uint8_t> samples; // the wall's layout
    std::vector<bool> rowSeen;
};

// A tile's picture from its packets in ring buffer `ring`, decoded as a tile reads them.
Decoded decodeTile(const PacketSet& set, std::size_t ring, std::size_t tile)
{
    const FrameInfo& fi = set.frameInfo;
    const TileDef& def = tileTypeTable().at(fi.tileType);
    const std::size_t w = def.width, h = def.height;
    // Bytes per decoded sample: Rgb16 6, Rgb8 3, L 2, L8 1; both YUV formats decode to 3 bytes (Y,
    // Cb, Cr).
    const std::size_t sampleBytes = fi.format == PixelFormat::Rgb16 ? 6
                                    : fi.format == PixelFormat::Rgb8 ? 3
                                    : fi.format == PixelFormat::L    ? 2
                                    : fi.format == PixelFormat::L8   ? 1
                                                                     : 3;
    Decoded d{std::vector<std::uint8_t>(w * h * sampleBytes), std::vector<bool>(h)};
    // A tile's packets are n consecutive slots, starting at tile * n.
    const std::uint32_t n = packetsPerTile(fi.tileType, fi.format);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* p = set.slot(ring, tile * n + i);
        const std::size_t first = wire::getU16(p, 14);
        // The field at 16 counts pixels, so dividing by the tile width gives rows, e.g. 400 pixels
        // of a 40-wide tile are 10 rows.
        const std::size_t rows = wire::getU16(p, 16) / w;
        const std::uint8_t* px = p + 18;
        // Rows past the tile's height are skipped.
        for (std::size_t k = 0; k < rows && first + k < h; ++k) {
            const std::size_t y = first + k;
            d.rowSeen[y] = true;
            // Formats ordered at or below L8 are carried row by row exactly as laid out.
            if (fi.format <= PixelFormat::L8) {
                std::copy_n(px + k * w * sampleBytes, w * sampleBytes, d.samples.begin() + y * w * sampleBytes);
            } else if (fi.format == PixelFormat::Yuv422) {
                for (std::size_t x = 0; x < w; ++x) {
                    // In 4:2:2 each pixel pair shares Y0 Cb Y1 Cr, so x is rounded down to even: x
                    // 5 reads Cb and Cr from the pair at x 4.
                    const std::uint8_t* pair = px + (k * w + (x & ~std::size_t{1})) * 2;
                    d.samples[(y * w + x) * 3] = px[(k * w + x) * 2];
                    d.samples[(y * w + x) * 3 + 1] = pair[1];
                    d.samples[(y * w + x) * 3 + 2] = pair[3];
                }
            } else { // Yuv420: luma rows, then half as many rows of Cb Cr pairs
                for (std::size_t x = 0; x < w; ++x) {
                    // In 4:2:0 the chroma follows all rows * w luma bytes, one chroma row per two
                    // luma rows with w / 2 pairs each; packet row k uses chroma row k / 2.
                    const std::size_t cy = (y - first) / 2;
                    const std::uint8_t* c = px + rows * w + (cy * (w / 2) + x / 2) * 2;
                    d.samples[(y * w + x) * 3] = px[k * w + x];
                    d.samples[(y * w + x) * 3 + 1] = c[0];
                    d.samples[(y * w + x) * 3 + 2] = c[1];
                }
            }
        }
    }
    return d;
}

// One section rig with the engine's section slots and packet sets built for it, so set() and
// slot() are index 0.
struct Built {
    Engine engine;
    SectionRig rig;
    explicit Built(std::int32_t tileType, std::int32_t columns, std::int32_t rows, std::int32_t format)
        : rig(tileType, columns, rows, format)
    {
        engine.buildSectionSlots({rig.section});
        engine.resetPacketSets({rig.section});
    }
    PacketSet& set() { return *engine.packetSets.at(0); }
    SectionSlot& slot() { return *engine.sectionSlots.at(0); }
};

// Every tile of the section shows its part of the inUse picture, all rows.
void expectTilesShowThePicture(Built& b, std::size_t ring)
{
    const TileDef& def = b.rig.def();
    const std::int32_t format = b.set().frameInfo.format;
    for (std::size_t j = 0; j < b.rig.section->tiles.size(); ++j) {
        // The tile's pixel position within the section's picture, where its part of the picture
        // starts.
        const PixelPoint at = b.rig.section->tileGeometry(static_cast<std::int32_t>(j), true);
        const Decoded d = decodeTile(b.set(), ring, j);
        EXPECT_THAT(d.rowSeen, ::testing::Each(true)) << "tile " << j;
        // Compared against samples cut from the inUse picture at that position, with the screen's
        // gamma.
        EXPECT_EQ(d.samples, expectedTile(b.slot().inUse, at.x, at.y, static_cast<std::int32_t>(def.width),
                                          static_cast<std::int32_t>(def.height), format,
                                          static_cast<float>(b.rig.screen->gamma)))
            << "tile " << j << " format " << format;
    }
}

} // namespace

TEST(PacketBuilders, EachFormatCutsTheSectionPictureIntoItsTilesPackets)
{
    // MODEL-10 (40 x 40) takes all six formats: 8, 4, 4, 2, 4 and 2 packets.
    for (std::int32_t format = 0; format < PixelFormat::Concrete; ++format) {
        // Tile type 10, 3 columns by 2 rows: six tiles.
        Built b(10, 3, 2, format);
        b.rig.screen->gamma = 1.8;
        buildFrame(b.engine, {b.rig.section}, 7);
        ASSERT_EQ(b.set().frameInfo.format, format);
        const std::uint32_t n = packetsPerTile(10, format);
        ASSERT_EQ(b.set().slotCount(), 6u * n);
        for (std::size_t j = 0; j < 6; ++j) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint8_t* p = b.set().slot(0, j * n + i);
                // Packet i starts at row i * 40 / n and carries 40 / n rows of 40 pixels; with n 4
                // the first rows are 0, 10, 20, 30 and each count is 400.
                EXPECT_EQ(wire::getU16(p, 14), i * 40 / n) << format;
                EXPECT_EQ(wire::getU16(p, 16), 40 * (40 / n)) << format;
            }
        }
        expectTilesShowThePicture(b, 0);
        // The next frame goes into the next ring buffer; the one before stays as it was.
        EXPECT_EQ(b.engine.packetIndex.at(0), 1);
        buildFrame(b.engine, {b.rig.section}, 8);
        expectTilesShowThePicture(b, 1);
        // Frames 7 and 8 give different pictures, so equal rings would mean the second frame
        // overwrote the first.
        EXPECT_NE(decodeTile(b.set(), 0, 0).samples, decodeTile(b.set(), 1, 0).samples);
    }
}

TEST(PacketBuilders, EveryRowIsSentWhenThePacketCountDoesNotDivideTheTileHeight)
{
    // 64 x 32 Rgb16 in 11 packets (rows 2, 3, 3, 3, 3, 3, 2, 3, 3, 3, 4 ...) and 40 x 20 Rgb16 in 8.
    for (const std::int32_t tileType : {11, 1}) {
        Built b(tileType, 2, 1, PixelFormat::Rgb16);
        buildFrame(b.engine, {b.rig.section}, 3);
        const TileDef& def = b.rig.def();
        const std::uint32_t n = packetsPerTile(tileType, PixelFormat::Rgb16);
        std::uint32_t rows = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* p = b.set().slot(0, i);
            // The packets are back to back: each one's first row is the sum of the rows before it,
            // and all rows together make the tile's height.
            EXPECT_EQ(wire::getU16(p, 14), rows) << "packet " << i;
            rows += wire::getU16(p, 16) / def.width;
        }
        EXPECT_EQ(rows, def.height);
        expectTilesShowThePicture(b, 0);
    }
}

TEST(PacketBuilders, AnRgb8SectionPacksTheRgbOriginalOfAYuvPicture)
{
    Built b(10, 2, 1, PixelFormat::Yuv422);
    buildFrame(b.engine, {b.rig.section}, 1); // inUse is a 4:2:2 picture
    ASSERT_EQ(b.slot().inUse.frameInfo().format, PixelFormat::Yuv422);
    // The picture stays 4:2:2 while the section's format becomes Rgb8; the build is started by
    // hand without a new picture.
    b.rig.screen->activeFormat = PixelFormat::Rgb8; // e.g. the bandwidth limit
    b.engine.beginPacketBuild({b.rig.section});
    b.engine.buildSectionPackets(*b.rig.section);
    EXPECT_EQ(b.set().frameInfo.format, PixelFormat::Rgb8);
    // The build went into ring 1 because the first frame advanced the index; the format field at
    // byte 10 says Rgb8.
    EXPECT_EQ(wire::getU16(b.set().slot(1, 0), 10), PixelFormat::Rgb8);
    const Decoded d = decodeTile(b.set(), 1, 1);
    // Tile 1 starts 40 pixels in; its samples match the picture converted to Rgb8.
    EXPECT_EQ(d.samples, expectedTile(b.slot().inUse, 40, 0, 40, 40, PixelFormat::Rgb8));

    // A picture the builder does not take (L for an Rgb8 section) leaves the packets alone.
    b.slot().inUse.reallocate([&] {
        FrameInfo fi = b.rig.section->frameInfo();
        fi.format = PixelFormat::L;
        return fi;
    }());
    // Snapshot of the first 100 bytes of the packet so the skipped build can be shown to leave it
    // unchanged.
    const std::vector<std::uint8_t> before(b.set().slot(1, 0), b.set().slot(1, 0) + 100);
    b.engine.buildSectionPackets(*b.rig.section);
    EXPECT_EQ(std::vector<std::uint8_t>(b.set().slot(1, 0), b.set().slot(1, 0) + 100), before);
}

TEST(PacketBuilders, AFormatChangePreparesTheSetAgainAtTheNextFrame)
{
    Built b(10, 2, 2, PixelFormat::Rgb16);
    buildFrame(b.engine, {b.rig.section}, 1);
    // Four tiles of eight Rgb16 packets; after the switch to L8 each tile needs two, and the new
    // frame lands in ring 1.
    EXPECT_EQ(b.set().slotCount(), 4u * 8u);
    b.rig.screen->activeFormat = PixelFormat::L8;
    buildFrame(b.engine, {b.rig.section}, 2);
    EXPECT_EQ(b.set().frameInfo, b.rig.section->frameInfo());
    EXPECT_EQ(b.set().slotCount(), 4u * 2u);
    expectTilesShowThePicture(b, 1);
}

TEST(PacketBuilders, ATileOutsideThePictureKeepsItsOldPixels)
{
    Built b(10, 2, 1, PixelFormat::Rgb8);
    // The picture covers only the first of the two tiles.
    FrameInfo small = b.rig.section->frameInfo();
    small.tilesWide = 1;
    small.widthPx = 40;
    // The write buffer is sized for one tile, then published and taken so inUse holds the small
    // picture.
    b.slot().write.reallocate(small);
    paint(b.slot().write, 5);
    Engine::publishSection(b.slot());
    Engine::takeSection(b.slot());
    b.engine.beginPacketBuild({b.rig.section});
    b.engine.buildSectionPackets(*b.rig.section); // prepares for the small picture: 2 tiles' slots
    ASSERT_EQ(b.set().slotCount(), 2u * 4u);
    // Slot 4 is the first packet of tile 1, which lies outside the picture; a marker byte and a
    // zeroed count show what the next build writes.
    std::uint8_t* outside = b.set().slot(0, 4);
    outside[18] = 0xA7;
    wire::putU16(outside, 16, 0);
    b.engine.buildSectionPackets(*b.rig.section);
    // 10 rows of 40 pixels: the header fields are rewritten even for a tile outside the picture.
    EXPECT_EQ(wire::getU16(outside, 16), 40 * 10); // the fields are written
    EXPECT_EQ(outside[18], 0xA7);                   // the pixels are not
    EXPECT_EQ(decodeTile(b.set(), 0, 0).samples, expectedTile(b.slot().inUse, 0, 0, 40, 40, PixelFormat::Rgb8));
}

TEST(PacketBuilders, PublishAndTakeHandOverTheLatestPicture)
{
    Built b(10, 1, 1, PixelFormat::Rgb8);
    SectionSlot& slot = b.slot();
    // Nothing has been published yet, so there is nothing to take.
    EXPECT_FALSE(Engine::takeSection(slot));
    const Rgb8Image* first = slot.write.rgb8();
    // Publishing swaps write and ready, so write then holds a different buffer.
    Engine::publishSection(slot);
    const Rgb8Image* second = slot.write.rgb8();
    Engine::publishSection(slot); // the newer picture replaces the unread one
    EXPECT_EQ(slot.ready.rgb8(), second);
    // The second publish swaps again: ready holds the second buffer and write is back to the
    // first.
    EXPECT_EQ(slot.write.rgb8(), first);
    // Taking moves ready into inUse once; a second take finds nothing new.
    EXPECT_TRUE(Engine::takeSection(slot));
    EXPECT_EQ(slot.inUse.rgb8(), second);
    EXPECT_FALSE(Engine::takeSection(slot));
}

TEST(PacketBuilders, ABufferTakenForSendingOutlivesANewPreparation)
{
    Built b(10, 2, 1, PixelFormat::Rgb8);
    buildFrame(b.engine, {b.rig.section}, 4);
    PacketSet::View view;
    {
        // The view is taken under the set's mutex.
        std::lock_guard<std::mutex> guard(b.set().mutex);
        view = b.set().view(0);
    }
    const std::vector<std::uint8_t> sent(view.slot(1), view.slot(1) + view.slotSize);
    // The picture grows meanwhile (a format change): the set is prepared again with larger slots.
    b.rig.screen->activeFormat = PixelFormat::Rgb16;
    // Rgb16 needs eight packets per tile, so the set is prepared with new slots while the view
    // keeps its old buffer and its contents.
    buildFrame(b.engine, {b.rig.section}, 5);
    EXPECT_EQ(b.set().slotCount(), 2u * 8u);
    EXPECT_NE(b.set().slot(0, 0), view.slot(0));
    EXPECT_EQ(std::vector<std::uint8_t>(view.slot(1), view.slot(1) + view.slotSize), sent);
    // Once no reader holds a buffer, preparing reuses it.
    view = {};
    const std::uint8_t* storage = b.set().slot(2, 0);
    b.rig.screen->activeFormat = PixelFormat::Rgb8;
    buildFrame(b.engine, {b.rig.section}, 6);
    EXPECT_EQ(b.set().slot(2, 0), storage);
}

TEST(PacketBuilders, TheParallelBuildMatchesTheSequentialOne)
{
    constexpr int kSections = 24;
    Engine parallel, sequential;
    std::vector<SectionRig> rigs;
    std::vector<std::shared_ptr<ScreenSection>> sections;
    for (int i = 0; i < kSections; ++i) {
        // Tile types alternate between 10 and 13, widths run 1 to 3 tiles, and the formats cycle
        // through all concrete ones.
        rigs.emplace_back(i % 2 ? 10 : 13, 1 + i % 3, 2, i % PixelFormat::Concrete, i);
        sections.push_back(rigs.back().section);
    }
    // Both engines get the same inputs: each slot is painted from the section's listIndex,
    // published and taken before the build starts.
    for (Engine* e : {&parallel, &sequential}) {
        e->buildSectionSlots(sections);
        e->resetPacketSets(sections);
        for (const auto& s : sections) {
            SectionSlot& slot = *e->sectionSlots[static_cast<std::size_t>(s->listIndex)];
            paint(slot.write, static_cast<unsigned>(s->listIndex));
            Engine::publishSection(slot);
            Engine::takeSection(slot);
        }
        e->beginPacketBuild(sections);
    }
    buildSectionsParallel(sections, parallel);
    for (const auto& s : sections)
        sequential.buildSectionPackets(*s);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const PacketSet& a = *parallel.packetSets[i];
        const PacketSet& b = *sequential.packetSets[i];
        ASSERT_EQ(a.slotCount(), b.slotCount());
        ASSERT_GT(a.slotCount(), 0u);
        for (std::size_t k = 0; k < a.slotCount(); ++k)
            ASSERT_TRUE(std::equal(a.slot(0, k), a.slot(0, k) + a.slotSize(), b.slot(0, k))) << i << "/" << k;
    }
}

// The engine's small mutexes are leaves: a packet set's mutex is never held while its section's
// lock is awaited, so a transfer thread never waits behind an edit of the section.
TEST(PacketBuilders, PreparingTheSetsNeverHoldsASetWhileWaitingForItsSection)
{
    SectionRig rig(10, 2, 2, PixelFormat::Rgb8);
    Engine engine;
    engine.resetPacketSets({rig.section});
    PacketSet& set = *engine.packetSets[0];
    // The section lock is held exclusively, so resetPacketSets must wait for it on its thread.
    std::unique_lock<std::shared_mutex> editing(rig.section->lock);
    std::thread reset([&] { engine.resetPacketSets({rig.section}); });
    bool heldWhileWaiting = false;
    // Polls for about 200 ms; any failed try_lock means the set's mutex was held while the reset
    // waited.
    for (int i = 0; i < 50 && !heldWhileWaiting; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        if (set.mutex.try_lock())
            set.mutex.unlock();
        else
            heldWhileWaiting = true;
    }
    editing.unlock();
    reset.join();
    EXPECT_FALSE(heldWhileWaiting);
    // Once the lock is released the reset finishes and the set matches the section again.
    EXPECT_EQ(set.frameInfo, rig.section->frameInfo());
}

TEST(TransferPacing, AutomaticFlowControlFollowsTheSlack)
{
    struct Case {
        std::int32_t amount, total;
        double transfer;
        std::int32_t expected;
    };
    // T is one frame at 60 Hz, about 16.7 ms; slack is T minus the transfer time.
    const double T = 1.0 / 60, backoff = 0.0045, window = 0.0015;
    const Case cases[] = {
        {0, 600, 0.0012, 40},  // 15 ms of slack: 600 / 15 packets between pauses
        {0, 600, 0.0157, 0},   // under 1 ms of slack is less than the backoff: left at 0
        {10, 600, 0.0012, 9},  // one more pause (600/9 - 600/10 = 6 ms) leaves 9 ms > 3 ms
        {3, 600, 0.0012, 3},   // one more (300 - 200 = 100 ms) does not fit
        {1, 600, 0.0012, 1},
        {10, 600, 0.0150, 11}, // 1.7 ms of slack is below backoff - window: fewer pauses
        {10, 600, 0.0125, 10}, // 4.2 ms: inside the window, unchanged
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextAutoFlowAmount(c.amount, c.total, T, c.transfer, backoff, window), c.expected)
            << c.amount << " " << c.transfer;
    }
}

// However long the wall runs (offsets started near their limits), each pass of the redundant
// sends visits every cell of the grid exactly once.
TEST(TransferPacing, InterleavedPassesVisitEveryCellOnceWhateverTheOffsets)
{
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    // Offsets start at zero, near and at the int32 maximum, and negative, so each pass's advance
    // must wrap without overflow.
    for (const std::int32_t start : {0, 1000, top - 40, top - 1, top, -7}) {
        for (const auto& [wide, high] : {std::pair{1, 1}, std::pair{8, 8}, std::pair{3, 5}, std::pair{7, 2}}) {
            InterleaveOffsets offsets{start, start};
            for (int pass = 0; pass < 4; ++pass) {
                offsets.nextPass(wide, high);
                std::vector<int> visits(static_cast<std::size_t>(wide * high), 0);
                for (std::int32_t x = 0; x < wide; ++x) {
                    for (std::int32_t y = 0; y < high; ++y) {
                        const std::int32_t col = offsets.columnOf(x, wide);
                        const std::int32_t row = offsets.rowOf(y, high);
                        ASSERT_TRUE(col >= 0 && col < wide && row >= 0 && row < high)
                            << start << " " << wide << "x" << high << " pass " << pass << ": " << col << ", " << row;
                        // Cells are counted in column-major order; each must end with exactly one
                        // visit.
                        ++visits[static_cast<std::size_t>(col * high + row)];
                    }
                }
                EXPECT_EQ(std::count(visits.begin(), visits.end(), 1), wide * high) << start << " pass " << pass;
            }
        }
    }
}

TEST(TransferThread, ABindFailureStopsTheEngineWithItsLogLine)
{
    HubRecorder hub("bind", true);
    IoThreads io;
    Engine engine;
    engine.transferIo = io.service;
    engine.state = EngineState::Running; // transfer threads run only in a running engine
    auto adapter = std::make_shared<Adapter>();
    adapter->friendlyName = "Wall Left";
    adapter->deviceName = "lo";
    adapter->ip = htonl(0xC0000201); // 192.0.2.1: on no interface of this machine
    adapter->mask = htonl(0xFFFFFF00);
    // These stop flags are globals shared with other tests, so they are cleared before the run and
    // again at the end.
    engineStop = false;
    timerStop = false;
    queueStop = false;
    engine.startTransferThreads({adapter});
    // The transfer thread ends after the bind failure; it is joined and cleared here.
    engine.transferThreads.front().join();
    engine.transferThreads.clear();
    EXPECT_TRUE(engineStop.load());
    EXPECT_TRUE(transferStop.load());
    EXPECT_TRUE(timerStop.load());
    // The failure stops the whole engine: every stop flag is set and the state is Stopping.
    EXPECT_EQ(engine.state.load(), EngineState::Stopping);
    const auto texts = hub.logTexts();
    EXPECT_THAT(texts, ::testing::Contains("Could not bind to adapter: Wall Left"));
    // The thread logs the bind failure but not the usual exit line.
    EXPECT_THAT(texts, ::testing::Not(::testing::Contains("transfer thread 0 exited...")));
    EXPECT_EQ(adapter->framesSent, 0u);
    engineStop = false;
    transferStop = false;
    timerStop = false;
    queueStop = false;
}
