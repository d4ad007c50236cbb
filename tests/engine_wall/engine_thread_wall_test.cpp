// The whole engine against the simulated wall (walls/transfer.json, tiles 0.0-0.3 a 2 x 2 section
// of 40 x 40 tiles): Engine::start(-2) runs the engine thread, which starts the timer, transfer
// and queueing threads; a pattern screen and a desktop screen (a private Xvfb) reach the tiles.
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/sources/screen_input.h"
#include "engine/wall/screen_list.h"
#include "engine/realtime/section_slot.h"
#include "engine/sources/input.h"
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
#include "tiles/wire_bytes.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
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

// What the engine had started when each worker logged its "created" line, read on that worker's
// own thread: the start order as the engine made it, whatever order the lines arrive in.
class StartOrderProbe {
public:
    explicit StartOrderProbe(const Engine& engine) : state_(std::make_shared<State>())
    {
        state_->engine = &engine;
        auto handler = std::make_unique<ClientMessageHandler>("start order");
        handler->onLog = [s = state_](const std::string& text, LogLevel, int) {
            std::lock_guard<std::mutex> guard(s->mutex);
            if (!s->active)
                return;
            // Both handles were set before the logging thread was made.
            if (text == "Transfer Thread thread created...")
                s->seen.push_back(s->engine->timerThread.joinable() ? "transfer after timer" : "transfer first");
            else if (text == "queueing thread created...")
                s->seen.push_back(s->engine->transferThreads.size() == 1 ? "queueing after transfer"
                                                                         : "queueing before transfer");
        };
        addClientHandler(std::move(handler));
    }
    ~StartOrderProbe()
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->active = false; // handlers stay registered; this one goes inert
    }
    std::vector<std::string> seen() const
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        return state_->seen;
    }

private:
    struct State {
        std::mutex mutex;
        bool active = true;
        const Engine* engine = nullptr;
        std::vector<std::string> seen;
    };
    std::shared_ptr<State> state_;
};

// Position of the first log line starting with `text`, or -1.
long logIndex(const std::vector<std::string>& logs, const std::string& text)
{
    const auto it = std::find_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
    return it == logs.end() ? -1 : static_cast<long>(it - logs.begin());
}

// One screen with a 2 x 2 section on the wall's first strand (and, when asked, a second section
// on tile 1.0, 64 x 32), an adapter set to enumerate in the registry, and an engine whose thread
// body is the engine thread.
struct EngineRig {
    TileWall& wall;
    ScreenListGuard lists;
    IoThreads io;
    AdapterList savedAdapters;
    std::shared_ptr<Adapter> adapter = std::make_shared<Adapter>();
    SectionRig rig;
    std::shared_ptr<ScreenSection> second;
    Engine engine;

    explicit EngineRig(TileWall& w, std::int32_t format = PixelFormat::Rgb8, bool twoSections = false)
        : wall(w), rig(10, 2, 2, format, 0)
    {
        extraFrameSkip = 0;
        adapter->deviceName = wall.adapterName();
        adapter->friendlyName = "Wall";
        adapter->ip = htonl(UdpEndpoint::fromText(wall.adapterIp(), 0).ipv4());
        adapter->mask = htonl(~0u << (32 - wall.prefix()));
        adapter->autoEnumerate = true;
        adapter->sections = {rig.section};
        place(*rig.section, {kTiles[0], kTiles[1], kTiles[2], kTiles[3]});
        rig.screen->uid = "wall-screen";
        ScreenList = {rig.screen};
        SectionList = {rig.section};
        if (twoSections) {
            second = std::make_shared<ScreenSection>(rig.screen);
            second->tileType = 11;
            second->wiring = Wiring::TopLeftAcross;
            second->listIndex = 1;
            second->index = 1;
            second->tiles = {freshTile()};
            second->tiles[0]->tileType = 11;
            rig.screen->sections.push_back(second);
            place(*second, {"1.0"});
            adapter->sections.push_back(second);
            SectionList.push_back(second);
        }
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
        // A stop is refused while the engine is still starting.
        waitFor([&] {
            const EngineState s = engine.state.load();
            return s != EngineState::Starting && s != EngineState::Enumerating;
        });
        engine.stop();
        if (engine.engineThread.joinable())
            engine.engineThread.join();
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = savedAdapters;
    }

