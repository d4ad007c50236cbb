// Desktop capture against a private Xvfb server: what is drawn on the root window must arrive
// at the right place in the captured picture and in the section buffers.
#include "engine/pixels/frame_info.h"
#include "engine/pixels/section_buffer.h"
#include "engine/realtime/engine.h"
#include "engine/sources/desktop_capture.h"
#include "engine/sources/screen_input.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tests/engine/allocation_counter.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/xvfb_server.h"
#include "tiles/tile_def.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <climits>

using namespace tavrel;
using tavrel::test::HubRecorder;
using tavrel::test::XvfbServer;
using ::testing::Contains;
using ::testing::Not;

namespace {

// The macro is a bare if statement, so write it as a statement of its own and never as the body of
// an unbraced if that has an else; it skips the test and reports the server's failure text when no
// private X server could be started.
#define REQUIRE_XVFB(server)                                                                                           \
    if (!(server).running())                                                                                           \
    GTEST_SKIP() << "no X server for the test: " << (server).failure()

// The desktop size of every private server here; wholeDesktop and the pitch check (320 x 4 = 1280
// bytes a row) both depend on it.
constexpr int kWidth = 320;
constexpr int kHeight = 200;

// Blue, green, red of the captured pixel (x, y); {-1, -1, -1} outside the picture.
std::array<int, 3> pixelAt(const DuplicationCapture::Picture& p, int x, int y)
{
    // A point outside the picture returns a value no colour can equal, so a wrong expectation
    // fails the check instead of reading memory outside the buffer; for example, (320, 0) is
    // outside because x must stay below the width.
    if (x < 0 || y < 0 || x >= p.width || y >= p.height)
        return {-1, -1, -1};
    // pitchBytes is negative for the bottom-up GDI picture, so y is widened to a signed ptrdiff_t
    // before the multiply; with base at row 0, a negative pitch then steps upward in memory row by
    // row.
    const std::uint8_t* px = p.base + static_cast<std::ptrdiff_t>(y) * p.pitchBytes + x * 4;
    // Each captured pixel takes 4 bytes, stored blue first; the fourth byte is never read.
    return {px[0], px[1], px[2]};
}

// These arrays use the blue, green, red order that pixelAt returns, so a fill of 0xFF0000 on the
// server shows up as {0, 0, 255}.
const std::array<int, 3> kRed{0, 0, 255};
const std::array<int, 3> kBlack{0, 0, 0};

// With a default ScreenInput there is no offset and no stretch, so the region asked for is the
// whole 320 x 200 desktop.
ScrapeRegion wholeDesktop(const ScreenInput& input = ScreenInput())
{
    return scrapeRegionFor(input, PixelRect{0, 0, kWidth, kHeight});
}

// One frame: scrape, then the reader takes it.
DuplicationCapture::Picture grabFrame(DuplicationCapture& capture)
{
    // scrape only produces the frame, and releaseFrame is what hands it to readers; before that,
    // currentPicture has nothing to return. EXPECT is used instead of ASSERT because ASSERT cannot
    // be used in a function that returns a value.
    capture.scrape();
    capture.releaseFrame();
    DuplicationCapture::Picture picture;
    EXPECT_TRUE(capture.currentPicture(picture));
    return picture;
}

// Every buffer in this file uses tile type 3; only the pixel format and the size change from test
// to test.
FrameInfo frame(std::int32_t format, std::int32_t w, std::int32_t h)
{
    FrameInfo fi;
    fi.widthPx = w;
    fi.heightPx = h;
    fi.format = format;
    fi.tileType = 3;
    return fi;
}

// A section reads the desktop at the screen position plus its own offset. For example, Wall(40,
// 20, 5, 5) maps buffer pixel (0, 0) to desktop (45, 25).
struct Wall {
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<ScreenSection> section = std::make_shared<ScreenSection>(screen);
    Wall(int screenX, int screenY, int sectionX, int sectionY)
    {
        screen->x = screenX;
        screen->y = screenY;
        screen->sections.push_back(section);
        section->sectionMap.offsetX = sectionX;
        section->sectionMap.offsetY = sectionY;
        // The gamma table must be built before copyDesktopRegion is called, because every copy
        // takes screen->gammaTable as an argument.
        screen->buildGammaTable();
    }
};

// With every level at 255, the 8-bit copies below give back the captured bytes unchanged, 255 and
// 0, which is what the checks expect.
const ColourBytes kFull{255, 255, 255};

// The parameter is the mode the capture asks for: true asks for duplication, and false asks for
// GDI.
class DesktopCaptureModes : public ::testing::TestWithParam<bool> {};

} // namespace

