// Window capture against real windows: a private Xvfb per test, the window helper program's
// windows (known WM_NAME, WM_CLASS and _NET_WM_PID), with and without the twm window manager.
#include "engine/sources/scrape_slots.h"
#include "engine/sources/window_capture.h"
#include "platform/x11_windows.h"
#include "tests/capture/server_window_names.h"
#include "tests/capture/x11_fixtures.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/xvfb_server.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <map>

using namespace tavrel;
using namespace tavrel::test;
using ::testing::ElementsAre;

namespace {

// The names of one window as a table states them.
class FixedNames : public WindowNames {
public:
    FixedNames(std::string title, std::string windowClass, std::string exe)
        : title_(std::move(title)), class_(std::move(windowClass)), exe_(std::move(exe))
    {
    }
    // Each accessor returns a reference to a member, so it stays valid as long as the FixedNames
    // object lives.
    const std::string& title() override { return title_; }
    const std::string& windowClass() override { return class_; }
    const std::string& exe() override { return exe_; }

private:
    std::string title_, class_, exe_;
};

TEST(WindowScore, ScoresFollowTheMatchMode)
{
    // Each row owns its names by value. mode and coreWindow go unchanged to scoreWindow, and score
    // is the exact value expected back.
    struct Case {
        const char* what;
        FixedNames window;
        std::int32_t mode;
        bool coreWindow;
        std::int32_t score;
    };
    // Wanted: title "Show", class "Player", exe "show.exe".
    Case cases[] = {
        {"all equal, mode 1", {"Show", "Player", "show.exe"}, 1, false, 0},
        {"title only, mode 1", {"Show", "Other", "other.exe"}, 1, false, 4352},
        {"title differs, mode 1", {"Shown", "Player", "show.exe"}, 1, false, kWindowNeverMatches},
        {"class required, mode 0", {"Other", "Player", "other.exe"}, 0, false, 4352},
        {"class differs, mode 0", {"Show", "Playr", "show.exe"}, 0, false, kWindowNeverMatches},
        {"exe required, mode 2", {"Other", "Player", "show.exe"}, 2, false, 256},
        {"exe differs, mode 2", {"Show", "Player", "Show.exe"}, 2, false, kWindowNeverMatches},
        {"no exe", {"Show", "Player", ""}, 1, false, kWindowNeverMatches},
        {"unknown mode", {"Show", "Player", "show.exe"}, 3, false, kWindowNeverMatches},
        {"core window, title equal", {"Show", "Any", "show.exe"}, 1, true, 0},
        {"core window, title differs", {"Other", "Any", "show.exe"}, 1, true, 256},
        {"core window, exe differs", {"Show", "Any", "other.exe"}, 1, true, kWindowNeverMatches},
    };
    // The loop takes a non-const reference because the names' accessors are non-const overrides.
    // c.what labels the row that fails.
    for (Case& c : cases)
        EXPECT_EQ(scoreWindow(c.window, "Show", "Player", "show.exe", c.mode, c.coreWindow), c.score) << c.what;
}

// Counts log entries exactly equal to text, so a longer message that merely contains it is not
// counted.
long logCount(const HubRecorder& hub, const std::string& text)
{
    const std::vector<std::string> logs = hub.logTexts();
    return std::count(logs.begin(), logs.end(), text);
}

// 0xRRGGBB of pixel (x, y) of a frame record.
unsigned pixelAt(const ScrapeBuffer& frame, int x, int y)
{
    // Rows are taken as packed at four bytes per pixel with no padding. For example, width 100 and
    // pixel (20, 10) give (10 * 100 + 20) * 4 = 4080.
    const std::uint8_t* p = frame.texture.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
    // Bytes are in B, G, R order, so p[2] goes to the top byte: B 0, G 0, R 255 gives 0xFF0000.
    // The fourth byte is ignored.
    return static_cast<unsigned>(p[2]) << 16 | static_cast<unsigned>(p[1]) << 8 | p[0];
}

// Takes the newest frame as the queueing thread does until `check` holds for it.
bool frameShows(WindowCapture& capture, const std::function<bool(const ScrapeBuffer&)>& check)
{
    return waitFor(
        [&] {
            // frames() is null while nothing is captured, as the destroyed-window test expects.
            // The poll then returns false and tries again.
            const std::shared_ptr<ScrapeSlots> slots = capture.frames();
            if (!slots)
                return false;
            // Without take(), inUse would keep an older frame and the check could never see newer
            // content.
            slots->take();
            // The empty-texture test comes first because pixelAt reads the texture without a
            // bounds check.
            return slots->inUse && !slots->inUse->texture.empty() && check(*slots->inUse);
        },
        20.0);
}

// Members are destroyed in reverse order of declaration: capture, then helper, then manager, and
// the server last.
struct Desktop {
    XvfbServer server{320, 240};
    std::unique_ptr<WindowManager> manager;
    std::unique_ptr<WindowHelper> helper;
    std::unique_ptr<WindowCapture> capture;
    // Tests wait for exact counts of this callback's calls, 1 after a capture starts and 2 after
    // it ends.
    std::atomic<int> foundChanges{0};

