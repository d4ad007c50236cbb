/*
 * Tests how a section derives its frame descriptor, how frame images and section buffers are sized
 * and reused, YUV conversion, and how packet sets lay out video packet slots. `Wall` ties one
 * section to a shared screen. `frame` builds a descriptor whose pixel size is the tile grid times
 * the tile table's tile size. `frameIn` and `prepareIn` write the screen's active format before
 * asking for a descriptor or preparing packets, because both read it from the screen. `mark` and
 * `marked` tell kept storage from storage allocated afresh, relying on new storage being zeroed.
 */
#include "engine/pixels/frame_images.h"
#include "engine/pixels/section_buffer.h"
#include "engine/pixels/yuv.h"
#include "engine/realtime/packet_set.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tests/support/fresh_tile.h"
#include "tiles/tile_def.h"
#include "tiles/wire_bytes.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <fstream>
#include <functional>

using namespace tavrel;

namespace {

struct Wall {
    // The section reaches its screen through `screenLink`, which the tests lock. Resetting this
    // pointer therefore leaves the section without a screen.
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<ScreenSection> section = std::make_shared<ScreenSection>(screen);

    // Registers the section in the screen's list; auto-format resolution reads the first entry of
    // that list.
    Wall() { screen->sections.push_back(section); }

    // Appends tiles to the section's tile list; packet sets give each listed tile its own slots
    // when there are more tiles than the grid holds.
    void addTiles(int n)
    {
        for (int i = 0; i < n; ++i)
            section->tiles.push_back(test::freshTile());
    }
};

FrameInfo frame(std::int32_t format, std::int32_t tileType = 3, std::int32_t tilesWide = 3, std::int32_t tilesHigh = 2)
{
    const TileDef& def = tileTypeTable().at(tileType);
    FrameInfo fi;
    fi.tilesWide = tilesWide;
    fi.tilesHigh = tilesHigh;
    // With the defaults (tile type 3, 36 x 18), a 3 x 2 grid gives 108 x 36 pixels.
    fi.widthPx = tilesWide * static_cast<std::int32_t>(def.width);
    fi.heightPx = tilesHigh * static_cast<std::int32_t>(def.height);
    fi.format = format;
    fi.tileType = tileType;
    fi.colourSpace = 3;
    return fi;
}

struct Rgb {
    std::uint8_t r, g, b;
};

void fill(Rgb8Image& image, Rgb c)
{
    // Steps three bytes per pixel in R, G, B order; any bytes after the last whole pixel are not
    // written.
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = c.r;
        image.pixels[i + 1] = c.g;
        image.pixels[i + 2] = c.b;
    }
}

void setPixel(Rgb8Image& image, std::int32_t x, std::int32_t y, Rgb c)
{
    std::uint8_t* p = image.row(y) + 3 * x;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// A marker in the picture, gone once the storage has been allocated afresh (which zeroes it).
void mark(SectionBuffer& buffer)
{
    // When a buffer has both kinds of storage, both are marked.
    if (buffer.rgb16())
        buffer.rgb16()->pixels.front() = 0x5A5A;
    if (buffer.rgb8())
        buffer.rgb8()->pixels.front() = 0x5A;
}

// True if any storage still holds its marker, meaning it was not replaced.
bool marked(const SectionBuffer& buffer)
{
    return (buffer.rgb16() && buffer.rgb16()->pixels.front() == 0x5A5A) ||
           (buffer.rgb8() && buffer.rgb8()->pixels.front() == 0x5A);
}

FrameInfo frameIn(const ScreenSection& s, std::int32_t activeFormat)
{
    // The active format is set only while the screen exists; `frameInfo` is still called, so a
    // missing screen surfaces there as an exception.
    if (const std::shared_ptr<Screen> screen = s.screenLink.lock())
        screen->activeFormat = activeFormat;
    return s.frameInfo();
}

void prepareIn(PacketSet& set, const ScreenSection& s, std::int32_t activeFormat)
{
    // Locks without checking, so callers must keep the screen alive.
    s.screenLink.lock()->activeFormat = activeFormat;
    set.prepare(s);
}

} // namespace