TEST_P(DesktopCaptureModes, DrawnBlockArrivesAtItsPlace)
{
    XvfbServer server(kWidth, kHeight);
    REQUIRE_XVFB(server);
    const bool duplication = GetParam();
    HubRecorder hub("capture", true);
    DuplicationCapture capture(duplication, server.display());
    capture.requestRegion(wholeDesktop());
    capture.setUp();
    EXPECT_EQ(capture.useDuplication, duplication);
    EXPECT_THAT(hub.logTexts(), Contains(std::string("Screen scrape method: ") +
                                         (duplication ? "Desktop Duplication" : "GDI")));
    // This log text appears when setUp could not make its buffers, as the test without a display
    // shows; here it must not appear.
    EXPECT_THAT(hub.logTexts(), Not(Contains("Checkbuffers failed...")));
    EXPECT_EQ(capture.desktopWidth, kWidth);
    EXPECT_EQ(capture.desktopHeight, kHeight);

    // The block covers x 50..69 and y 30..39, so the checks at x 49, x 70 and y 40 each sit one
    // pixel outside one of its edges.
    ASSERT_TRUE(server.fill(50, 30, 20, 10, 0xFF0000));
    ASSERT_TRUE(server.fill(200, 150, 3, 3, 0x00FF80));
    const DuplicationCapture::Picture picture = grabFrame(capture);
    // Duplication rows run top-down with a positive pitch, and GDI rows run bottom-up with a
    // negative pitch of the same size.
    EXPECT_EQ(picture.pitchBytes, duplication ? kWidth * 4 : -kWidth * 4);
    EXPECT_EQ(pixelAt(picture, 50, 30), kRed);
    EXPECT_EQ(pixelAt(picture, 69, 39), kRed);
    EXPECT_EQ(pixelAt(picture, 49, 30), kBlack);
    EXPECT_EQ(pixelAt(picture, 70, 35), kBlack);
    EXPECT_EQ(pixelAt(picture, 60, 40), kBlack);
    // The fill 0x00FF80 reads back as blue 0x80, green 0xFF and red 0 in the capture's byte order.
    EXPECT_EQ(pixelAt(picture, 201, 151), (std::array<int, 3>{0x80, 0xFF, 0}));
    EXPECT_EQ(pixelAt(picture, 0, 0), kBlack);

    // Into a section buffer: the screen at (40, 20), its section 5 pixels further in.
    Engine engine;
    // The deleter does nothing, so the engine can use the capture on the stack without ever
    // deleting it; the pointer is reset before the capture goes out of scope.
    engine.desktopCapture = std::shared_ptr<DuplicationCapture>(&capture, [](DuplicationCapture*) {});
    Wall wall(40, 20, 5, 5);
    const FrameInfo fi = frame(PixelFormat::Rgb8, 30, 20);
    SectionBuffer buffer(fi);
    // Buffer pixel (x, y) reads desktop (45 + x, 25 + y), so red appears only at buffer x 5..24
    // and y 5..14.
    ASSERT_TRUE(engine.copyDesktopRegion(*wall.section, fi, buffer, wall.screen->gammaTable, kFull));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const int dx = 45 + x;
            const int dy = 25 + y;
            const bool red = dx >= 50 && dx < 70 && dy >= 30 && dy < 40;
            // Rgb8 rows hold 3 bytes a pixel with red first, which is the opposite order to the
            // captured picture.
            const std::uint8_t* px = buffer.rgb8()->row(y) + x * 3;
            ASSERT_EQ(px[0], red ? 255 : 0) << x << "," << y;
            ASSERT_EQ(px[1], 0);
            ASSERT_EQ(px[2], 0);
        }

    // The 16-bit path: with neutral colour settings, the gamma table's output.
    const FrameInfo fi16 = frame(PixelFormat::Rgb16, 30, 20);
    SectionBuffer buffer16(fi16);
    // Each channel gets a different level, so each output shows which level the copy paired with
    // which channel.
    const ColourBytes levels{250, 128, 9};
    ASSERT_TRUE(engine.copyDesktopRegion(*wall.section, fi16, buffer16, wall.screen->gammaTable, levels));
    const GammaTable& table = wall.screen->gammaTable;
    // Buffer pixel (10, 10) maps to desktop (45 + 10, 25 + 10) = (55, 35), which is inside the red
    // block, so red goes through the table with input 255 and the other channels with input 0.
    const std::uint16_t* inside = buffer16.rgb16()->row(10) + 10 * 3; // desktop (55, 35)
    EXPECT_EQ(inside[0], table.at(255, 250));
    EXPECT_EQ(inside[1], table.at(0, 128));
    EXPECT_EQ(inside[2], table.at(0, 9));
    const std::uint16_t* outside = buffer16.rgb16()->row(0); // desktop (45, 25)
    EXPECT_EQ(outside[0], table.at(0, 250));
    // This reset must happen before the stack capture is destroyed at the end of the test.
    engine.desktopCapture.reset();
}

