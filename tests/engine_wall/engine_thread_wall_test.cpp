// The whole engine against the simulated wall (walls/transfer.json, tiles 0.0-0.3 a 2 x 2 section
// of 40 x 40 tiles): Engine::start(-2) runs the engine thread, which starts the timer, transfer
// and queueing threads; a pattern screen and a desktop screen (a private Xvfb) reach the tiles.
#include "engine/engine.h"
#include "engine/engine_flags.h"
#include "engine/screen_input.h"
#include "engine/screen_list.h"
#include "engine/section_slot.h"
#include "foundation/settings_model.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/section_rig.h"
#include "tests/support/tile_wall.h"
#include "tests/support/xvfb_server.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/udp_device.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <shared_mutex>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const char* const kTiles[] = {"0.0", "0.1", "0.2", "0.3"};

bool waitFor(const std::function<bool()>& done, double seconds = 5.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> engineEvents(const HubRecorder& hub)
{
    std::vector<std::string> out;
    for (const auto& r : hub.records()) {
        if (r.kind != HubRecord::Event)
            continue;
        if (auto s = std::dynamic_pointer_cast<StateChangeEvent>(r.event))
            out.push_back(std::to_string(static_cast<int>(s->state)));
        else if (r.event->typeId() == StartEvent::TypeId)
            out.push_back("start");
        else if (r.event->typeId() == StopEvent::TypeId)
            out.push_back("stop");
    }
    return out;
}

// Position of the first log line starting with `text`, or -1.
long logIndex(const std::vector<std::string>& logs, const std::string& text)
{
    const auto it = std::find_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
    return it == logs.end() ? -1 : static_cast<long>(it - logs.begin());
}

// One screen with a 2 x 2 section on the wall's first strand, an adapter set to enumerate in the
// registry, and an engine whose thread body is the engine thread.
struct EngineRig {
    TileWall& wall;
    ScreenListGuard lists;
    IoThreads io;
    AdapterList savedAdapters;
    std::shared_ptr<Adapter> adapter = std::make_shared<Adapter>();
    SectionRig rig{10, 2, 2, PixelFormat::Rgb8, 0};
    Engine engine;

    explicit EngineRig(TileWall& w) : wall(w)
    {
        extraFrameSkip = 0;
        adapter->deviceName = wall.adapterName();
        adapter->friendlyName = "Wall";
        adapter->ip = htonl(UdpEndpoint::fromText(wall.adapterIp(), 0).ipv4());
        adapter->mask = htonl(~0u << (32 - wall.prefix()));
        adapter->autoEnumerate = true;
        adapter->sections = {rig.section};
        rig.section->adapterLink = adapter;
        for (std::size_t j = 0; j < 4; ++j) {
            const WallTile& t = wall.tile(kTiles[j]);
            Tile& tile = *rig.section->tiles[j];
            tile.id = t.id;
            tile.endpoint = UdpEndpoint::fromText(t.ip, kTilePort);
            tile.adapterLink = adapter;
        }
        rig.screen->uid = "wall-screen";
        ScreenList = {rig.screen};
        SectionList = {rig.section};
        {
            std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
            savedAdapters = adapterRegistry().adapters;
            adapterRegistry().adapters = {adapter};
        }
        engine.transferIo = io.service;
        engine.engineThreadBody = [this](std::int32_t i) { engine.engineThreadMain(i); };
    }

    ~EngineRig()
    {
        engine.stop();
        if (engine.engineThread.joinable())
            engine.engineThread.join();
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = savedAdapters;
    }

    // The tile's part of `picture`, as the wall shows it.
    std::vector<std::uint8_t> partOf(const SectionBuffer& picture, std::size_t j)
    {
        const PixelPoint at = rig.section->tileGeometry(static_cast<std::int32_t>(j), true);
        return expectedTile(picture, at.x, at.y, 40, 40, PixelFormat::Rgb8);
    }

    bool showsEverywhere(const std::function<std::vector<std::uint8_t>(std::size_t)>& expected, double seconds = 5.0)
    {
        return waitFor(
            [&] {
                for (std::size_t j = 0; j < 4; ++j) {
                    const TilePicture shown = wall.picture(kTiles[j]);
                    if (shown.format != PixelFormat::Rgb8 || !shown.missingRows.empty() || shown.pixels != expected(j))
                        return false;
                }
                return true;
            },
            seconds);
    }
};

std::vector<std::uint8_t> solid(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 40 * 40; ++i)
        out.insert(out.end(), {r, g, b});
    return out;
}

