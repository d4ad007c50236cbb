// The demonstration run by scripts/demo: the engine streams a test pattern, a region of a desktop
// (a private Xvfb) and, when TAVREL_SIMULATED_CARDS offers one, a simulated capture card's colour
// bars to a simulated wall of 4 x 2 tiles, and a PNG of what the wall shows is written for each
// into the folder given as the argument.
#include "engine/sources/black_magic.h"
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/wall/screen.h"
#include "engine/sources/screen_input.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/settings_model.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/tile_wall.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/fresh_tile.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include <QCoreApplication>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <shared_mutex>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The j-th name here is given index j in the section below, so the order of the names decides each
// tile's place in the 4 x 2 section.
const char* const kTiles[] = {"0.0", "0.1", "0.2", "0.3", "1.0", "1.1", "1.2", "1.3"};

// Checks `done` before the clock, every 20 ms for up to `seconds` (10 by default); a condition
// that is already true returns at once.
bool waitFor(const std::function<bool()>& done, double seconds = 10.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Every tile has shown at least `frames` complete pictures.
// Every tile has shown `frames` whole pictures; with `lit`, each also shows something not black
// (a source that delivers its first picture late is waited for).
bool wallShows(TileWall& wall, int frames, bool lit = false)
{
    // Fails as soon as one tile is short of frames or missing rows. With `lit`, a tile whose pixel
    // bytes are all zero (wholly black) also fails.
    return waitFor([&] {
        for (const char* name : kTiles) {
            const TilePicture p = wall.picture(name);
            if (p.frames < frames || !p.missingRows.empty())
                return false;
            if (lit && std::all_of(p.pixels.begin(), p.pixels.end(), [](std::uint8_t v) { return v == 0; }))
                return false;
        }
        return true;
    });
}

} // namespace