    explicit Desktop(bool withManager = false)
    {
        // When the server failed, nothing else is made and helper stays null. skipReason therefore
        // checks the server before it touches helper.
        if (!server.running())
            return;
        if (withManager)
            manager = std::make_unique<WindowManager>(server.display());
        helper = std::make_unique<WindowHelper>(server.display());
        capture = std::make_unique<WindowCapture>(server.display());
        // The callback holds this. The atomic member already makes Desktop impossible to copy or
        // move.
        capture->onWindowFoundChanged = [this] { ++foundChanges; };
    }
    std::string skipReason() const
    {
        if (!server.running())
            return "no X server: " + server.failure();
        if (manager && !manager->running())
            return "twm could not manage the display";
        if (!helper->ready())
            return "the window helper did not start";
        return {};
    }
    // Both conditions are needed, because currentWindow can name the window before the capture has
    // started.
    bool capturing(platform::X11WindowId id)
    {
        return waitFor([&] { return capture->currentWindow() == id && capture->capturing(); }, 20.0);
    }
};

// GTEST_SKIP returns from the test body, so the code after the macro runs only on a complete
// desktop.
#define REQUIRE_DESKTOP(d)                                                                                             \
    if (const std::string why = (d).skipReason(); !why.empty())                                                        \
    GTEST_SKIP() << why

// The parameter is Desktop's withManager flag, and each test runs with and without twm.
class WindowList : public ::testing::TestWithParam<bool> {};

TEST_P(WindowList, ListsClientWindowsTopmostFirstWithTheirNames)
{
    Desktop d(GetParam());
    REQUIRE_DESKTOP(d);
    // create returns the window's id, or a false value on failure. Each window made later sits
    // above the ones before it, which gives the expected order gone, c, b, a.
    const auto a = d.helper->create("a", "Alpha", "ClassA", 10, 10, 50, 40, 0xFF0000);
    const auto b = d.helper->create("b", "Beta", "ClassB", 30, 30, 50, 40, 0x00FF00);
    const auto c = d.helper->create("c", "Gamma", "ClassC", 50, 50, 50, 40, 0x0000FF);
    const auto gone = d.helper->create("gone", "Elsewhere", "ClassD", 70, 70, 50, 40, 0xFFFFFF);
    ASSERT_TRUE(a && b && c && gone);
    ASSERT_TRUE(d.helper->setNetName("b", "Beta \xC3\xA9t\xC3\xA9")); // _NET_WM_NAME wins over WM_NAME
    ASSERT_TRUE(d.helper->setPid("gone", 999999999));                 // a process that cannot be read

    int error = 0;
    auto windows = platform::X11Windows::open(d.server.display().c_str(), error);
    ASSERT_TRUE(windows);
    // The client windows themselves, not a window manager's frames.
    const std::vector<platform::X11WindowId> listed = windows->windows();
    // The list is filtered down to the four windows made here, so any other window on the display
    // is ignored.
    std::vector<platform::X11WindowId> ours;
    for (const auto id : listed)
        if (id == a || id == b || id == c || id == gone)
            ours.push_back(id);
    EXPECT_THAT(ours, ElementsAre(gone, c, b, a));

    // refreshWindowList and windowList are used only while the capture's mutex is held.
    std::lock_guard<std::mutex> guard(d.capture->mutex);
    d.capture->refreshWindowList();
    std::vector<std::string> rows;
    for (const auto& w : d.capture->windowList)
        rows.push_back(w.title + "|" + w.windowClass + "|" + w.exe);
    const std::string exe = WindowHelper::exeName();
    // gone is missing here even though windows() listed it: the capture's list leaves out the
    // window whose process cannot be read. Beta's title is the _NET_WM_NAME text.
    EXPECT_THAT(rows, ElementsAre("Gamma|ClassC|" + exe, "Beta \xC3\xA9t\xC3\xA9|ClassB|" + exe,
                                  "Alpha|ClassA|" + exe));
}

// The last argument names the two instances by their parameter.
INSTANTIATE_TEST_SUITE_P(Desktop, WindowList, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "UnderTwm" : "WithoutWindowManager"; });