TEST(EngineOnWall, PatternScreenReachesEveryTileAndStopBlanksIt)
{
    TAV_REQUIRE_WALL(wall);
    HubRecorder hub;
    EngineRig e(*wall);
    e.rig.screen->input = InputKind::Pattern;
    // Smpte bars without motion: still, and different across tiles.
    e.rig.screen->patternRenderer.setPattern(11);
    e.rig.screen->patternRenderer.motion = 0;

    // The pattern as its renderer draws it for this section.
    const FrameInfo fi = e.rig.section->frameInfo();
    SectionBuffer reference(fi);
    PatternRenderer renderer;
    renderer.motion = 0;
    renderer.render(11, *e.rig.section, fi, reference, {255, 255, 255}, 0.0f);

    e.engine.start(-2);
    ASSERT_TRUE(waitFor([&] { return e.engine.state.load() == EngineState::Running; }));
    EXPECT_TRUE(e.showsEverywhere([&](std::size_t j) { return e.partOf(reference, j); }));
    EXPECT_NE(e.partOf(reference, 0), e.partOf(reference, 1)) << "the pattern must differ across tiles";
    for (std::size_t j = 0; j < 4; ++j)
        EXPECT_EQ(wall->picture(kTiles[j]).pixels, e.partOf(reference, j)) << kTiles[j];

    e.engine.stop();
    EXPECT_EQ(e.engine.state.load(), EngineState::Stopped);
    // The countdown's black renders went out before the transfer threads stopped.
    for (std::size_t j = 0; j < 4; ++j)
        EXPECT_EQ(wall->picture(kTiles[j]).pixels, solid(0, 0, 0)) << kTiles[j];

    EXPECT_THAT(engineEvents(hub), ::testing::ElementsAre("1", "2", "3", "start", "4", "0", "stop"));
    const std::vector<std::string> logs = hub.logTexts();
    const long timer = logIndex(logs, "Timer thread created...");
    const long transfer = logIndex(logs, "Transfer Thread thread created...");
    const long queue = logIndex(logs, "queueing thread created...");
    const long queueEnd = logIndex(logs, "queue thread exited...");
    const long transferEnd = logIndex(logs, "transfer thread 0 exited...");
    const long timerEnd = logIndex(logs, "timer thread exited...");
    const long engineEnd = logIndex(logs, "Engine thread exited...");
    EXPECT_TRUE(timer >= 0 && timer < transfer && transfer < queue) << timer << " " << transfer << " " << queue;
    EXPECT_TRUE(queue < queueEnd && queueEnd < transferEnd && transferEnd < timerEnd && timerEnd < engineEnd)
        << queueEnd << " " << transferEnd << " " << timerEnd << " " << engineEnd;
}

TEST(EngineOnWall, BlankingShowsBlackUntilCleared)
{
    TAV_REQUIRE_WALL(wall);
    EngineRig e(*wall);
    e.rig.screen->input = InputKind::Pattern;
    e.rig.screen->patternRenderer.setPattern(0); // red
    e.engine.start(-2);
    ASSERT_TRUE(e.showsEverywhere([](std::size_t) { return solid(255, 0, 0); }));
    blanked = true;
    EXPECT_TRUE(e.showsEverywhere([](std::size_t) { return solid(0, 0, 0); }));
    blanked = false;
    EXPECT_TRUE(e.showsEverywhere([](std::size_t) { return solid(255, 0, 0); }));
}

TEST(EngineOnWall, DesktopContentReachesTheTiles)
{
    TAV_REQUIRE_WALL(wall);
    XvfbServer server(160, 120);
    if (!server.running())
        GTEST_SKIP() << "no X server for the test: " << server.failure();
    ControllerSettings& live = controllerSettings();
    std::vector<std::shared_ptr<Input>> savedInputs;
    {
        std::lock_guard<std::mutex> guard(live.fileMutex);
        savedInputs = live.inputs;
        auto display = std::make_shared<ScreenInput>();
        display->scrapeMode = 0;
        live.inputs = {display};
    }
    {
        EngineRig e(*wall);
        e.rig.screen->input = InputKind::Display;
        e.engine.desktopDisplayName = server.display();
        ASSERT_TRUE(server.fill(0, 0, 160, 120, 0x2040C0));
        ASSERT_TRUE(server.fill(0, 0, 40, 40, 0xFF8000)); // the section's top-left tile
        e.engine.start(-2);
        const auto expected = [&](std::size_t j) {
            const PixelPoint at = e.rig.section->tileGeometry(static_cast<std::int32_t>(j), true);
            return at.x == 0 && at.y == 0 ? solid(0xFF, 0x80, 0x00) : solid(0x20, 0x40, 0xC0);
        };
        EXPECT_TRUE(e.showsEverywhere(expected));
        // A change of the desktop follows.
        ASSERT_TRUE(server.fill(0, 0, 160, 120, 0x00FF00));
        EXPECT_TRUE(e.showsEverywhere([](std::size_t) { return solid(0, 255, 0); }));
    }
    std::lock_guard<std::mutex> guard(live.fileMutex);
    live.inputs = savedInputs;
}

} // namespace