// The instance names turn the boolean parameter into readable names: true gives Duplication and
// false gives Gdi.
INSTANTIATE_TEST_SUITE_P(X11, DesktopCaptureModes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Duplication" : "Gdi"; });

TEST(DesktopCapture, ScrapeOffsetShiftsWhatSectionsRead)
{
    XvfbServer server(kWidth, kHeight);
    REQUIRE_XVFB(server);
    for (const bool duplication : {true, false}) {
        DuplicationCapture capture(duplication, server.display());
        ScreenInput input;
        input.x = 100;
        input.y = 50;
        // The sections cover desktop (0, 0) to (60, 40); the scrape starts 100, 50 further.
        capture.requestRegion(scrapeRegionFor(input, PixelRect{0, 0, 60, 40}));
        capture.setUp();
        ASSERT_TRUE(server.fill(110, 60, 4, 4, duplication ? 0x0000FF : 0xFF00FF));
        grabFrame(capture);

        Engine engine;
        engine.desktopCapture = std::shared_ptr<DuplicationCapture>(&capture, [](DuplicationCapture*) {});
        // Section offset (8, 8) plus buffer pixel (2, 2) gives section point (10, 10), and adding
        // the scrape offset (100, 50) gives desktop (110, 60), the corner of the drawn square.
        Wall wall(0, 0, 8, 8);
        const FrameInfo fi = frame(PixelFormat::Rgb8, 6, 6);
        SectionBuffer buffer(fi);
        ASSERT_TRUE(engine.copyDesktopRegion(*wall.section, fi, buffer, wall.screen->gammaTable, kFull));
        const std::uint8_t* hit = buffer.rgb8()->row(2) + 2 * 3; // desktop (110, 60)
        EXPECT_EQ(hit[2], 255) << (duplication ? "Duplication" : "GDI");
        EXPECT_EQ(hit[0], duplication ? 0 : 255);
        // Buffer pixel (1, 1) maps to desktop (109, 59), one pixel diagonally outside the 4 x 4
        // square.
        const std::uint8_t* miss = buffer.rgb8()->row(1) + 1 * 3;
        EXPECT_EQ(miss[2], 0);
        engine.desktopCapture.reset();
    }
}

TEST(DesktopCapture, FallsBackToGdiWithoutSharedMemory)
{
    // The Xvfb option -extension MIT-SHM turns that extension off, so duplication cannot start
    // even though it is asked for.
    XvfbServer server(kWidth, kHeight, {"-extension", "MIT-SHM"});
    REQUIRE_XVFB(server);
    HubRecorder hub("capture", true);
    DuplicationCapture capture(true, server.display());
    capture.requestRegion(wholeDesktop());
    capture.setUp();
    EXPECT_FALSE(capture.useDuplication);
    // The three log lines must appear in exactly this order: the duplication failure, its error
    // code, and then the method chosen.
    EXPECT_THAT(hub.logTexts(), ::testing::ElementsAre("   -    Failed to QI for DxgiOutput1 in DuplicationManager: -2",
                                                       "Duplication initialise failed: 2", "Screen scrape method: GDI"));
    ASSERT_TRUE(server.fill(10, 10, 5, 5, 0xFF0000));
    const DuplicationCapture::Picture picture = grabFrame(capture);
    EXPECT_LT(picture.pitchBytes, 0); // the bottom-up bitmap
    EXPECT_EQ(pixelAt(picture, 12, 12), kRed);

    // A later engine start stays with GDI.
    hub.clear();
    // The second setUp logs only the method line, so it does not try duplication again once it has
    // fallen back.
    capture.setUp();
    EXPECT_THAT(hub.logTexts(), ::testing::ElementsAre("Screen scrape method: GDI"));
}

TEST(DesktopCapture, WithoutDisplayNothingIsCaptured)
{
    HubRecorder hub("capture", true);
    // No server is started on this display, so opening it fails.
    DuplicationCapture capture(true, ":65000");
    capture.requestRegion(wholeDesktop());
    capture.setUp();
    EXPECT_THAT(hub.logTexts(), ::testing::ElementsAre("D3D11CreateDevice no driver found... -1",
                                                       "Screen scrape method: GDI", "Checkbuffers failed..."));
    // Scrape and release can still be called without a display; they simply leave no picture for
    // readers.
    capture.scrape();
    capture.releaseFrame();
    DuplicationCapture::Picture picture;
    EXPECT_FALSE(capture.currentPicture(picture));

    Engine engine;
    engine.desktopCapture = std::shared_ptr<DuplicationCapture>(&capture, [](DuplicationCapture*) {});
    Wall wall(0, 0, 0, 0);
    const FrameInfo fi = frame(PixelFormat::Rgb8, 4, 4);
    SectionBuffer buffer(fi);
    // The copy fails when the capture holds no frame.
    EXPECT_FALSE(engine.copyDesktopRegion(*wall.section, fi, buffer, wall.screen->gammaTable, kFull));
    engine.desktopCapture.reset();
    // The copy also fails when the engine has no capture at all.
    EXPECT_FALSE(engine.copyDesktopRegion(*wall.section, fi, buffer, wall.screen->gammaTable, kFull));
}

TEST(DesktopCapture, GdiStretchScalesTheCaptureOntoTheDestination)
{
    XvfbServer server(kWidth, kHeight);
    REQUIRE_XVFB(server);
    DuplicationCapture capture(false, server.display());
    ScreenInput input;
    input.stretch = true;
    // A 40 x 20 capture drawn onto 80 x 40 scales both axes by 2.
    input.width = 40; // captured: (0, 0, 40, 20)
    input.height = 20;
    input.destWidth = 80; // shown as 80 x 40
    input.destHeight = 40;
    capture.requestRegion(scrapeRegionFor(input, PixelRect{0, 0, 80, 40}));
    capture.setUp();
    // The red square at (10..13, 5..8) doubles to (20..27, 10..17) in the picture, and the checks
    // at x 19, x 28 and y 18 each sit one pixel outside it.
    ASSERT_TRUE(server.fill(10, 5, 4, 4, 0xFF0000));
    // The green square starts at x 60, past the 40 pixels captured, so it can never reach the
    // picture, scaled or not.
    ASSERT_TRUE(server.fill(60, 5, 4, 4, 0x00FF00)); // outside the capture rectangle
    const DuplicationCapture::Picture picture = grabFrame(capture);
    EXPECT_EQ(picture.scrapeX, 0);
    EXPECT_EQ(pixelAt(picture, 20, 10), kRed);
    EXPECT_EQ(pixelAt(picture, 27, 17), kRed);
    EXPECT_EQ(pixelAt(picture, 19, 10), kBlack);
    EXPECT_EQ(pixelAt(picture, 28, 10), kBlack);
    EXPECT_EQ(pixelAt(picture, 20, 18), kBlack);
    EXPECT_EQ(pixelAt(picture, 61, 6), kBlack); // the destination holds only the scaled capture
}

TEST(DesktopCapture, TheStretchedCaptureSizeIsBoundedBeforeItIsAllocated)
{
    // The settings file, the pages, scripts and remote writes all set these; the stretch path
    // allocates width x height x 4 bytes for them.
    struct Case {
        std::int32_t width, height, captureWidth, captureHeight;
    };
    // The cases bound each side to 8..16384: INT32_MAX and 1 << 20 drop to 16384, -5 and INT32_MIN
    // rise to 8, and 30 is kept. The largest allocation is therefore 16384 x 16384 x 4 bytes,
    // which is 1 GiB.
    const Case cases[] = {
        {INT32_MAX, INT32_MAX, 16384, 16384},
        {1 << 20, 30, 16384, 30},
        {-5, INT32_MIN, 8, 8},
        {16384, 8, 16384, 8},
    };
    for (const Case& c : cases) {
        ScreenInput input;
        input.stretch = true;
        input.width = c.width;
        input.height = c.height;
        const ScrapeRegion region = scrapeRegionFor(input, PixelRect{0, 0, 80, 40});
        EXPECT_EQ(region.captureWidth, c.captureWidth) << c.width;
        EXPECT_EQ(region.captureHeight, c.captureHeight) << c.height;
    }
}

TEST(DesktopCapture, RegionBeyondTheDesktopIsClipped)
{
    XvfbServer server(kWidth, kHeight);
    REQUIRE_XVFB(server);
    for (const bool duplication : {true, false}) {
        DuplicationCapture capture(duplication, server.display());
        ScreenInput input;
        input.x = 300;
        input.y = -10;
        // The region runs past the right edge of the 320-pixel desktop and starts 10 rows above
        // its top.
        capture.requestRegion(scrapeRegionFor(input, PixelRect{0, 0, 100, 100}));
        capture.setUp();
        // The blue fill covers desktop x 310..319 and y 0..4.
        ASSERT_TRUE(server.fill(310, 0, 10, 5, 0x0000FF));
        grabFrame(capture);

        Engine engine;
        engine.desktopCapture = std::shared_ptr<DuplicationCapture>(&capture, [](DuplicationCapture*) {});
        Wall wall(0, 0, 0, 0);
        const FrameInfo fi = frame(PixelFormat::Rgb8, 40, 40);
        SectionBuffer buffer(fi);
        ASSERT_TRUE(engine.copyDesktopRegion(*wall.section, fi, buffer, wall.screen->gammaTable, kFull));
        // Section pixel (x, y) shows desktop (300 + x, y - 10): blue only at x 10..19, y 10..14.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                // Desktop x 310..319 maps to section x 10..19, and desktop y 0..4 maps to section
                // y 10..14. Every section pixel whose desktop point lies outside the desktop must
                // read 0.
                const bool blue = x >= 10 && x < 20 && y >= 10 && y < 15;
                ASSERT_EQ(buffer.rgb8()->row(y)[x * 3 + 2], blue ? 255 : 0)
                    << x << "," << y << (duplication ? " Duplication" : " GDI");
            }
        engine.desktopCapture.reset();
    }
}