TEST(SectionFrame, DescriptorFollowsTheWiringAndTheScreen)
{
    Wall wall;
    ScreenSection& s = *wall.section;
    s.tileType = 3; // 36 x 18
    s.width = 3;
    s.height = 2;
    s.autoColumns = 4;
    s.autoRows = 0;
    s.sectionMap.positions.resize(5);
    s.sectionMap.minX = 10;
    s.sectionMap.maxX = 210;
    s.sectionMap.minY = 5;
    s.sectionMap.maxY = 45;
    wall.screen->colourSpace = 2;

    struct Case {
        std::int32_t wiring, tilesWide, tilesHigh, widthPx, heightPx;
    };
    // Grid wirings use width x height. Auto wiring uses `autoColumns` with `autoRows` clamped to
    // 1. Custom wiring takes its tile count from the map positions and its pixel size from the
    // bounds, 210 - 10 = 200 by 45 - 5 = 40.
    const Case cases[] = {
        {Wiring::TopLeftDown, 3, 2, 108, 36},
        {Wiring::BottomRightAcross, 3, 2, 108, 36},
        {Wiring::AutoWire, 4, 1, 144, 18}, // no rows found yet: one
        {Wiring::Custom, 5, 1, 200, 40},   // one row of map positions, sized by their bounds
    };
    for (const Case& c : cases) {
        s.wiring = c.wiring;
        const FrameInfo fi = frameIn(s, PixelFormat::Rgb16);
        EXPECT_EQ(fi.tilesWide, c.tilesWide) << c.wiring;
        EXPECT_EQ(fi.tilesHigh, c.tilesHigh) << c.wiring;
        EXPECT_EQ(fi.widthPx, c.widthPx) << c.wiring;
        EXPECT_EQ(fi.heightPx, c.heightPx) << c.wiring;
        EXPECT_EQ(fi.format, PixelFormat::Rgb16);
        EXPECT_EQ(fi.tileType, 3);
        EXPECT_EQ(fi.colourSpace, 2);
    }
    wall.screen->colourSpace = 3; // stored as it is, not resolved per section
    EXPECT_EQ(frameIn(s, PixelFormat::Rgb8).colourSpace, 3);

    // An unknown tile type fails the tile table lookup.
    s.tileType = TileType::Count;
    EXPECT_THROW(frameIn(s, PixelFormat::Rgb8), std::out_of_range);
    s.tileType = 3;
    // Once the only strong pointer to the screen is gone, `frameInfo` cannot reach it and throws
    // `bad_weak_ptr`.
    wall.screen.reset();
    EXPECT_THROW(frameIn(s, PixelFormat::Rgb8), std::bad_weak_ptr);
}

TEST(SectionFrame, AutoFormatTakesTheFirstSectionsDetectedFormat)
{
    Wall wall;
    wall.section->tileType = 3;
    const auto second = std::make_shared<ScreenSection>(wall.screen);
    second->tileType = 3;
    second->detectedFormat = PixelFormat::L;
    wall.screen->sections.push_back(second);
    wall.screen->format = PixelFormat::Rgb16; // the configured format is not what frames use

    struct Case {
        std::int32_t active, firstDetected, format;
    };
    // A concrete active format is used as is, even the unknown 7. `Auto` takes the first section's
    // detected format, and falls back to `Rgb8` when that is `Auto` too.
    const Case cases[] = {
        {PixelFormat::Yuv422, PixelFormat::L8, PixelFormat::Yuv422},
        {PixelFormat::Auto, PixelFormat::L8, PixelFormat::L8},
        {PixelFormat::Auto, PixelFormat::Auto, PixelFormat::Rgb8},
        {7, PixelFormat::L8, 7},
    };
    for (const Case& c : cases) {
        wall.section->detectedFormat = c.firstDetected;
        EXPECT_EQ(frameIn(*second, c.active).format, c.format) << c.active << "/" << c.firstDetected;
    }
    // With no sections there is no first detected format, so `Auto` falls back to `Rgb8`.
    wall.screen->sections.clear();
    EXPECT_EQ(frameIn(*second, PixelFormat::Auto).format, PixelFormat::Rgb8);
}