int main(int argc, char** argv)
{
    // Both names are set before the application object is constructed.
    QCoreApplication::setOrganizationName("Tarn64");
    QCoreApplication::setApplicationName("Tarn64 Controller");
    QCoreApplication app(argc, argv);
    const std::string out = argc > 1 ? argv[1] : ".";
    std::string reason;
    auto wall = TileWall::fromEnvironment(&reason);
    if (!wall) {
        std::printf("demo_stream: no simulated wall: %s\n", reason.c_str());
        return 77;
    }
    wall->reset();
    XvfbServer server(320, 160);
    if (!server.running()) {
        std::printf("demo_stream: no X server: %s\n", server.failure().c_str());
        // Unlike a missing wall (77), a missing X server counts as a failure.
        return 1;
    }

    IoThreads io;
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = wall->adapterName();
    adapter->friendlyName = "Wall";
    // The address and the mask are kept in network order, as `htonl` makes them here.
    adapter->ip = htonl(UdpEndpoint::fromText(wall->adapterIp(), 0).ipv4());
    // The mask is built from the prefix length, for example prefix 24: ~0u << 8 = 0xFFFFFF00.
    adapter->mask = htonl(~0u << (32 - wall->prefix()));
    adapter->autoEnumerate = true;
    auto screen = std::make_shared<Screen>();
    screen->format = screen->activeFormat = 1; // Rgb8
    auto section = std::make_shared<ScreenSection>(screen);
    screen->sections = {section};
    section->tileType = 10;
    section->width = 4;
    section->height = 2;
    // The section spans 4 x 2 tiles of type 10, matching the eight names in `kTiles`.
    section->wiring = Wiring::TopLeftAcross;
    section->adapterLink = adapter;
    // Each section tile takes its id and address from the simulated wall's tile of the same name,
    // so the engine's frames reach the right simulated tile.
    for (int j = 0; j < 8; ++j) {
        auto tile = freshTile();
        const WallTile& t = wall->tile(kTiles[j]);
        tile->tileType = 10;
        tile->indexInSection = static_cast<std::uint32_t>(j);
        tile->id = t.id;
        // Every tile listens on the same `kTilePort` at its own address.
        tile->endpoint = UdpEndpoint::fromText(t.ip, kTilePort);
        tile->adapterLink = adapter;
        section->tiles.push_back(tile);
    }
    // The adapter, the global screen and section lists and the registry all point at the same
    // objects; the global ones are cleared at the end.
    adapter->sections = {section};
    ScreenList = {screen};
    SectionList = {section};
    {
        // The adapters are replaced under the registry's exclusive lock.
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = {adapter};
    }
    {
        ControllerSettings& live = controllerSettings();
        // The live inputs are replaced while `fileMutex` is held; the display input with
        // `scrapeMode` 1 serves the desktop stage.
        std::lock_guard<std::mutex> guard(live.fileMutex);
        auto display = std::make_shared<ScreenInput>();
        display->scrapeMode = 1;
        live.inputs = {display};
    }

    Engine engine;
    engine.transferIo = io.service;
    engine.desktopDisplayName = server.display();
    // Each engine thread runs `engineThreadMain` with its own index.
    engine.engineThreadBody = [&engine](std::int32_t i) { engine.engineThreadMain(i); };
    int failures = 0;

    // 1. The Smpte bars, still.
    screen->input = InputKind::Pattern;
    screen->patternRenderer.setPattern(11);
    // With motion 0 the pattern stays still.
    screen->patternRenderer.motion = 0;
    engine.start(-2);
    if (wallShows(*wall, 3)) {
        wall->writePng(out + "/wall-pattern.png");
        std::printf("demo_stream: the wall shows the Smpte test pattern: %s/wall-pattern.png\n", out.c_str());
    } else {
        std::printf("demo_stream: the test pattern did not reach every tile\n");
        ++failures;
    }
    // The engine is stopped after each stage, so the next stage starts it again with the new
    // input.
    engine.stop();

    // 2. A region of the desktop: coloured bands and a block across them.
    server.fill(0, 0, 320, 160, 0x101010);
    const unsigned long bands[] = {0xE02020, 0x20C040, 0x2050E0, 0xF0D020};
    for (int i = 0; i < 4; ++i)
        server.fill(i * 40, 0, 40, 80, bands[i]);
    server.fill(30, 20, 100, 40, 0xFFFFFF);
    // Reset again, so that the three pictures waited for belong to this stage and not to the
    // pattern stage.
    wall->reset();
    screen->input = InputKind::Display;
    engine.start(-2);
    if (wallShows(*wall, 3)) {
        wall->writePng(out + "/wall-desktop.png");
        std::printf("demo_stream: the wall shows the desktop region (0, 0, 160, 80): %s/wall-desktop.png\n",
                    out.c_str());
    } else {
        std::printf("demo_stream: the desktop region did not reach every tile\n");
        ++failures;
    }
    engine.stop();

    // 3. A capture card: the simulated card's colour bars, scaled to the section.
    enumerateDeckLinkCards();
    if (!captureCards().empty()) {
        auto card = std::make_shared<BlackMagicInput>(0, 7, 0); // 1080p25, the card's signal
        card->start();
        {
            ControllerSettings& live = controllerSettings();
            std::lock_guard<std::mutex> guard(live.fileMutex);
            // The card is added after the display input, under the same `fileMutex`.
            live.inputs.push_back(card);
        }
        wall->reset();
        screen->input = InputKind::Capture;
        engine.start(-2);
        // `lit` is asked for here because the wall could show black pictures before the card's
        // first frame arrives.
        if (card->running && wallShows(*wall, 3, true)) {
            wall->writePng(out + "/wall-capture.png");
            std::printf("demo_stream: the wall shows the colour bars of %s: %s/wall-capture.png\n",
                        card->name.c_str(), out.c_str());
        } else {
            std::printf("demo_stream: the capture card's frames did not reach every tile\n");
            ++failures;
        }
        // The engine is stopped before the card that feeds it.
        engine.stop();
        card->stop();
    } else {
        std::printf("demo_stream: no capture card (TAVREL_SIMULATED_CARDS is not set)\n");
    }
    {
        // The global adapter, screen and section lists are emptied before the demo returns.
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters.clear();
    }
    ScreenList.clear();
    SectionList.clear();
    return failures == 0 ? 0 : 1;
}
