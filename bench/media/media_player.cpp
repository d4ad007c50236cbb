// The built-in media player on a 64-tile wall for a long run: the real program on a private Xvfb
// plays a folder of three pictures and a 10 s H.264 video (3 s dwell, fades and slides), and a
// screen of all 64 tiles shows the player's window through window capture. Prints, per minute,
// the program's resident memory (and where it lies: the main heap, other anonymous memory,
// shared-memory segments), its threads and processor time, the player's pictures and the wall's
// new pictures a second; at the end the slope of the resident memory after the first 5 minutes
// (MB per hour, least squares over a sample every second), and how many of the video frames the
// player drew while the video was on show the wall never showed.
// Run under the wall harness:
//   tests/support/wall_netns.py --wall tests/wall/walls/soak64.json -- build/bench/bench_media_player [minutes]
#include "tests/support/controller_process.h"
#include "tests/support/media_files.h"
#include "tests/support/one_screen_page.h"
#include "tests/support/tile_wall.h"
#include "tests/support/xvfb_server.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace tavrel::test;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kVideoName = "d-clip.mp4";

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

// Resident memory in MB, cheaply.
double residentMb(int pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident memory in MB, split by kind of mapping, and the thread count.
struct Memory {
    double rss = 0, heap = 0, anon = 0, shm = 0;
    int threads = 0;
};

Memory memoryOf(int pid)
{
    Memory m;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    double* kind = nullptr;
    while (std::getline(smaps, line)) {
        // A mapping's header: "start-end perms offset dev inode [path]".
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, path;
            unsigned long inode = 0;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            if (path == "[heap]")
                kind = &m.heap;
            else if (path.rfind("/SYSV", 0) == 0)
                kind = &m.shm;
            else if (inode == 0 && (path.empty() || path[0] == '['))
                kind = &m.anon;
            else
                kind = nullptr;
        } else if (line.rfind("Rss:", 0) == 0) {
            const double mb = std::atof(line.c_str() + 4) / 1024.0;
            m.rss += mb;
            if (kind)
                *kind += mb;
        }
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            m.threads = std::atoi(line.c_str() + 8);
    return m;
}

// The start-up script's newest "tick N ITEM" line: the player's pictures drawn so far and the
// item on show.
struct Tick {
    double drawn = -1;
    std::string item;
    std::size_t at = std::string::npos; // where its line is in the log
};

Tick lastTick(const std::string& log)
{
    Tick t;
    const auto at = log.rfind("tick ");
    if (at == std::string::npos)
        return t;
    t.at = at;
    std::istringstream fields(log.substr(at + 5, log.find('\n', at) - at - 5));
    fields >> t.drawn;
    std::getline(fields >> std::ws, t.item);
    return t;
}

// Waits (up to 5 s) for the script's next tick: the wall asked right after it counts over the
// same stretch, give or take a frame.
Tick nextTick(const ControllerProcess& tavrel, const Tick& before)
{
    const auto until = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        const Tick now = lastTick(tavrel.log());
        if (now.at != before.at || Clock::now() > until)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// MB per hour of the least-squares line through (seconds, MB).
double slopePerHour(const std::vector<std::pair<double, double>>& points)
{
    if (points.size() < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = static_cast<double>(points.size());
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d * 3600.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
    std::string reason;
    auto wall = TileWall::fromEnvironment(&reason);
    if (!wall) {
        std::printf("bench_media_player: no simulated wall: %s\n", reason.c_str());
        return 77;
    }
    QTemporaryDir media;
    // The video's bars scroll 4 pixels a frame, so every frame changes what the wall shows.
    const bool made = writeSolidPicture(media.path() + "/a-red.png", 0xffc03020, 640, 360) &&
                      writeSolidPicture(media.path() + "/b-green.png", 0xff20c040, 640, 360) &&
                      writeSolidPicture(media.path() + "/c-blue.png", 0xff3040c0, 640, 360) &&
                      writeTestVideo(media.path() + "/" + kVideoName, "smpte", "0xffffffff", 300, 640, 360,
                                     {"horizontal-speed=4"}, VideoCoding::H264Mp4);
    if (!made) {
        std::printf("bench_media_player: the pictures or the video (gst-launch-1.0, openh264enc) could not be made\n");
        return 1;
    }
    XvfbServer server(1920, 1080);
    if (!server.running()) {
        std::printf("bench_media_player: no Xvfb: %s\n", server.failure().c_str());
        return 77;
    }
    std::string settings = ControllerProcess::defaultSettings(false);
    setGlobal(settings, "\"mediaFolder\": \"" + media.path().toStdString() + "\"");
    addMediaPlayer(settings, "\"size\": 1, \"x\": 0, \"y\": 0, \"width\": 640, \"height\": 360",
                   "\"mode\": 1, \"dwell\": 3, \"transition\": 1, \"allowedTransitions\": \"fade, slide\", "
                   "\"autoplay\": true");
    ControllerOptions options;
    options.page = wallPage();
    options.display = server.display();
    options.settings = settings;
    options.files = {{"startup.lua", "local function tick() print('tick ' .. renderer.call('picturesDrawn') .. ' ' .. "
                                     "renderer.call('currentItem')) thread.timer(1, tick) end thread.timer(1, tick)\n"}};
    ControllerProcess tavrel(options);
    if (!tavrel.start() || !tavrel.waitForLog("Screen started", 180)) {
        std::printf("bench_media_player: the wall did not start\n%s\n", tavrel.log().c_str());
        return 1;
    }
    const int pid = tavrel.pid();
    std::printf("bench_media_player: a folder of 3 pictures and a 10 s H.264 video (640 x 360, 30 frames/s), 3 s "
                "dwell, fade and slide, on %zu tiles through window capture, %.0f min\n",
                wall->tiles().size(), minutes);
    std::printf("%6s %8s %8s %8s %6s %8s %6s %9s %9s\n", "minute", "RSS MB", "heap MB", "anon MB", "shm MB", "threads",
                "cores", "player/s", "wall/s");
    std::fflush(stdout);

    // Paced by the script's ticks, once a second: the wall's count is read right after each.
    Tick tick = nextTick(tavrel, Tick{});
    long changed = wall->changedFrames();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(minutes * 60.0);
    auto nextSample = start;
    auto nextRow = start + std::chrono::minutes(1);
    double rowCpu = processSeconds(pid), rowDrawn = tick.drawn;
    long rowChanged = changed;
    auto rowStart = start;
    std::vector<std::pair<double, double>> rss, anon;
    double videoDrawn = 0, videoChanged = 0, allDrawn = 0, allChanged = 0;
    int minute = 0;
    while (Clock::now() < end && tavrel.running()) {
        const Tick now = nextTick(tavrel, tick);
        const long wallNow = wall->changedFrames();
        if (now.drawn < 0)
            break;
        allDrawn += now.drawn - tick.drawn;
        allChanged += static_cast<double>(wallNow - changed);
        // A second that began and ended on the video shows only its frames.
        if (now.item == kVideoName && tick.item == kVideoName) {
            videoDrawn += now.drawn - tick.drawn;
            videoChanged += static_cast<double>(wallNow - changed);
        }
        tick = now;
        changed = wallNow;
        const auto t = Clock::now();
        const double at = std::chrono::duration<double>(t - start).count();
        if (at >= 300)
            rss.emplace_back(at, residentMb(pid));
        if (t >= nextSample) {
            nextSample += std::chrono::seconds(10);
            if (at >= 300)
                anon.emplace_back(at, memoryOf(pid).anon);
        }
        if (t >= nextRow) {
            nextRow += std::chrono::minutes(1);
            const Memory m = memoryOf(pid);
            const double cpu = processSeconds(pid);
            const double span = std::chrono::duration<double>(t - rowStart).count();
            std::printf("%6d %8.1f %8.1f %8.1f %6.1f %8d %6.2f %9.1f %9.1f\n", ++minute, m.rss, m.heap, m.anon, m.shm,
                        m.threads, (cpu - rowCpu) / span, (tick.drawn - rowDrawn) / span,
                        static_cast<double>(changed - rowChanged) / span);
            std::fflush(stdout);
            rowCpu = cpu;
            rowDrawn = tick.drawn;
            rowChanged = changed;
            rowStart = t;
        }
    }
    if (!tavrel.running()) {
        std::printf("bench_media_player: the program ended; the log:\n%s\n", tavrel.log().c_str());
        return 1;
    }
    std::printf("memory slope after minute 5: RSS %+.1f MB/h (%zu samples), anonymous (thread arenas, mappings) "
                "%+.1f MB/h (%zu samples)\n",
                slopePerHour(rss), rss.size(), slopePerHour(anon), anon.size());
    std::printf("whole run: player pictures %.0f, new wall pictures %.0f\n", allDrawn, allChanged);
    std::printf("while the video showed: video frames drawn %.0f, new wall pictures %.0f, frames the wall missed %.0f\n",
                videoDrawn, videoChanged, std::max(0.0, videoDrawn - videoChanged));
    if (allDrawn <= 0 || allChanged <= 0)
        std::printf("bench_media_player: the player drew nothing or the wall got no frames; the log:\n%s\n",
                    tavrel.log().c_str());
    const int status = tavrel.stop();
    std::printf("stopped with status %d\n", status);
    return 0;
}