TEST(FrameInfo, FrameRowsAndTileRowsAreCountedApart)
{
    // Tile type 11 is 64 pixels wide; the frame itself is only 10 pixels wide.
    FrameInfo fi = frame(PixelFormat::Rgb8, 11); // 64-pixel tiles
    fi.widthPx = 10;
    const std::uint32_t frameBytes[] = {60, 30, 20, 10, 20, 10, 60, 60};
    for (std::int32_t format = 0; format < 8; ++format) {
        fi.format = format;
        EXPECT_EQ(fi.frameRowBytes(), frameBytes[format]) << format;
        // Tile rows scale the frame row to the tile width. For example, 60 bytes for 10 pixels
        // becomes 64 * 60 / 10 = 384.
        EXPECT_EQ(fi.rowBytes(), 64 * frameBytes[format] / 10) << format;
    }
    // A negative width gives zero bytes rather than wrapping around in the unsigned result.
    fi.widthPx = -4;
    EXPECT_EQ(fi.frameRowBytes(), 0u);
}

TEST(FrameImages, SizesAndPlanesStartAtZero)
{
    const Rgb16Image rgb16(5, 3);
    // Three 16-bit words per pixel: 5 * 3 * 3 = 45.
    EXPECT_EQ(rgb16.pixels.size(), 45u);
    const Rgb8Image rgb8(5, 3);
    EXPECT_EQ(rgb8.pixels.size(), 45u);
    // Rows are 5 * 3 = 15 bytes apart.
    EXPECT_EQ(rgb8.row(2) - rgb8.row(0), 30);
    const Yuv422Image yuv422(5, 3);
    // One 16-bit word per pixel, each packing luma and one chroma byte.
    EXPECT_EQ(yuv422.pixels.size(), 15u);
    const Yuv420Image yuv420(5, 3);
    EXPECT_EQ(yuv420.luma.size(), 15u);
    // Chroma uses halved dimensions rounded down, 5 / 2 by 3 / 2 = 2 x 1, with one word per block.
    EXPECT_EQ(yuv420.chroma.size(), 2u);
    EXPECT_EQ(yuv420.chromaWidth, 2);
    EXPECT_EQ(yuv420.chromaHeight, 1);
    for (auto v : rgb16.pixels)
        EXPECT_EQ(v, 0);
    // A negative width is clamped to zero instead of sizing a huge buffer.
    const Rgb8Image negative(-3, 4);
    EXPECT_EQ(negative.width, 0);
    EXPECT_TRUE(negative.pixels.empty());
}

TEST(SectionBuffer, StorageByFormat)
{
    struct Case {
        std::int32_t format;
        bool rgb16, rgb8, yuv422, yuv420;
    };
    // Both YUV formats keep RGB8 storage alongside their own plane, so copies can fill RGB first.
    const Case cases[] = {
        {PixelFormat::Rgb16, true, false, false, false}, {PixelFormat::Rgb8, false, true, false, false},
        {PixelFormat::L, true, false, false, false},     {PixelFormat::L8, false, true, false, false},
        {PixelFormat::Yuv422, false, true, true, false}, {PixelFormat::Yuv420, false, true, false, true},
    };
    for (const Case& c : cases) {
        const FrameInfo fi = frame(c.format);
        const SectionBuffer buffer(fi);
        EXPECT_EQ(buffer.frameInfo(), fi);
        EXPECT_EQ(buffer.rgb16() != nullptr, c.rgb16) << c.format;
        EXPECT_EQ(buffer.rgb8() != nullptr, c.rgb8) << c.format;
        EXPECT_EQ(buffer.yuv422() != nullptr, c.yuv422) << c.format;
        EXPECT_EQ(buffer.yuv420() != nullptr, c.yuv420) << c.format;
        // `rgb()` yields whichever RGB storage exists; its width is the 3 * 36 = 108 pixel grid.
        const SectionBuffer::RgbStorage rgb = buffer.rgb();
        const std::int32_t width = rgb.rgb16 ? rgb.rgb16->width : rgb.rgb8->width;
        EXPECT_EQ(width, 108) << c.format;
    }
    // The constructor throws on formats with no layout, whereas `ensure` only returns empty, as
    // the later test shows.
    for (std::int32_t bad : {6, 7, -1}) {
        try {
            SectionBuffer buffer(frame(bad));
            ADD_FAILURE() << "format " << bad << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unknown screen format");
        }
    }
}