    void place(ScreenSection& section, const std::vector<std::string>& names)
    {
        section.adapterLink = adapter;
        for (std::size_t j = 0; j < names.size(); ++j) {
            const WallTile& t = wall.tile(names[j]);
            Tile& tile = *section.tiles[j];
            tile.id = t.id;
            tile.endpoint = UdpEndpoint::fromText(t.ip, kTilePort);
            tile.adapterLink = adapter;
        }
    }

    std::vector<std::string> tileNames() const
    {
        std::vector<std::string> names(std::begin(kTiles), std::end(kTiles));
        if (second)
            names.push_back("1.0");
        return names;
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
                    if (!shown.missingRows.empty() || shown.pixels != expected(j))
                        return false;
                }
                return true;
            },
            seconds);
    }
};

// A solid picture as a tile of `pixels` pixels shows it, in Rgb8 (3 bytes a pixel) or, with
// `wide`, in Rgb16 (three little-endian 16-bit samples a pixel).
std::vector<std::uint8_t> solid(std::uint16_t r, std::uint16_t g, std::uint16_t b, bool wide = false,
                                int pixels = 40 * 40)
{
    std::vector<std::uint8_t> out;
    for (int i = 0; i < pixels; ++i) {
        for (const std::uint16_t v : {r, g, b}) {
            out.push_back(static_cast<std::uint8_t>(v));
            if (wide)
                out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return out;
}

TEST(EngineOnWall, PatternScreenReachesEveryTileAndStopBlanksIt)
{
    TAV_REQUIRE_WALL(wall);
    HubRecorder hub;
    EngineRig e(*wall);
    StartOrderProbe order(e.engine);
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
    EXPECT_THAT(order.seen(), ::testing::UnorderedElementsAre("transfer after timer", "queueing after transfer"));
    // The engine thread stops and joins the workers one after the other, so their last lines
    // come in that order.
    const std::vector<std::string> logs = hub.logTexts();
    const long timer = logIndex(logs, "Timer thread created...");
    const long queue = logIndex(logs, "queueing thread created...");
    const long queueEnd = logIndex(logs, "queue thread exited...");
    const long transferEnd = logIndex(logs, "transfer thread 0 exited...");
    const long timerEnd = logIndex(logs, "timer thread exited...");
    const long engineEnd = logIndex(logs, "Engine thread exited...");
    EXPECT_GE(timer, 0);
    EXPECT_TRUE(queue >= 0 && queue < queueEnd && queueEnd < transferEnd && transferEnd < timerEnd && timerEnd < engineEnd)
        << queueEnd << " " << transferEnd << " " << timerEnd << " " << engineEnd;
}

// The Gamma brightness (16.16 fixed point) of the last Gamma packet the tile acted on; -1 before any.
double gammaBrightness(TileWall& wall, const std::string& tile)
{
    const auto packets = wall.received(tile, "Gamma");
    if (packets.empty() || packets.back().size() < 110)
        return -1.0;
    const std::uint8_t* p = packets.back().data();
    const std::uint32_t fixed = std::uint32_t{wire::getU16(p, 106)} << 16 | wire::getU16(p, 108);
    return fixed / 65536.0;
}

// Sets the live global settings for a test and puts them back afterwards.
struct LiveSettings {
    ControllerSettings& live = controllerSettings();
    GlobalSettings savedGlobal;
    std::vector<std::shared_ptr<Input>> savedInputs;

    LiveSettings()
    {
        std::lock_guard<std::mutex> guard(live.fileMutex);
        savedGlobal = live.global;
        savedInputs = live.inputs;
    }
    ~LiveSettings()
    {
        std::lock_guard<std::mutex> guard(live.fileMutex);
        live.global = savedGlobal;
        live.inputs = savedInputs;
    }
    template <typename Change>
    void change(Change&& c)
    {
        std::lock_guard<std::mutex> guard(live.fileMutex);
        c(live);
    }
};

TEST(EngineOnWall, BrightnessChangesReachTheTilesWhileRunning)
{
    TAV_REQUIRE_WALL(wall);
    LiveSettings settings;
    EngineRig e(*wall, PixelFormat::Rgb16);
    e.rig.screen->input = InputKind::Pattern;
    e.rig.screen->patternRenderer.setPattern(6); // white
    e.engine.start(-2);
    ASSERT_TRUE(waitFor([&] { return e.engine.state.load() == EngineState::Running; }));
    ASSERT_TRUE(e.showsEverywhere([](std::size_t) { return solid(65025, 65025, 65025, true); }));
    EXPECT_TRUE(waitFor([&] { return gammaBrightness(*wall, "0.0") == 1.0; }));

    settings.change([](ControllerSettings& s) {
        s.global.brightness = 0.5f;
        s.global.greenBrightness = 0.5f;
    });
    // Section colour: lround(gain x brightness x 255) per channel (128, 64, 128), times 255.
    EXPECT_TRUE(e.showsEverywhere([](std::size_t) { return solid(255 * 128, 255 * 64, 255 * 128, true); }));
    EXPECT_TRUE(waitFor([&] { return gammaBrightness(*wall, "0.3") == 0.5; }));
    EXPECT_EQ(e.engine.state.load(), EngineState::Running);
}

// Whatever drew the last picture, after StopEvent every tile of every section shows black. Kept
// against the written countdown, which counts rendered sections: with five sections or more it
// ends inside one frame and later sections of that frame are drawn unblanked; here it counts
// whole frames, each blanking every section.
TEST(EngineOnWall, StopCountsDownWholeFramesSoEveryTileOfEverySectionEndsBlack)
{
    TAV_REQUIRE_WALL(wall);
    XvfbServer server(160, 120);
    struct Case {
        const char* name;
        std::int32_t input;
        bool twoSections;
    };
    for (const Case& c : {Case{"pattern", InputKind::Pattern, false}, Case{"pattern, two sections", InputKind::Pattern, true},
                          Case{"display, two sections", InputKind::Display, true}}) {
        if (c.input == InputKind::Display && !server.running()) {
            std::printf("desktop case skipped, no X server: %s\n", server.failure().c_str());
            continue;
        }
        wall->reset();
        LiveSettings settings;
        if (c.input == InputKind::Display) {
            settings.change([](ControllerSettings& s) {
                auto display = std::make_shared<ScreenInput>();
                display->scrapeMode = 0;
                s.inputs = {display};
            });
            ASSERT_TRUE(server.fill(0, 0, 160, 120, 0xFF0000));
        }
        EngineRig e(*wall, PixelFormat::Rgb8, c.twoSections);
        e.rig.screen->input = c.input;
        e.rig.screen->patternRenderer.setPattern(0); // red
        e.engine.desktopDisplayName = server.display();
        // Three runs, each stopped while the wall shows red.
        for (int run = 0; run < 3; ++run) {
            e.engine.start(-2);
            ASSERT_TRUE(waitFor([&] { return e.engine.state.load() == EngineState::Running; })) << c.name;
            ASSERT_TRUE(e.showsEverywhere([](std::size_t) { return solid(255, 0, 0); })) << c.name;
            if (c.twoSections) {
                ASSERT_TRUE(waitFor([&] { return wall->picture("1.0").pixels == solid(255, 0, 0, false, 64 * 32); }))
                    << c.name;
            }
            e.engine.stop();
            ASSERT_EQ(e.engine.state.load(), EngineState::Stopped);
            for (const std::string& tile : e.tileNames()) {
                const int pixels = tile == "1.0" ? 64 * 32 : 40 * 40;
                EXPECT_EQ(wall->picture(tile).pixels, solid(0, 0, 0, false, pixels)) << c.name << ", run " << run
                                                                                     << ", tile " << tile;
            }
        }
    }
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
