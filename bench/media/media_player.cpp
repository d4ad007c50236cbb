// The built-in media player on a 64-tile wall: the real program on a private Xvfb plays a
// 640 x 360 video at 30 frames/s, a screen of all 64 tiles shows the player's window through
// window capture. Prints, per second over the run, the pictures the player drew, the frames
// sent to the wall, the frames that changed what the tiles show (as the wall counts them) and
// the processor time of the whole program (in cores); the player's pictures the wall never
// showed; then how often the whole wall's picture can be read back, for comparison.
// Run under the wall harness:
//   tests/support/wall_netns.py --wall tests/wall/walls/soak64.json -- build/bench/bench_media_player [seconds]
#include "tests/support/controller_process.h"
#include "tests/support/media_files.h"
#include "tests/support/one_screen_page.h"
#include "tests/support/tile_wall.h"
#include "tests/support/xvfb_server.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace tavrel::test;

namespace {

// One screen of the eight strands of eight tiles, on the window input; then the main button.
std::string wallPage()
{
    std::string corners;
    for (char strand = 'a'; strand <= 'h'; ++strand) {
        const std::string first = std::string("A") + strand + "1", last = std::string("A") + strand + "8";
        corners += "\"" + first + "\", \"" + last + "\", \"" + first + "\", \"" + last + "\",";
    }
    corners.pop_back();
    return screenPage(3, 8, 8, corners);
}

double processSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The newest "drawn N" the start-up script logged.
double lastDrawn(const std::string& log)
{
    const auto at = log.rfind("drawn ");
    return at == std::string::npos ? 0 : std::atof(log.c_str() + at + 6);
}

// Waits (up to 5 s) for the start-up script's next "drawn" line and answers its count: the
// wall asked right after it counts over the same stretch, give or take a frame.
double nextDrawn(const ControllerProcess& tavrel)
{
    const double before = lastDrawn(tavrel.log());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const double now = lastDrawn(tavrel.log());
        if (now != before || std::chrono::steady_clock::now() > until)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::size_t pictureHash(const TilePicture& p)
{
    return std::hash<std::string>()(std::string(p.pixels.begin(), p.pixels.end()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
    std::string reason;
    auto wall = TileWall::fromEnvironment(&reason);
    if (!wall) {
        std::printf("bench_media_player: no simulated wall: %s\n", reason.c_str());
        return 77;
    }
    QTemporaryDir media;
    // The bars scroll 4 pixels a frame: every frame changes the part of the window the wall shows
    // (a ball changes it only while it crosses that part).
    if (!writeTestVideo(media.path() + "/clip.avi", "smpte", "0xffffffff", 300, 640, 360, {"horizontal-speed=4"})) {
        std::printf("bench_media_player: gst-launch-1.0 could not make the video\n");
        return 1;
    }
    XvfbServer server(1920, 1080);
    if (!server.running()) {
        std::printf("bench_media_player: no Xvfb: %s\n", server.failure().c_str());
        return 77;
    }
    std::string settings = ControllerProcess::defaultSettings(false);
    setGlobal(settings, "\"mediaFolder\": \"" + media.path().toStdString() + "\"");
    addMediaPlayer(settings, "\"size\": 1, \"x\": 0, \"y\": 0, \"width\": 640, \"height\": 360", "\"mode\": 1, \"transition\": 0, \"autoplay\": true");
    ControllerOptions options;
    options.page = wallPage();
    options.display = server.display();
    options.settings = settings;
    options.files = {{"startup.lua", "local function tick() print('drawn ' .. renderer.call('picturesDrawn')) "
                                     "thread.timer(1, tick) end thread.timer(1, tick)\n"}};
    ControllerProcess tavrel(options);
    if (!tavrel.start() || !tavrel.waitForLog("Screen started", 180)) {
        std::printf("bench_media_player: the wall did not start\n%s\n", tavrel.log().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5)); // past the start
    std::vector<std::string> tiles;
    for (const WallTile& t : wall->tiles())
        tiles.push_back(t.name);
    // The wall counts the frames that changed what its tiles show, as it shows them: the run
    // reads nothing from the wall but that count and one tile's VSyncs, each right after the
    // player's count at both ends, outside the stretch the program's processor time covers.
    const std::string probe = tiles.front();
    const double drawn0 = nextDrawn(tavrel);
    const long changed0 = wall->changedFrames();
    const int vsyncs0 = wall->tileState(probe)["vsync_count"].toInt();
    const double cpu0 = processSeconds(tavrel.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds - 1));
    const double drawn = nextDrawn(tavrel) - drawn0;
    const auto asked = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(asked - start).count();
    const double cpu = processSeconds(tavrel.pid()) - cpu0;
    const long changed = wall->changedFrames() - changed0;
    const int vsyncs = wall->tileState(probe)["vsync_count"].toInt() - vsyncs0;
    const double answer = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();

    // For comparison, the wall's picture read whole, all 64 tiles per sample, as fast as it can
    // be read: a change between two samples counts once, however many frames came between.
    const int sampleSeconds = std::min(seconds, 5);
    std::size_t last = 0;
    long samples = 0, sampledChanges = 0;
    const auto sampling = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - sampling < std::chrono::seconds(sampleSeconds)) {
        std::size_t hash = 0;
        for (const std::string& name : tiles)
            hash = hash * 31 + pictureHash(wall->picture(name));
        sampledChanges += hash != last ? 1 : 0;
        last = hash;
        ++samples;
    }
    const double sampled = std::chrono::duration<double>(std::chrono::steady_clock::now() - sampling).count();

    std::printf("bench_media_player: 640 x 360 video at 30 frames/s on %zu tiles, %.1f s\n", wall->tiles().size(),
                elapsed);
    std::printf("  player pictures drawn per second   %.1f\n", drawn / elapsed);
    std::printf("  frames sent to the wall per second %.1f (VSyncs tile %s acted on)\n", vsyncs / elapsed,
                probe.c_str());
    std::printf("  new wall pictures per second       %.1f (frames that changed a tile, counted by the wall)\n",
                changed / elapsed);
    std::printf("  player pictures the wall missed    %.0f of %.0f (less the ones it showed besides)\n",
                drawn - static_cast<double>(changed), drawn);
    if (answer > 1.0)
        std::printf("  (the wall took %.1f s to answer: its figures cover that much more)\n", answer);
    std::printf("  processor time of Tavrel           %.2f cores\n", cpu / elapsed);
    std::printf("  read whole from the wall           %.1f samples/s, %.1f of them new/s (%zu tiles a sample, %.1f s)\n",
                samples / sampled, sampledChanges / sampled, tiles.size(), sampled);
    if (drawn <= 0 || vsyncs <= 0)
        std::printf("bench_media_player: the player drew nothing or the wall got no frames; the log:\n%s\n",
                    tavrel.log().c_str());
    tavrel.stop();
    return 0;
}