TEST(SectionBuffer, StorageCoversTheLargerOfPixelSizeAndTileGrid)
{
    FrameInfo fi = frame(PixelFormat::Yuv420); // 3 x 2 tiles of 36 x 18
    fi.widthPx = 100;                          // a map smaller than the grid
    fi.heightPx = 50;
    SectionBuffer buffer(fi);
    // Each dimension takes the larger value: width max(100, 108) = 108, height max(50, 36) = 50,
    // and chroma height 50 / 2 = 25.
    EXPECT_EQ(buffer.rgb8()->width, 108);
    EXPECT_EQ(buffer.rgb8()->height, 50);
    EXPECT_EQ(buffer.yuv420()->width, 108);
    EXPECT_EQ(buffer.yuv420()->chromaHeight, 25);
    mark(buffer);
    EXPECT_TRUE(buffer.ensure(fi)); // built at the size ensure wants: nothing to redo
    EXPECT_TRUE(marked(buffer));
}

TEST(SectionBuffer, EnsureKeepsStorageUntilAnyOfTheSevenValuesChanges)
{
    // Each change on its own must force new storage, even where the size it implies is unchanged.
    const std::vector<std::pair<const char*, std::function<void(FrameInfo&)>>> changes = {
        {"tilesWide", [](FrameInfo& f) { f.tilesWide = 4; }},
        {"tilesHigh", [](FrameInfo& f) { f.tilesHigh = 1; }},
        {"widthPx", [](FrameInfo& f) { f.widthPx = 10; }}, // same storage size, other descriptor
        {"heightPx", [](FrameInfo& f) { f.heightPx = 10; }},
        {"format", [](FrameInfo& f) { f.format = PixelFormat::L8; }},
        {"tileType", [](FrameInfo& f) { f.tileType = 8; }}, // also 36 x 18
        {"colourSpace", [](FrameInfo& f) { f.colourSpace = 1; }},
    };
    for (const auto& [name, change] : changes) {
        const FrameInfo fi = frame(PixelFormat::Rgb8);
        SectionBuffer buffer(fi);
        mark(buffer);
        const SectionBuffer::RgbStorage kept = buffer.ensure(fi);
        EXPECT_EQ(kept.rgb8, buffer.rgb8());
        EXPECT_TRUE(marked(buffer)) << name;

        FrameInfo next = fi;
        change(next);
        // The changed descriptor must give nonempty storage, without the marker, and be recorded
        // as the buffer's descriptor.
        const SectionBuffer::RgbStorage fresh = buffer.ensure(next);
        ASSERT_TRUE(fresh) << name;
        EXPECT_FALSE(marked(buffer)) << name;
        EXPECT_EQ(buffer.frameInfo(), next) << name;
    }
}

TEST(SectionBuffer, EnsureReallocatesStorageOfTheWrongSize)
{
    const FrameInfo fi = frame(PixelFormat::Rgb16);
    SectionBuffer buffer(fi);
    // Leaves the descriptor equal but makes the storage 35 rows high, so `ensure` has to compare
    // the storage size as well as the descriptor.
    buffer.rgb16()->height -= 1; // same descriptor, storage one row short
    mark(buffer);
    const SectionBuffer::RgbStorage rgb = buffer.ensure(fi);
    ASSERT_TRUE(rgb.rgb16);
    EXPECT_EQ(rgb.rgb16->height, 36);
    EXPECT_FALSE(marked(buffer));
}