// The show window matches only the title and the wanted window only the class. Under mode 1 the
// first scores 4352, and the second can never match because its title differs.
TEST(WindowCapture, TitleMatchOfModeOneScores4352AndIsCaptured)
{
    Desktop d;
    REQUIRE_DESKTOP(d);
    const auto show = d.helper->create("show", "Show", "Other", 10, 10, 40, 30, 0xFF0000);
    const auto wanted = d.helper->create("wanted", "Not the show", "Wanted", 60, 10, 40, 30, 0x00FF00);
    ASSERT_TRUE(show && wanted);
    int error = 0;
    auto windows = platform::X11Windows::open(d.server.display().c_str(), error);
    ServerNames names(*windows, show);
    EXPECT_EQ(scoreWindow(names, "Show", "Wanted", "player.exe", 1, false), 4352);
    ServerNames other(*windows, wanted);
    EXPECT_EQ(scoreWindow(other, "Show", "Wanted", "player.exe", 1, false), kWindowNeverMatches);

    // The answer tells what was captured when the call returned; the start follows.
    EXPECT_FALSE(d.capture->selectWindow("Show", "Wanted", "player.exe", 1));
    EXPECT_TRUE(d.capturing(show));
    // The capture has now started, so the same call answers true.
    EXPECT_TRUE(d.capture->selectWindow("Show", "Wanted", "player.exe", 1));
    // Exactly one found-change is expected once the window is captured.
    EXPECT_TRUE(waitFor([&] { return d.foundChanges.load() == 1; }, 20.0));
}

// The twins have equal names and so equal scores. The upper one, made last, is found first until
// twm restacks.
TEST(WindowCapture, EqualScoresKeepStackingOrder)
{
    Desktop d(true);
    REQUIRE_DESKTOP(d);
    const auto lower = d.helper->create("lower", "Twin", "Twins", 10, 10, 40, 30, 0xFF0000);
    const auto upper = d.helper->create("upper", "Twin", "Twins", 60, 10, 40, 30, 0x00FF00);
    ASSERT_TRUE(lower && upper);
    d.capture->selectWindow("Twin", "Twins", WindowHelper::exeName(), 0);
    EXPECT_TRUE(d.capturing(upper));
    ASSERT_TRUE(d.helper->raise("lower"));
    // The window manager restacks its frame: the other twin is now the first found.
    EXPECT_TRUE(waitFor(
        [&] {
            // The selection is repeated inside the poll because twm restacks the frame only at
            // some later point.
            d.capture->selectWindow("Twin", "Twins", WindowHelper::exeName(), 0);
            return d.capture->currentWindow() == lower;
        },
        20.0));
}

// Mode 0 requires the class, and an empty wanted class stops the capture instead of searching.
TEST(WindowCapture, EmptyWantedClassEndsACapture)
{
    Desktop d;
    REQUIRE_DESKTOP(d);
    const auto w = d.helper->create("w", "Show", "Player", 10, 10, 40, 30, 0xFF0000);
    ASSERT_TRUE(w);
    d.capture->selectWindow("Show", "Player", "", 0);
    ASSERT_TRUE(d.capturing(w));
    d.capture->selectWindow("Show", "", "", 0);
    EXPECT_TRUE(waitFor([&] { return d.capture->currentWindow() == 0 && !d.capture->capturing(); }, 20.0));
}

