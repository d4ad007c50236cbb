// Snapshots and console pictures of a screen that shows a private Xvfb desktop; checked with
// ImageMagick's identify and convert.
#include "engine/realtime/engine.h"
#include "engine/sources/desktop_capture.h"
#include "engine/sources/screen_input.h"
#include "foundation/data_root.h"
#include "proof/proof_images.h"
#include "proof/proof_manager.h"
#include "tests/support/command_output.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/section_rig.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;
namespace fs = std::filesystem;

namespace {

std::size_t codePoints(const std::string& utf8)
{
    // UTF-8 continuation bytes have the pattern 10xxxxxx (top two bits 0x80 after masking with
    // 0xC0). Counting every other byte counts characters, so a three-byte character counts once.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<fs::path> snapshots(const fs::path& folder)
{
    std::vector<fs::path> out;
    // A folder that does not exist yet gives an empty list, so polling can start before the
    // snapshot folder is made.
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            out.push_back(entry.path());
    return out;
}

// A 1920 x 1080 desktop shown by one screen of 48 x 27 tiles of 40 pixels, its frame captured.
struct DesktopRig {
    TempDataRoot root;
    XvfbServer server{1920, 1080};
    // 48 × 40 = 1920 and 27 × 40 = 1080, so the screen covers the whole desktop.
    SectionRig rig{10, 48, 27, PixelFormat::Rgb8};
    Engine engine;

    bool start()
    {
        // false only when Xvfb did not start; the macro below then skips the test.
        if (!server.running())
            return false;
        createDataFolders();
        // The desktop is black, with a blue block at x 100 to 299 and y 50 to 149.
        server.fill(0, 0, 1920, 1080, 0x000000);
        server.fill(100, 50, 200, 100, 0x3366CC);
        rig.screen->input = InputKind::Display;
        engine.desktopCapture = std::make_shared<DuplicationCapture>(false, server.display());
        // The capture asks for the region the screen's bounds need. One scrape and release leaves
        // a frame for the pictures below.
        engine.desktopCapture->requestRegion(scrapeRegionFor(ScreenInput(), rig.screen->bounds()));
        engine.desktopCapture->setUp();
        engine.desktopCapture->scrape();
        engine.desktopCapture->releaseFrame();
        return true;
    }
};

// The if has no braces: GTEST_SKIP returns from the test body when start fails.
#define START_OR_SKIP(d)                                                                       \
    if (!(d).start())                                                                          \
    GTEST_SKIP() << "no X server for the test: " << (d).server.failure()

TEST(ProofPictures, SnapshotAndConsolePictureOfADesktopScreen)
{
    DesktopRig d;
    START_OR_SKIP(d);
    HubRecorder hub("ProofPictures", true);
    ProofManager manager(d.root.path() + "/proof", 14);

    // The request is a weak pointer to the screen. Taking it resets it, which is what expired()
    // checks.
    d.engine.pendingSnapshot = d.rig.screen;
    manager.startSnapshot(d.engine);
    EXPECT_TRUE(d.engine.pendingSnapshot.expired()) << "the request is taken";
    const fs::path folder = fs::path(d.root.path()) / "snap";
    std::string identified;
    // This polls for up to 20 s. It waits for exactly one file and for identify to report the full
    // PNG size, since a file still being written can read otherwise.
    ASSERT_TRUE(waitFor([&] {
        const auto files = snapshots(folder);
        if (files.size() != 1)
            return false;
        identified = commandOutput("identify -format '%m %w %h' " + shellQuoted(files[0].string()));
        return identified == "PNG 1920 1080";
    }, 20.0)) << identified;
    const fs::path file = snapshots(folder).at(0);
    // The name is "snap_" then eight digits, a dash, four digits and ".png".
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(snap_\d{8}-\d{4}\.png)")))
        << file.filename();
    // (150,100) lies inside the blue block, and 0x3366CC is 51,102,204; (10,10) lies in the black.
    EXPECT_EQ(commandOutput("convert " + shellQuoted(file.string()) + " -format '%[pixel:p{150,100}] %[pixel:p{10,10}]' info:"),
              "srgb(51,102,204) srgb(0,0,0)");
    EXPECT_THAT(hub.logTexts(), ::testing::Contains("Saving snap to: " + file.string()));

    hub.clear();
    d.engine.pendingProofImage = d.rig.screen;
    manager.startProofImage(d.engine);
    EXPECT_TRUE(d.engine.pendingProofImage.expired());
    // Only plain-level log lines are collected; these are the picture's rows.
    const auto lines = [&] {
        std::vector<std::string> out;
        for (const HubRecord& r : hub.records())
            if (r.kind == HubRecord::Log && r.level == LogLevel::Plain)
                out.push_back(r.text);
        return out;
    };
    // One character covers 6 × 10 pixels: 1080 / 10 = 108 rows, each 1920 / 6 = 320 characters.
    ASSERT_TRUE(waitFor([&] { return lines().size() >= 108; }, 20.0));
    // A further 200 ms lets any surplus rows arrive, so the exact count of 108 is meaningful.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<std::string> picture = lines();
    ASSERT_EQ(picture.size(), 108u);
    for (const std::string& line : picture)
        EXPECT_EQ(codePoints(line), 320u) << line;
    // The blue block (rows 5 to 14, columns 16 to 49 of the cells) is shaded; black is blank.
    EXPECT_EQ(picture[0], std::string(320, ' '));
    // Row 10 covers pixel rows 100 to 109, inside the block, so it is not all blanks.
    EXPECT_NE(picture[10].find_first_not_of(' '), std::string::npos);
}

// A screen may reach past the captured region (a section moved beyond the desktop): that part
// reads as black instead of from memory beyond the frame.
TEST(ProofPictures, AScreenReachingPastTheCapturedPictureReadsBlackThereNotPastTheFrame)
{
    // The buffer is an 8 × 4 frame of four bytes per pixel, every pixel red.
    auto buffer = std::make_shared<ScrapeBuffer>();
    buffer->width = 8;
    buffer->height = 4;
    buffer->texture.assign(8 * 4 * 4, 0);
    for (std::size_t i = 0; i < buffer->texture.size(); i += 4)
        buffer->texture[i + 2] = 0xFF; // blue, green, red, unused: red
    ScreenCapture capture;
    capture.frame = buffer;
    // The screen starts at (4,2) and is 8 × 4. Only its first 4 columns and 2 rows fall inside the
    // frame (frame x 4 to 7, y 2 to 3); the rest must read black.
    capture.bounds = PixelRect{4, 2, 8, 4};
    const QImage image = screenImage(capture);
    ASSERT_EQ(image.size(), QSize(8, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(image.pixel(x, y), x < 4 && y < 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 0)) << x << "," << y;
}

TEST(ProofPictures, AConsolePictureNeedsSixPixelsAcrossAndTenDownForOneCharacter)
{
    // 5 pixels is too narrow and 9 too short for one character. 6 × 10 gives one line of one
    // character. 13 × 25 gives 25 / 10 = 2 lines of 13 / 6 = 2 characters, with remainders
    // dropped.
    for (const auto& [size, lines] : {std::pair<QSize, std::size_t>{{5, 100}, 0}, {{100, 9}, 0}, {{6, 10}, 1}, {{13, 25}, 2}}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        const std::vector<std::string> picture = consolePicture(image);
        ASSERT_EQ(picture.size(), lines) << size.width() << "x" << size.height();
        for (const std::string& line : picture)
            EXPECT_EQ(codePoints(line), static_cast<std::size_t>(size.width() / 6));
    }
}

TEST(ProofPictures, PatternAndCaptureScreensGiveNeither)
{
    DesktopRig d;
    START_OR_SKIP(d);
    HubRecorder hub("ProofPictures", true);
    {
        ProofManager manager(d.root.path() + "/proof", 15);
        // For both input kinds, both requests are taken, yet nothing is written or logged.
        for (std::int32_t input : {InputKind::Pattern, InputKind::Capture}) {
            d.rig.screen->input = input;
            d.engine.pendingSnapshot = d.rig.screen;
            d.engine.pendingProofImage = d.rig.screen;
            manager.startSnapshot(d.engine);
            manager.startProofImage(d.engine);
            EXPECT_TRUE(d.engine.pendingSnapshot.expired());
            EXPECT_TRUE(d.engine.pendingProofImage.expired());
        }
    } // the manager's picture worker has finished whatever it was given
    // The manager has been destroyed, so an empty folder and log mean nothing was made.
    EXPECT_TRUE(snapshots(fs::path(d.root.path()) / "snap").empty());
    EXPECT_TRUE(hub.logTexts().empty());
}

} // namespace