TEST(SectionBuffer, FormatsWithoutLayoutLeaveNoStorage)
{
    SectionBuffer buffer(frame(PixelFormat::Yuv422));
    for (std::int32_t format : {6, 9, -2}) {
        const FrameInfo fi = frame(format);
        // Formats without a layout return empty storage, record the descriptor and drop the old
        // YUV plane, without throwing.
        EXPECT_FALSE(buffer.ensure(fi)) << format;
        EXPECT_EQ(buffer.frameInfo(), fi);
        EXPECT_FALSE(buffer.yuv422() || buffer.yuv420()) << format;
        EXPECT_FALSE(buffer.ensure(fi)) << format; // again: still nothing, no error
    }
    // A valid format restores storage; after `release` the buffer holds nothing.
    EXPECT_TRUE(buffer.ensure(frame(PixelFormat::Rgb8)).rgb8);
    buffer.release();
    EXPECT_FALSE(buffer.rgb());
    // An unknown tile type still throws, since it fails the tile table lookup.
    EXPECT_THROW(buffer.ensure(frame(PixelFormat::Rgb8, TileType::Count)), std::out_of_range);
}

TEST(YuvConverter, ColoursConvertWithFullRangeBt709)
{
    struct Case {
        const char* name;
        Rgb colour;
        std::uint8_t y, cb, cr;
    };
    const Case cases[] = {
        {"white", {255, 255, 255}, 255, 128, 128}, {"black", {0, 0, 0}, 0, 128, 128},
        {"red", {255, 0, 0}, 54, 99, 255},         {"green", {0, 255, 0}, 182, 30, 12},
        {"blue", {0, 0, 255}, 18, 255, 116},
    };
    for (const Case& c : cases) {
        Rgb8Image source(4, 2);
        fill(source, c.colour);
        Yuv422Image yuv422(4, 2);
        YuvConverter::convert422(source, yuv422);
        // In a 4 x 2 image, word 4 is the first pixel of row 1. Luma is the low byte; an even
        // pixel carries Cb in the high byte and the following odd pixel carries Cr.
        EXPECT_EQ(yuv422.pixels[4], c.y | c.cb << 8) << c.name;
        EXPECT_EQ(yuv422.pixels[5], c.y | c.cr << 8) << c.name;

        Yuv420Image yuv420(4, 2);
        YuvConverter::convert420(source, yuv420);
        // The last luma byte; the chroma word for the second 2 x 2 block packs Cb low and Cr high.
        EXPECT_EQ(yuv420.luma[7], c.y) << c.name;
        EXPECT_EQ(yuv420.chroma[1], c.cb | c.cr << 8) << c.name;
    }
}

TEST(YuvConverter, PairsAndBlocksShareTheirChroma)
{
    // Fresh images are zeroed, so only the two red pixels in column 0 differ from black.
    Rgb8Image source(3, 3); // odd in both directions
    setPixel(source, 0, 0, {255, 0, 0});
    setPixel(source, 0, 1, {255, 0, 0});

    Yuv422Image yuv422(3, 3);
    std::fill(yuv422.pixels.begin(), yuv422.pixels.end(), 0xABCD);
    YuvConverter::convert422(source, yuv422);
    // Red and black share a pair's chroma, pulled halfway toward neutral 128.
    EXPECT_EQ(yuv422.pixels[0], 54 | 113 << 8); // red with black: half the chroma
    EXPECT_EQ(yuv422.pixels[1], 0 | 192 << 8);
    EXPECT_EQ(yuv422.pixels[2], 0xABCD); // the odd last column is left alone
    EXPECT_EQ(yuv422.pixels[3], 54 | 113 << 8);
    // Word 8 is the odd last column of row 2 and is also untouched.
    EXPECT_EQ(yuv422.pixels[8], 0xABCD);

    Yuv420Image yuv420(3, 3);
    std::fill(yuv420.luma.begin(), yuv420.luma.end(), 0xEE);
    YuvConverter::convert420(source, yuv420);
    // The 4:2:0 path writes only the whole 2 x 2 block; the odd last column and the odd last row
    // keep 0xEE.
    EXPECT_THAT(yuv420.luma, ::testing::ElementsAre(54, 0, 0xEE, 54, 0, 0xEE, 0xEE, 0xEE, 0xEE));
    ASSERT_EQ(yuv420.chroma.size(), 1u);
    EXPECT_EQ(yuv420.chroma[0], 113 | 192 << 8); // two red of four
}