TEST(WindowCapture, ContentLandsAtTheRegionOriginClippedWithBlackOutside)
{
    Desktop d;
    REQUIRE_DESKTOP(d);
    const auto w = d.helper->create("w", "Show", "Player", 100, 100, 60, 40, 0xFF0000);
    ASSERT_TRUE(w);
    ASSERT_TRUE(d.helper->fill("w", 5, 5, 10, 10, 0x0000FF));
    // The region reaches past the window's right and bottom edges.
    d.capture->setRegion(20, 10, 100, 80);
    d.capture->setWindowOffset(-20, -10); // the copy starts at the window's corner
    d.capture->selectWindow("Show", "Player", "", 0);
    ASSERT_TRUE(d.capturing(w));
    // The window is 60 x 40 and the offset is -20, -10, so window pixel (0, 0) lands at region
    // origin (20, 10). The painted square at (5, 5) shows at (25, 15), the window's last pixel
    // (59, 39) at (79, 49), and x 80 or y 50 fall outside the window and read black.
    EXPECT_TRUE(frameShows(*d.capture, [](const ScrapeBuffer& f) {
        return f.scrapeX == 20 && f.scrapeY == 10 && pixelAt(f, 20, 10) == 0xFF0000 &&
               pixelAt(f, 25, 15) == 0x0000FF && pixelAt(f, 79, 49) == 0xFF0000 && pixelAt(f, 80, 10) == 0 &&
               pixelAt(f, 119, 10) == 0 && pixelAt(f, 20, 50) == 0;
    }));
    // Drawing follows.
    ASSERT_TRUE(d.helper->fill("w", 0, 0, 60, 40, 0x00FF00));
    // After the whole window is repainted, the pixel that showed the square must turn green.
    EXPECT_TRUE(frameShows(*d.capture, [](const ScrapeBuffer& f) { return pixelAt(f, 25, 15) == 0x00FF00; }));
    // At least two frames were copied, the red one and the green one.
    EXPECT_GE(d.capture->framesCopied.load(), 2u);
}

TEST(WindowCapture, ANewRegionOrOffsetIsCopiedFromAStillWindow)
{
    Desktop d;
    REQUIRE_DESKTOP(d);
    const auto w = d.helper->create("w", "Show", "Player", 10, 10, 60, 40, 0xFF0000);
    ASSERT_TRUE(w);
    ASSERT_TRUE(d.helper->fill("w", 30, 0, 30, 40, 0x0000FF));
    // Captured before the engine has given a region: nothing of the window is copied yet.
    d.capture->selectWindow("Show", "Player", "", 0);
    ASSERT_TRUE(d.capturing(w));
    // The window does not change again; the copies follow the new region and offset alone.
    d.capture->setRegion(10, 5, 20, 20);
    // With no offset, frame pixel (x, y) comes from window pixel (x, y). Frame pixels (10, 5) and
    // (29, 24) therefore read the red left half, which spans x below 30.
    EXPECT_TRUE(frameShows(*d.capture, [](const ScrapeBuffer& f) {
        return f.scrapeX == 10 && pixelAt(f, 10, 5) == 0xFF0000 && pixelAt(f, 29, 24) == 0xFF0000;
    }));
    d.capture->setWindowOffset(20, 0);
    // Offset 20, 0 maps frame pixel (10, 5) to window pixel (30, 5) and frame pixel (29, 24) to
    // (49, 24), both in the blue right half.
    EXPECT_TRUE(frameShows(*d.capture, [](const ScrapeBuffer& f) {
        return pixelAt(f, 10, 5) == 0x0000FF && pixelAt(f, 29, 24) == 0x0000FF;
    }));
}