TEST(DesktopCapture, BorrowedFrameKeepsItsPictureWhileNewFramesArrive)
{
    XvfbServer server(kWidth, kHeight);
    REQUIRE_XVFB(server);
    DuplicationCapture capture(true, server.display());
    capture.requestRegion(wholeDesktop());
    capture.setUp();
    ASSERT_TRUE(server.fill(0, 0, 8, 8, 0xFF0000));
    grabFrame(capture);
    // The handle keeps this red frame out of reuse while newer frames are scraped.
    FrameHandle held = borrowCurrentFrame(capture.slots);
    ASSERT_TRUE(held);

    ASSERT_TRUE(server.fill(0, 0, 8, 8, 0x00FF00));
    capture.scrape();
    capture.scrape(); // two frames while the first is held
    // After the two scrapes and this release, readers see the green frame.
    capture.releaseFrame();
    DuplicationCapture::Picture now;
    ASSERT_TRUE(capture.currentPicture(now));
    EXPECT_EQ(pixelAt(now, 2, 2), (std::array<int, 3>{0, 255, 0}));
    DuplicationCapture::Picture kept;
    // The held frame is read through the static picture call, and it still shows red.
    ASSERT_TRUE(DuplicationCapture::picture(*held, kept));
    EXPECT_EQ(pixelAt(kept, 2, 2), kRed);
    held.reset();
    // Once the handle is reset, exactly one slot sits among the spares.
    EXPECT_EQ(capture.slots->spares.size(), 1u);
}