TEST(YuvConverter, NeverWritesBeyondASmallerDestination)
{
    Rgb8Image source(8, 6);
    fill(source, {255, 255, 255});
    Yuv422Image yuv422(4, 2);
    // A larger source must be cut to the destination's size, so every written word is white and
    // nothing lands outside.
    YuvConverter::convert422(source, yuv422);
    EXPECT_THAT(yuv422.pixels, ::testing::Each(::testing::AnyOf(255 | 128 << 8)));
    Yuv420Image yuv420(4, 2);
    YuvConverter::convert420(source, yuv420);
    EXPECT_THAT(yuv420.luma, ::testing::Each(255));
    EXPECT_THAT(yuv420.chroma, ::testing::Each(128 | 128 << 8));
}

TEST(PacketSet, PrepareFillsFiveRingsOfVideoHeaders)
{
    Wall wall;
    ScreenSection& s = *wall.section;
    // The section is a 3 x 2 grid, so with only 4 tiles listed the grid's 6 tiles decide the slot
    // count: 6 * 8 = 48.
    s.tileType = 11; // 64 x 32; Rgb8 8 packets, Rgb16 11
    s.width = 3;
    s.height = 2;
    wall.addTiles(4);

    PacketSet set;
    prepareIn(set, s, PixelFormat::Rgb8);
    EXPECT_EQ(set.frameInfo, frameIn(s, PixelFormat::Rgb8));
    ASSERT_EQ(set.slotCount(), 6u * 8u);
    EXPECT_EQ(set.slotSize(), VideoPacket::kSize);
    for (std::size_t b = 0; b < PacketSet::kRingSize; ++b) {
        for (std::size_t i = 0; i < set.slotCount(); ++i) {
            const std::uint8_t* p = set.slot(b, i);
            ASSERT_NE(p, nullptr);
            // Every slot in every ring gets the same fixed header fields, with the format and tile
            // size filled in per section.
            ASSERT_EQ(wire::getU32(p, 0), 0x0002BEEFu);
            ASSERT_EQ(wire::getU32(p, 4), 1u);
            ASSERT_EQ(wire::getU16(p, 8), 0xFFFF);
            ASSERT_EQ(wire::getU16(p, VideoPacket::kFormat), PixelFormat::Rgb8);
            ASSERT_EQ(p[VideoPacket::kTileWidth], 64);
            ASSERT_EQ(p[VideoPacket::kTileHeight], 32);
            ASSERT_EQ(wire::getU16(p, VideoPacket::kPixelCount), 0); // not built yet
        }
    }
    // An out-of-range ring or slot index returns null instead of a pointer past the storage.
    EXPECT_EQ(set.slot(PacketSet::kRingSize, 0), nullptr);
    EXPECT_EQ(set.slot(0, set.slotCount()), nullptr);

    // More tiles on the cable than the grid holds: slots for every tile.
    wall.addTiles(4);
    // Puts a value in an old slot to prove that preparing again rebuilds the slots rather than
    // reusing them.
    set.slot(2, 0)[VideoPacket::kPixelCount] = 7;
    prepareIn(set, s, PixelFormat::Rgb16);
    EXPECT_EQ(set.frameInfo.format, PixelFormat::Rgb16);
    // With 8 tiles listed, more than the grid's 6, each tile gets slots: 8 * 11 = 88.
    ASSERT_EQ(set.slotCount(), 8u * 11u);
    for (std::size_t b = 0; b < PacketSet::kRingSize; ++b) {
        EXPECT_EQ(wire::getU16(set.slot(b, set.slotCount() - 1), VideoPacket::kFormat), PixelFormat::Rgb16);
        EXPECT_EQ(set.slot(b, 0)[VideoPacket::kPixelCount], 0); // old packets do not survive
    }

    // Custom wiring counts map positions.
    s.wiring = Wiring::Custom;
    s.sectionMap.positions.resize(12);
    prepareIn(set, s, PixelFormat::Rgb8);
    // Custom wiring sizes by map positions instead: 12 * 8 = 96.
    EXPECT_EQ(set.slotCount(), 12u * 8u);

    prepareIn(set, s, 7); // no packets in an unknown format
    EXPECT_EQ(set.slotCount(), 0u);
    EXPECT_EQ(set.slot(0, 0), nullptr);

    s.tileType = TileType::Count;
    EXPECT_THROW(prepareIn(set, s, PixelFormat::Rgb8), std::out_of_range);
}

