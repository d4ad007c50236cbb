// Tile hashes: the kernels on tiles of known content, the kernel choice, and the live hashing of
// sections from the packet builders' pictures against the image hashing of the same pictures.
#include "engine/pixels/yuv.h"
#include "engine/realtime/packet_builders.h"
#include "engine/wall/pattern_renderer.h"
#include "proof/frame_hash.h"
#include "proof/frame_proof_record.h"
#include "proof/proof_manager.h"
#include "tests/support/section_rig.h"
#include "tests/support/temp_data_root.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

using namespace tavrel;
using namespace tavrel::test;

namespace {

using Pixel = std::array<std::uint16_t, 3>;

// One tile for a kernel to hash: its layout, its square side, a function giving each pixel, and
// what the kernel must give back (the hash, the count of pixels in each of the four luma buckets,
// and the summed luma).
struct KernelCase {
    const char* name;
    PixelLayout layout;
    int side;
    std::function<Pixel(int x, int y)> pixel; // Luma layout: (Y, second byte, unused)
    std::uint64_t hash;
    std::array<std::int32_t, 4> buckets; // in units of a pixel
    std::uint64_t lumaSum;
};

Pixel grey(std::uint16_t v)
{
    return {v, v, v};
}

// A tile in its layout inside a wider buffer whose padding is bright, so a kernel that read past
// its tile would show it.
std::uint64_t runKernel(const KernelCase& c, LumaStats& stats)
{
    // Bytes per pixel: 3 for Rgb8, 6 for Rgb16 (three 16-bit channels), otherwise 2 for the Luma
    // layout (Y, then the second byte).
    const std::size_t bpp = c.layout == PixelLayout::Rgb8 ? 3 : c.layout == PixelLayout::Rgb16 ? 6 : 2;
    // Each row gets 7 pixels of padding after the tile, e.g. side 40 in Rgb8 gives (40 + 7) * 3 =
    // 141 bytes a row, of which only 120 hold the tile.
    const std::size_t stride = (static_cast<std::size_t>(c.side) + 7) * bpp;
    // One row more than the tile and every byte 0xFF, so the padding to the right and below stays
    // bright after the tile is written.
    std::vector<std::uint8_t> buffer(stride * static_cast<std::size_t>(c.side + 1), 0xFF);
    for (int y = 0; y < c.side; ++y) {
        for (int x = 0; x < c.side; ++x) {
            std::uint8_t* p = buffer.data() + y * stride + x * bpp;
            const Pixel v = c.pixel(x, y);
            if (c.layout == PixelLayout::Rgb16) {
                for (int k = 0; k < 3; ++k) {
                    // Little-endian: low byte first, then the high byte of each channel.
                    p[2 * k] = static_cast<std::uint8_t>(v[k]);
                    p[2 * k + 1] = static_cast<std::uint8_t>(v[k] >> 8);
                }
            } else {
                // For Luma bpp is 2, so only the Y and the second byte are written and the third
                // element of the pixel is ignored.
                for (std::size_t k = 0; k < bpp; ++k)
                    p[k] = static_cast<std::uint8_t>(v[k]);
            }
        }
    }
    // Asks for the kernel as the image caller (last argument false), which is why the 72-pixel
    // "half white" case below finds one.
    const TileKernel kernel = tileKernel(c.layout, c.side, c.side, false);
    EXPECT_NE(kernel, nullptr) << c.name;
    // A missing kernel has already failed the expectation; returning 0 lets the remaining checks
    // of the case still run.
    return kernel ? kernel(buffer.data(), stride, stats) : 0;
}

TEST(TileKernels, KnownTiles)
{
    // Builds a pixel function that is black left of x = 20 and the given white from there on, i.e.
    // the right half of a 40-pixel tile.
    const auto halfWhite = [](std::uint16_t white) { return [white](int x, int) { return grey(x >= 20 ? white : 0); }; };
    // The luma cases pin the bucket edges: 63 falls in the lowest bucket, 64 in the second, 128
    // and 191 in the third, 192 in the top one. In "top-left block" 64 of 4096 pixels are white,
    // so 4096 - 64 = 4032 fall in the lowest bucket and the luma sum is 255 * 64.
    std::vector<KernelCase> cases = {
        {"flat grey", PixelLayout::Rgb8, 40, [](int, int) { return grey(128); }, 0, {0, 0, 1600, 0}, 128u * 1600},
        {"top half white", PixelLayout::Rgb8, 40, [](int, int y) { return grey(y < 20 ? 255 : 0); },
         0xFFFFFFFF00000000ull, {800, 0, 0, 800}, 255u * 800},
        {"top-left block", PixelLayout::Rgb8, 64, [](int x, int y) { return grey(x < 8 && y < 8 ? 255 : 0); },
         0x8000000000000000ull, {4096 - 64, 0, 0, 64}, 255u * 64},
        {"luma 63", PixelLayout::Rgb8, 40, [](int, int) { return grey(63); }, 0, {1600, 0, 0, 0}, 63u * 1600},
        {"luma 64", PixelLayout::Rgb8, 40, [](int, int) { return grey(64); }, 0, {0, 1600, 0, 0}, 64u * 1600},
        {"luma 191", PixelLayout::Rgb8, 40, [](int, int) { return grey(191); }, 0, {0, 0, 1600, 0}, 191u * 1600},
        {"luma 192", PixelLayout::Rgb8, 40, [](int, int) { return grey(192); }, 0, {0, 0, 0, 1600}, 192u * 1600},
        {"red", PixelLayout::Rgb8, 40, [](int, int) { return Pixel{255, 0, 0}; }, 0, {1600, 0, 0, 0}, 54u * 1600},
        {"green", PixelLayout::Rgb8, 40, [](int, int) { return Pixel{0, 255, 0}; }, 0, {0, 0, 1600, 0}, 182u * 1600},
        {"blue", PixelLayout::Rgb8, 40, [](int, int) { return Pixel{0, 0, 255}; }, 0, {1600, 0, 0, 0}, 18u * 1600},
        // 16-bit white weighs more than 2^31: its luma wraps to -1, counted in the lowest bucket.
        {"Rgb16 half white", PixelLayout::Rgb16, 40, halfWhite(0xFFFF), 0x0F0F0F0F0F0F0F0Full, {1600, 0, 0, 0},
         0ull - 800},
        {"Rgb16 grey", PixelLayout::Rgb16, 40, [](int, int) { return grey(0x3FFF); }, 0, {0, 0, 0, 1600},
         16383u * 1600},
        // The second byte of a 4:2:2 pixel is chroma and never counts.
        {"Yuv422 half bright", PixelLayout::Luma, 40,
         [](int x, int y) { return Pixel{static_cast<std::uint16_t>(x >= 20 ? 200 : 0),
                                         static_cast<std::uint16_t>((x * 37 + y * 11) & 0xFF), 0}; },
         0x0F0F0F0F0F0F0F0Full, {800, 0, 0, 800}, 200u * 800},
    };
    // The same half-white picture at every side the kernels are chosen for; side 72 gives n =
    // 5184, so 2592 pixels in each outer bucket and a luma sum of 255 * 2592, with the same hash
    // at every size.
    for (int side : {40, 48, 64, 72, 128}) {
        const std::int32_t n = side * side;
        cases.push_back({"half white", PixelLayout::Rgb8, side,
                         [side](int x, int) { return grey(x >= side / 2 ? 255 : 0); }, 0x0F0F0F0F0F0F0F0Full,
                         {n / 2, 0, 0, n / 2}, 255u * static_cast<std::uint64_t>(n / 2)});
    }
    for (const KernelCase& c : cases) {
        LumaStats stats;
        // Stats start non-zero so the checks below, which add 5 and 1, prove the kernel
        // accumulates rather than overwrites.
        stats.lumaSum = 5; // the kernel adds to what is there
        stats.buckets = {1, 1, 1, 1};
        EXPECT_EQ(runKernel(c, stats), c.hash) << c.name << " side " << c.side;
        EXPECT_EQ(stats.lumaSum, c.lumaSum + 5) << c.name << " side " << c.side;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(stats.buckets[i], c.buckets[i] + 1) << c.name << " side " << c.side << " bucket " << i;
    }
}

TEST(TileKernels, ChoiceBySizeLayoutAndCaller)
{
    // One request to tileKernel and whether a kernel must come back; live tells the live caller
    // from the image caller.
    struct Case {
        PixelLayout layout;
        int width, height;
        bool live;
        bool found;
    };
    // The live caller gets kernels only for square 40, 48, 64 and 128 tiles; 72 x 72 only for the
    // image caller in Rgb8 and Luma, not Rgb16; 36 x 36, 64 x 32 and 0 x 0 never.
    const Case cases[] = {
        {PixelLayout::Rgb8, 40, 40, true, true},    {PixelLayout::Rgb8, 48, 48, true, true},
        {PixelLayout::Rgb8, 64, 64, true, true},    {PixelLayout::Rgb8, 128, 128, true, true},
        {PixelLayout::Rgb8, 36, 36, true, false},   {PixelLayout::Rgb8, 36, 36, false, false},
        {PixelLayout::Rgb8, 64, 32, true, false},   {PixelLayout::Rgb8, 64, 32, false, false},
        {PixelLayout::Rgb8, 72, 72, true, false},   {PixelLayout::Rgb8, 72, 72, false, true},
        {PixelLayout::Luma, 72, 72, false, true},   {PixelLayout::Luma, 72, 72, true, false},
        {PixelLayout::Rgb16, 72, 72, false, false}, {PixelLayout::Rgb16, 128, 128, true, true},
        {PixelLayout::Luma, 48, 48, true, true},    {PixelLayout::Rgb8, 0, 0, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tileKernel(c.layout, c.width, c.height, c.live) != nullptr, c.found)
            << static_cast<int>(c.layout) << " " << c.width << "x" << c.height << (c.live ? " live" : " image");
}

// One section on an engine's slots, built frame by frame through the parallel build with the
// proof manager as the feed.
struct LiveRig {
    // Members are built in declaration order: root before the manager that uses its path, and rig
    // before the sections vector that copies rig.section.
    TempDataRoot root;
    ProofManager manager{root.path() + "/proof", 11};
    SectionRig rig;
    Engine engine;
    std::vector<std::shared_ptr<ScreenSection>> sections{rig.section};

    // Turns proof on in the manager, then builds the slots and packet sets for the single section,
    // which frame() needs before its first build.
    LiveRig(std::int32_t tileType, std::int32_t columns, std::int32_t rows, std::int32_t format)
        : rig(tileType, columns, rows, format)
    {
        manager.useProof = true;
        engine.buildSectionSlots(sections);
        engine.resetPacketSets(sections);
    }

    // The rig has one section, so slot 0 is its only slot.
    SectionSlot& slot() { return *engine.sectionSlots.at(0); }

    // Draws the next picture into the write buffer, hands it over and builds the frame.
    void frame(const std::function<void(SectionBuffer&)>& draw)
    {
        // Sizes the write buffer for the section's frame before drawing, so the draw callback can
        // write the whole picture.
        slot().write.ensure(rig.section->frameInfo());
        draw(slot().write);
        // Publishing then taking hands the drawn buffer over as the in-use picture, which the
        // build hashes and the first hashing test reads back through slot().inUse.
        Engine::publishSection(slot());
        Engine::takeSection(slot());
        // The build runs with the manager as its proof feed, filling rig.section->proof; advancing
        // the packet index readies the next frame.
        engine.beginPacketBuild(sections);
        buildSectionsParallel(sections, engine, &manager);
        engine.advancePacketIndex();
    }
    void paintedFrame(unsigned seed)
    {
        // The same seed draws the same picture, which the unchanged checks rely on.
        frame([seed](SectionBuffer& b) { paint(b, seed); });
    }
};

// XOR of every tile hash, 0 for an empty map; the live section hash must equal it.
std::uint64_t xorOf(const std::map<TileKey, std::uint64_t>& hashes)
{
    std::uint64_t h = 0;
    for (const auto& entry : hashes)
        h ^= entry.second;
    return h;
}

// What a picture file of the in-use picture gives: the same keys, hashes and luma as live.
TEST(LiveSectionHashing, MatchesTheImageHashingOfTheSamePicture)
{
    // Both formats that have a live kernel are compared with their own image hashing path.
    for (std::int32_t format : {PixelFormat::Rgb8, PixelFormat::Yuv422}) {
        LiveRig live(10, 3, 2, format);
        // Tile keys carry the screen position, so the first key becomes {40, 0, 0} instead of {0,
        // 0, 0}.
        live.rig.section->sectionMap.offsetX = 40; // the section sits one tile in on its screen
        live.paintedFrame(7);
        const SectionProofState& proof = live.rig.section->proof;
        // 3 columns by 2 rows of tile type 10 give 6 tiles.
        ASSERT_EQ(proof.lastTileHashes.size(), 6u) << format;

        // The screen's picture: the section's in-use picture one tile from the left.
        const Rgb8Image& shown = *live.slot().inUse.rgb8();
        // The screen is 40 pixels wider and the section's picture is copied 40 * 3 bytes into each
        // row, matching offsetX.
        Rgb8Image screen(shown.width + 40, shown.height);
        for (std::int32_t y = 0; y < shown.height; ++y)
            std::copy(shown.row(y), shown.row(y) + shown.width * 3, screen.row(y) + 40 * 3);
        FrameProofRecord record;
        // Rgb8 is hashed from the packed RGB screen; Yuv422 is first converted and then hashed
        // directly, the way its live kernel sees it.
        if (format == PixelFormat::Rgb8) {
            FrameHasher::hashSectionImage(*live.rig.section, PackedImage{screen.pixels, screen.width, screen.height},
                                          record, record.luma);
        } else {
            Yuv422Image yuv(screen.width, screen.height);
            YuvConverter::convert422(screen, yuv);
            FrameHasher::hashSectionImageDirect(*live.rig.section, packYuvImage(yuv), record, record.luma);
        }
        std::map<TileKey, std::uint64_t> fromImage;
        for (const auto& [key, tile] : record.tiles)
            fromImage[key] = static_cast<std::uint64_t>(tile.computed);
        EXPECT_EQ(fromImage, proof.lastTileHashes) << format;
        EXPECT_EQ(fromImage.begin()->first, (TileKey{40, 0, 0})) << format;
        EXPECT_EQ(record.luma.lumaSum, proof.counters.lumaSum) << format;
        EXPECT_EQ(record.luma.buckets, proof.counters.buckets) << format;
        EXPECT_EQ(proof.hash, xorOf(proof.lastTileHashes)) << format;
        EXPECT_NE(proof.hash, 0u) << format;
        EXPECT_FALSE(proof.unchanged) << "tiles seen the first time count as changed";

        // The same seed again leaves every tile as before; a new seed changes them.
        live.paintedFrame(7);
        EXPECT_TRUE(proof.unchanged) << format;
        live.paintedFrame(8);
        EXPECT_FALSE(proof.unchanged) << format;
    }
}

TEST(LiveSectionHashing, SamePictureOnEveryTileOfAnEvenCountXorsToZero)
{
    LiveRig live(10, 2, 2, PixelFormat::Rgb8);
    // The pattern repeats every 40 pixels across and down, so each 40 x 40 tile holds the same
    // picture and each hash, though non-zero, cancels its twin in the XOR.
    live.frame([](SectionBuffer& b) {
        Rgb8Image& p = *b.rgb8();
        for (std::int32_t y = 0; y < p.height; ++y)
            for (std::int32_t x = 0; x < p.width; ++x)
                for (int c = 0; c < 3; ++c)
                    p.row(y)[x * 3 + c] = static_cast<std::uint8_t>((x % 40) * 6 + (y % 40));
    });
    const SectionProofState& proof = live.rig.section->proof;
    ASSERT_EQ(proof.lastTileHashes.size(), 4u);
    EXPECT_NE(proof.lastTileHashes.begin()->second, 0u);
    EXPECT_EQ(proof.hash, 0u);
}

TEST(LiveSectionHashing, MovingPatternChangesEveryFrameAStillOneOnlyAtFirst)
{
    // With motion the picture differs every frame; with motion 0 only the first frame counts as
    // changed.
    for (const std::int32_t motion : {100, 0}) {
        LiveRig live(10, 2, 2, PixelFormat::Rgb8);
        PatternRenderer renderer;
        renderer.motion = motion;
        renderer.angle = 20;
        const FrameInfo fi = live.rig.section->frameInfo();
        std::vector<bool> unchanged;
        for (int frame = 0; frame < 30; ++frame) {
            // One 60th of a second per frame.
            renderer.advance(1.0 / 60.0, 0);
            live.frame([&](SectionBuffer& b) { renderer.render(11, *live.rig.section, fi, b, {255, 255, 255}, 0.0f); });
            unchanged.push_back(live.rig.section->proof.unchanged);
        }
        EXPECT_FALSE(unchanged.front()) << motion;
        for (std::size_t i = 1; i < unchanged.size(); ++i)
            EXPECT_EQ(unchanged[i], motion == 0) << "motion " << motion << " frame " << i;
    }
}

TEST(LiveSectionHashing, SectionsWithoutAKernelFormatOrProofFlagAreNotHashed)
{
    struct Case {
        const char* name;
        std::int32_t tileType;
        std::int32_t format;
        bool proof;
    };
    // 64 x 32 and 72 x 72 tiles have no live kernel, L, L8 and Yuv420 have no hashed format, and
    // the last case has proof switched off.
    const Case cases[] = {
        {"64 x 32 tiles", 11, PixelFormat::Rgb8, true},  {"72 x 72 tiles", 16, PixelFormat::Rgb8, true},
        {"L", 10, PixelFormat::L, true},                 {"L8", 10, PixelFormat::L8, true},
        {"Yuv420", 10, PixelFormat::Yuv420, true},       {"proof flag off", 10, PixelFormat::Rgb8, false},
    };
    for (const Case& c : cases) {
        LiveRig live(c.tileType, 2, 1, c.format);
        live.rig.section->generateProofs = c.proof;
        // Two different pictures: a hashed section would show a hash, luma and a change; these
        // must show none.
        for (unsigned seed : {1u, 2u}) {
            live.paintedFrame(seed);
            const SectionProofState& proof = live.rig.section->proof;
            EXPECT_EQ(proof.hash, 0u) << c.name;
            EXPECT_TRUE(proof.unchanged) << c.name;
            EXPECT_TRUE(proof.lastTileHashes.empty()) << c.name;
            EXPECT_EQ(proof.counters.lumaSum, 0u) << c.name;
        }
    }
}

TEST(LiveSectionHashing, TileTypeOutsideTheTableIsNotHashedAndNothingThrows)
{
    LiveRig live(10, 2, 1, PixelFormat::Rgb8);
    live.paintedFrame(3);
    ASSERT_NE(live.rig.section->proof.picture.pixels, nullptr);
    // After a hashed frame the tile type is set outside the table and unchanged reset to false, so
    // the checks below show hashSection clears the hash and sets unchanged back itself.
    live.rig.section->tileType = 99;
    live.rig.section->proof.unchanged = false;
    EXPECT_NO_THROW(live.manager.hashSection(*live.rig.section));
    EXPECT_EQ(live.rig.section->proof.hash, 0u);
    EXPECT_TRUE(live.rig.section->proof.unchanged);
}

TEST(LiveSectionHashing, ATileOutsideThePictureItsBuildUsedIsSkippedNotReadPastItsEnd)
{
    LiveRig live(10, 2, 1, PixelFormat::Rgb8); // two 40 x 40 tiles side by side
    // The build's picture holds only the first tile: a grey ramp from left to right.
    std::vector<std::uint8_t> pixels(40 * 40 * 3);
    // i / 3 % 40 is the pixel's x, so each row rises from 0 to 234 in steps of 6.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i / 3 % 40) * 6);
    live.rig.section->proof.picture = ProofPicture{pixels.data(), 40, 40, 3};
    live.manager.hashSection(*live.rig.section);
    const SectionProofState& proof = live.rig.section->proof;
    // Only the first tile is hashed, and as the only tile its hash is the section hash, the same
    // value the half-white tiles gave in KnownTiles.
    ASSERT_EQ(proof.lastTileHashes.size(), 1u);
    EXPECT_EQ(proof.lastTileHashes.begin()->first, (TileKey{0, 0, 0}));
    EXPECT_EQ(proof.hash, 0x0F0F0F0F0F0F0F0Full);
}

TEST(ImageHashing, SkipsTilesOutsideTheImageAndHashes72PixelTiles)
{
    SectionRig rig(16, 2, 1, PixelFormat::Rgb8); // 72 x 72 tiles
    // 144 pixels hold both 72-pixel tiles, 143 only the first, and 71 none.
    for (const auto& [width, tiles] : {std::pair<std::int32_t, std::size_t>{144, 2}, {143, 1}, {71, 0}}) {
        PackedImage image;
        image.width = width;
        image.height = 72;
        image.pixels.resize(static_cast<std::size_t>(width) * 72 * 3);
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<std::uint8_t>(i * 7 / 5);
        FrameProofRecord record;
        FrameHasher::hashSectionImage(*rig.section, image, record, record.luma);
        EXPECT_EQ(record.tiles.size(), tiles) << width;
        for (const auto& [key, tile] : record.tiles) {
            // Tiles from image hashing carry no reported value (-1) and no live tile.
            EXPECT_EQ(tile.reported, -1);
            EXPECT_EQ(tile.tile, nullptr);
        }
    }
}

} // namespace