TEST(DesktopCapture, LostServerDoesNotEndTheProgram)
{
    for (const bool duplication : {true, false}) {
        // A new server is made on each pass because each pass kills its own.
        XvfbServer server(kWidth, kHeight);
        REQUIRE_XVFB(server);
        DuplicationCapture capture(duplication, server.display());
        capture.requestRegion(wholeDesktop());
        capture.setUp();
        ASSERT_TRUE(server.fill(0, 0, 8, 8, 0xFF0000));
        grabFrame(capture);
        server.kill();
        // Scraping and releasing keep working after the display is gone, three times in a row.
        for (int i = 0; i < 3; ++i) {
            capture.scrape();
            capture.releaseFrame();
        }
        // Readers keep the last frame.
        DuplicationCapture::Picture picture;
        ASSERT_TRUE(capture.currentPicture(picture));
        EXPECT_EQ(pixelAt(picture, 1, 1), kRed);
        // A new engine start finds no display and falls back without ending the process either.
        capture.setUp();
        EXPECT_FALSE(capture.useDuplication);
    }
}

TEST(DesktopCapture, FramesAllocateNothing)
{
    XvfbServer server(kWidth, kHeight);
    REQUIRE_XVFB(server);
    DuplicationCapture capture(true, server.display());
    capture.requestRegion(wholeDesktop());
    capture.setUp();
    Engine engine;
    engine.desktopCapture = std::shared_ptr<DuplicationCapture>(&capture, [](DuplicationCapture*) {});
    Wall wall(0, 0, 10, 10);
    // The saturation is set to 0.5, so the copies counted here run with a non-default saturation.
    wall.screen->saturation = 0.5;
    const FrameInfo fi8 = frame(PixelFormat::Rgb8, 64, 32);
    const FrameInfo fi16 = frame(PixelFormat::Rgb16, 64, 32);
    SectionBuffer buffer8(fi8);
    SectionBuffer buffer16(fi16);
    // The first frame is taken before the counter starts, so allocations made while setting up
    // that frame are not counted.
    grabFrame(capture);

    test::AllocationCounter counter;
    for (int i = 0; i < 3; ++i) {
        // Each pass follows the engine thread's order: scrape, copy into both buffers, then
        // release.
        capture.scrape(); // the engine thread's share of a frame
        ASSERT_TRUE(engine.copyDesktopRegion(*wall.section, fi8, buffer8, wall.screen->gammaTable, kFull));
        ASSERT_TRUE(engine.copyDesktopRegion(*wall.section, fi16, buffer16, wall.screen->gammaTable, kFull));
        capture.releaseFrame();
    }
    // Zero means no allocation at all happened in the three passes, covering both the 8-bit and
    // the 16-bit copy.
    EXPECT_EQ(counter.count(), 0u);
    engine.desktopCapture.reset();
}
