// Window and capture-card sections on the simulated wall (walls/transfer.json, tiles 0.0-0.3 a
// 2 x 2 section of 40 x 40 tiles): what a captured window (a private Xvfb and the window helper)
// or a simulated card shows reaches the tiles through the running engine.
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/sources/black_magic.h"
#include "engine/sources/input.h"
#include "engine/sources/window_capture.h"
#include "engine/wall/screen_list.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "platform/simulated_card.h"
#include "tests/capture/x11_fixtures.h"
#include "tests/support/capture_cards_guard.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/section_rig.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wall_section.h"
#include "tests/support/xvfb_server.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <functional>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const bool kCardsOn = setenv(platform::kSimulatedCardsVariable, "1", 1) == 0;

const char* const kTiles[] = {"0.0", "0.1", "0.2", "0.3"};

// One screen with a 2 x 2 section on the wall's first strand, the live settings' inputs replaced,
// and an engine whose thread body is the engine thread.
struct WallRig {
    TileWall& wall;
    ScreenListGuard lists;
    IoThreads io;
    std::vector<std::shared_ptr<Input>> savedInputs;
    SectionRig rig{10, 2, 2, PixelFormat::Rgb8, 0};
    WallSection onWall{wall, rig.section, {std::begin(kTiles), std::end(kTiles)}};
    Engine engine;

    WallRig(TileWall& w, std::int32_t input, std::vector<std::shared_ptr<Input>> inputs) : wall(w)
    {
        extraFrameSkip = 0;
        rig.screen->input = input;
        ScreenList = {rig.screen};
        SectionList = {rig.section};
        ControllerSettings& live = controllerSettings();
        {
            std::lock_guard<std::mutex> guard(live.fileMutex);
            savedInputs = live.inputs;
            live.inputs = std::move(inputs);
        }
        engine.transferIo = io.service;
        engine.engineThreadBody = [this](std::int32_t i) { engine.engineThreadMain(i); };
    }

    ~WallRig()
    {
        waitFor(
            [&] {
                const EngineState s = engine.state.load();
                return s != EngineState::Starting && s != EngineState::Enumerating;
            },
            20.0);
        engine.stop();
        if (engine.engineThread.joinable())
            engine.engineThread.join();
        ControllerSettings& live = controllerSettings();
        std::lock_guard<std::mutex> guard(live.fileMutex);
        live.inputs = savedInputs;
    }

    // Whether each tile shows its colour (0xRRGGBB by the tile's place in the section) in every
    // pixel, within `tolerance` per channel; GUI tasks run meanwhile.
    bool showsEverywhere(const std::function<unsigned(PixelPoint)>& colour, int tolerance = 0)
    {
        return waitFor(
            [&] {
                drainGuiTaskQueue();
                for (std::size_t j = 0; j < 4; ++j) {
                    const TilePicture shown = wall.picture(kTiles[j]);
                    if (shown.format != PixelFormat::Rgb8 || shown.pixels.size() != 40 * 40 * 3)
                        return false;
                    const unsigned want = colour(rig.section->tileGeometry(static_cast<std::int32_t>(j), true));
                    for (std::size_t p = 0; p < shown.pixels.size(); p += 3)
                        for (int c = 0; c < 3; ++c)
                            if (std::abs(int(shown.pixels[p + c]) - int((want >> (16 - 8 * c)) & 0xFF)) > tolerance)
                                return false;
                }
                return true;
            },
            30.0);
    }
};

TEST(CaptureOnWall, WindowSectionShowsTheCapturedWindow)
{
    TAV_REQUIRE_WALL(wall);
    XvfbServer server(320, 240);
    if (!server.running())
        GTEST_SKIP() << "no X server for the test: " << server.failure();
    WindowHelper helper(server.display());
    ASSERT_TRUE(helper.ready());
    ASSERT_TRUE(helper.create("show", "Show", "Player", 60, 50, 80, 80, 0x2040C0));
    ASSERT_TRUE(helper.fill("show", 0, 0, 40, 40, 0xFF8000)); // the section's top-left tile
    WindowCapture capture(server.display());
    capture.selectWindow("Show", "Player", WindowHelper::exeName(), 1);
    ASSERT_TRUE(waitFor([&] { return capture.capturing(); }, 20.0));

    auto input = std::make_shared<WindowInput>();
    input->useWindowCapture = true;
    WallRig e(*wall, InputKind::Window, {input});
    e.engine.windowCapture = &capture;
    e.engine.start(-2);
    EXPECT_TRUE(e.showsEverywhere([](PixelPoint at) { return at.x == 0 && at.y == 0 ? 0xFF8000u : 0x2040C0u; }));
    // Drawing in the window follows.
    ASSERT_TRUE(helper.fill("show", 0, 0, 80, 80, 0x00FF00));
    EXPECT_TRUE(e.showsEverywhere([](PixelPoint) { return 0x00FF00u; }));
}

TEST(CaptureOnWall, CaptureSectionShowsTheCardsFramesAndARestartedCard)
{
    TAV_REQUIRE_WALL(wall);
    ASSERT_TRUE(kCardsOn);
    CaptureCardsGuard cards;
    enumerateDeckLinkCards();
    const auto sim = platform::simulatedCards().at(0);
    sim->reset();
    // Quadrants: each tile of the 2 x 2 section shows one after scaling to the section.
    sim->setPicture([](int x, int y, int w, int h) {
        static const unsigned colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
        return colours[(y * 2 / h) * 2 + x * 2 / w];
    });
    const auto& modes = platform::SimulatedCard::modes();
    const auto hp25 = std::find_if(modes.begin(), modes.end(),
                                   [](const auto& m) { return m.mode == platform::fourCC("Hp25"); });
    auto card = std::make_shared<BlackMagicInput>(0, static_cast<std::int32_t>(hp25 - modes.begin()), 0);
    card->start();
    ASSERT_TRUE(card->running.load());

    WallRig e(*wall, InputKind::Capture, {card});
    e.engine.start(-2);
    const auto quadrants = [](PixelPoint at) {
        static const unsigned colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
        return colours[(at.y / 40) * 2 + at.x / 40];
    };
    // The frames pass through 10-bit YCbCr on their way.
    EXPECT_TRUE(e.showsEverywhere(quadrants, 3));

    // A card that stops delivering is restarted by the engine and shows the new picture.
    sim->stallUntilRestart();
    sim->setPicture([](int, int, int, int) { return 0xFFFF00u; });
    EXPECT_TRUE(e.showsEverywhere([](PixelPoint) { return 0xFFFF00u; }, 3));
    const auto calls = sim->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "EnableVideoInput ntsc v210 4"), calls.end())
        << "restarted at mode 0 first";
    card->stop();
}

} // namespace
