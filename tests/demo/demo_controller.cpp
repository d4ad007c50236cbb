// The demonstration run by scripts/demo: the real controller program `Tavrel` starts headless
// against the simulated wall it runs under, its main button is pressed, and once the wall
// streams a PNG of what it shows is written into the folder given as the argument.
#include "tests/support/controller_process.h"
#include "tests/support/tile_wall.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace tavrel::test;

namespace {

// Polls every 100 ms until each tile has taken at least `frames` pictures with no rows missing,
// and returns false once `seconds` have passed; `all` starts true, so a wall without tiles passes
// at once.
bool everyTileShowsFrames(TileWall& wall, int frames, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        bool all = true;
        for (const WallTile& t : wall.tiles()) {
            const TilePicture p = wall.picture(t.name);
            all = all && p.frames >= frames && p.missingRows.empty();
        }
        if (all)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Without an argument the PNG goes into the current folder.
    const std::string out = argc > 1 ? argv[1] : ".";
    std::string reason;
    auto wall = TileWall::fromEnvironment(&reason);
    if (!wall) {
        std::printf("demo_controller: no simulated wall: %s\n", reason.c_str());
        // A missing wall ends the run with 77, a status kept apart from the failure status 1 used
        // below.
        return 77;
    }
    // Reset before the controller starts, so that the pictures counted later come from this run.
    wall->reset();
    ControllerOptions options;
    options.page = ControllerProcess::pressMainButtonPage;
    ControllerProcess tavrel(options);
    if (!tavrel.start()) {
        std::printf("demo_controller: %s\n", tavrel.failure().c_str());
        return 1;
    }
    std::printf("demo_controller: Tavrel runs headless with the data folder %s; its main button is pressed\n",
                tavrel.dataRoot().c_str());
    int failures = 0;
    // The log line is waited for first, up to 90 s, and the wall is polled only after it: up to 60
    // s for five whole pictures on every tile.
    if (tavrel.waitForLog("Screen started", 90) && everyTileShowsFrames(*wall, 5, 60)) {
        wall->writePng(out + "/wall-controller.png");
        std::printf("demo_controller: \"Screen started\"; the wall's %zu tiles, none of them placed on a screen "
                    "yet, show their identification pages: %s/wall-controller.png\n",
                    wall->tiles().size(), out.c_str());
    } else {
        std::printf("demo_controller: the wall did not start; the controller's log:\n%s\n", tavrel.log().c_str());
        ++failures;
    }
    // The controller is stopped on both paths, and its exit status counts toward the demo's own.
    const int status = tavrel.stop();
    std::printf("demo_controller: Tavrel closed on SIGTERM with exit status %d\n", status);
    // The demo succeeds only when the wall started and the controller also closed with status 0.
    return failures == 0 && status == 0 ? 0 : 1;
}