TEST(PacketSet, SlotsHoldTheLargestPacketOfEveryBuiltInTile)
{
    // Each built-in tile type with each concrete format, on a 2 x 1 grid, so the set holds two
    // tiles' packets.
    for (std::int32_t type = 0; type < TileType::FirstCustom; ++type) {
        for (std::int32_t format = 0; format < PixelFormat::Concrete; ++format) {
            PacketSet set;
            set.prepare(frame(format, type, 2, 1), 0);
            const std::uint32_t packets = packetsPerTile(type, format);
            ASSERT_EQ(set.slotCount(), 2 * packets) << type << "/" << format;
            for (std::uint32_t k = 0; k < packets; ++k) {
                // The slot size must fit the header, the packet's pixel bytes and the copy slack
                // for every packet index k, not only the first.
                EXPECT_LE(VideoPacket::kPixels + videoPixelBytes(type, format, k) + VideoPacket::kCopySlack,
                          set.slotSize())
                    << type << "/" << format;
            }
        }
    }
    // 48 x 48 tiles in 4:2:0 come in two packets of 24 luma and 12 chroma rows: 1728 bytes.
    EXPECT_EQ(videoPixelBytes(13, PixelFormat::Yuv420, 0), 1728u);
    PacketSet set;
    set.prepare(frame(PixelFormat::Yuv420, 13), 0);
    EXPECT_GE(set.slotSize(), VideoPacket::kPixels + 1728u);
    // Slots are laid out back to back, so neighbouring slots are exactly one slot size apart.
    EXPECT_EQ(set.slot(4, 11) - set.slot(4, 10), static_cast<std::ptrdiff_t>(set.slotSize()));
}

TEST(PacketSet, PacketsTooLongForADatagramLeaveTheSetEmpty)
{
    QTemporaryDir dir;
    // Writes a one-entry JSON array into a temporary tiles file and loads it as the custom tile
    // table.
    const auto load = [&](const std::string& entry) {
        const std::string path = dir.filePath("tiles.def").toStdString();
        std::ofstream(path, std::ios::binary) << "[" << entry << "]";
        return loadTileDefs(path);
    };
    // One Rgb16 packet for a 255 x 255 tile: 390150 bytes.
    ASSERT_TRUE(load(R"({"width": 255, "height": 255, "packets_per_tile_Rgb16": 1, "packets_per_tile_Rgb8": 16,
        "packets_per_tile_L": 255, "packets_per_tile_L8": 255, "packets_per_tile_422": 255, "packets_per_tile_420": 255})"));
    // The first custom type is the entry just loaded.
    const std::int32_t type = TileType::FirstCustom;

    PacketSet set;
    // A single 255 * 255 * 6 = 390150-byte packet cannot fit in a datagram, so the set stays
    // empty.
    set.prepare(frame(PixelFormat::Rgb16, type), 0);
    EXPECT_EQ(set.slotCount(), 0u);
    EXPECT_EQ(set.slot(0, 0), nullptr);
    set.prepare(frame(PixelFormat::Rgb8, type), 0); // 16 rows of 765 bytes: one long datagram
    // The 3 x 2 default grid times 16 packets per tile gives 96 slots.
    EXPECT_EQ(set.slotCount(), 6u * 16u);
    EXPECT_GE(set.slotSize(), VideoPacket::kPixels + 16u * 765u);

    // The default custom row, for the rest of the run.
    ASSERT_TRUE(load(R"({"width": 48, "height": 48, "packets_per_tile_Rgb16": 12, "packets_per_tile_Rgb8": 6,
        "packets_per_tile_L": 4, "packets_per_tile_L8": 2, "packets_per_tile_422": 4, "packets_per_tile_420": 2,
        "supports_rgb16": true, "supports_srgb": true, "supports_L": true, "supports_L8": true,
        "supports_422": true, "supports_420": false, "preferred_format": 1, "display_name": "CUSTOM1"})"));
}