TEST(WindowCapture, ResizeDropsOneFrameThenCopiesAtTheNewSize)
{
    Desktop d;
    REQUIRE_DESKTOP(d);
    const auto w = d.helper->create("w", "Show", "Player", 10, 10, 40, 30, 0xFF0000);
    ASSERT_TRUE(w);
    // The 100 x 80 region covers the window both at 40 x 30 and at 90 x 70.
    d.capture->setRegion(0, 0, 100, 80);
    d.capture->selectWindow("Show", "Player", "", 0);
    ASSERT_TRUE(d.capturing(w));
    ASSERT_TRUE(frameShows(*d.capture, [](const ScrapeBuffer& f) { return pixelAt(f, 39, 29) == 0xFF0000; }));
    EXPECT_EQ(d.capture->framesDropped.load(), 0u);

    ASSERT_TRUE(d.helper->resize("w", 90, 70));
    ASSERT_TRUE(d.helper->fill("w", 0, 0, 90, 70, 0x00FF00));
    EXPECT_TRUE(frameShows(*d.capture, [](const ScrapeBuffer& f) {
        // (89, 69) is the last pixel at the new size, and (90, 70) lies just outside it, so it
        // reads black.
        return pixelAt(f, 89, 69) == 0x00FF00 && pixelAt(f, 90, 70) == 0;
    })) << d.capture->framesDropped.load() << " " << d.capture->framesCopied.load();
    // The size change costs exactly one dropped frame.
    EXPECT_EQ(d.capture->framesDropped.load(), 1u);
}

TEST(WindowCapture, DestroyedWindowEndsTheCapture)
{
    // This test runs under twm. Destroying the window must end the capture, give a second
    // found-change and leave frames() null.
    Desktop d(true);
    REQUIRE_DESKTOP(d);
    const auto w = d.helper->create("w", "Show", "Player", 10, 10, 40, 30, 0xFF0000);
    ASSERT_TRUE(w);
    d.capture->selectWindow("Show", "Player", "", 0);
    ASSERT_TRUE(d.capturing(w));
    ASSERT_TRUE(waitFor([&] { return d.foundChanges.load() == 1; }, 20.0));
    ASSERT_TRUE(d.helper->destroy("w"));
    EXPECT_TRUE(waitFor([&] { return d.capture->currentWindow() == 0 && !d.capture->capturing(); }, 20.0));
    EXPECT_TRUE(waitFor([&] { return d.foundChanges.load() == 2; }, 20.0));
    EXPECT_FALSE(d.capture->frames());
}

TEST(WindowCapture, FailuresAreLoggedOnceNotOnEverySearchAndNeverEndTheProcess)
{
    // The recorder is made before both servers, so its counts span the plain server and the
    // desktop.
    HubRecorder hub;
    {
        // A display without Composite: nothing is searched, and it is said once.
        XvfbServer plain(320, 240, {"-extension", "Composite"});
        if (!plain.running())
            GTEST_SKIP() << plain.failure();
        WindowCapture capture(plain.display());
        EXPECT_FALSE(capture.isSupported());
        EXPECT_FALSE(capture.selectWindow("Show", "Player", "", 0));
        EXPECT_FALSE(capture.selectWindow("Show", "Player", "", 0));
        // Two failed selections give one log line.
        EXPECT_EQ(logCount(hub, "Win capture not supported"), 1);
    }
    Desktop d;
    REQUIRE_DESKTOP(d);
    // A window that does not exist.
    d.capture->tryEnqueue(0x7FFFFF0);
    EXPECT_TRUE(waitFor([&] { return logCount(hub, "GraphicsCaptureItem create failed") == 1; }, 20.0));
    EXPECT_EQ(d.capture->currentWindow(), 0u);
    // The server goes away while a window is captured.
    const auto w = d.helper->create("w", "Show", "Player", 10, 10, 40, 30, 0xFF0000);
    ASSERT_TRUE(w);
    d.capture->selectWindow("Show", "Player", "", 0);
    ASSERT_TRUE(d.capturing(w));
    // Killing the server breaks the capture's connection while a window is being captured.
    d.server.kill();
    // Searches go on until one finds the connection broken and cannot open another; how many that
    // takes depends on when the break is seen. From then on each warning is said once, however
    // many searches follow.
    EXPECT_TRUE(waitFor(
        [&] {
            return !d.capture->selectWindow("Show", "Player", "", 0) && !d.capture->capturing() &&
                   logCount(hub, "winrtCapture not Supported") > 0;
        },
        20.0));
    EXPECT_FALSE(d.capture->selectWindow("Show", "Player", "", 0));
    EXPECT_FALSE(d.capture->selectWindow("Show", "Player", "", 0));
    // Two lines in all: one from the plain server, plus one after this desktop's connection broke.
    EXPECT_EQ(logCount(hub, "Win capture not supported"), 2);
    // However many searches followed the break, this warning is logged only once.
    EXPECT_EQ(logCount(hub, "winrtCapture not Supported"), 1);
}

} // namespace
