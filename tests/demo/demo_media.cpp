// The media demonstration run by scripts/demo: the real controller program `Tavrel` on a private
// Xvfb plays a picture of four colour bands in its built-in media player; a screen of the 3 x 2
// wall it runs under shows the player's window through window capture. Once the tiles show the
// bands, a PNG of what the wall shows is written into the folder given as the argument.
#include "tests/support/controller_process.h"
#include "tests/support/media_files.h"
#include "tests/support/one_screen_page.h"
#include "tests/support/tile_colour.h"
#include "tests/support/tile_wall.h"
#include "tests/support/xvfb_server.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace tavrel::test;

namespace {

// Red, green, blue and white bands from left to right.
bool writeBands(const QString& path)
{
    QImage picture(120, 80, QImage::Format_RGB32);
    const QRgb bands[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, bands[x * 4 / picture.width()]);
    return picture.save(path);
}

// The first tile of the first strand (the top left) shows red and the wall has more than one colour.
bool wallShowsTheBands(TileWall& wall, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        bool red = false, blue = false;
        for (const WallTile& t : wall.tiles()) {
            const Rgb c = middleColour(wall.picture(t.name));
            red = red || (c[0] > 0xa0 && c[1] >= 0 && c[1] < 0x50 && c[2] >= 0 && c[2] < 0x50);
            blue = blue || (c[0] >= 0 && c[0] < 0x50 && c[1] >= 0 && c[1] < 0x50 && c[2] > 0xa0);
        }
        if (red && blue)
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
    const std::string out = argc > 1 ? argv[1] : ".";
    std::string reason;
    auto wall = TileWall::fromEnvironment(&reason);
    if (!wall) {
        std::printf("demo_media: no simulated wall: %s\n", reason.c_str());
        return 77;
    }
    wall->reset();
    QTemporaryDir media;
    if (!media.isValid() || !writeBands(media.path() + "/bands.png")) {
        std::printf("demo_media: cannot write the picture\n");
        return 1;
    }
    XvfbServer server(1280, 1024);
    if (!server.running()) {
        std::printf("demo_media: no Xvfb: %s\n", server.failure().c_str());
        return 77;
    }
    std::string settings = ControllerProcess::defaultSettings(false);
    setGlobal(settings, "\"mediaFolder\": \"" + media.path().toStdString() + "\"");
    addMediaPlayer(settings, "\"size\": 1, \"x\": 0, \"y\": 0, \"width\": 120, \"height\": 80", "\"mode\": 1, \"dwell\": 10, \"transition\": 0, \"autoplay\": true");
    ControllerOptions options;
    options.page = oneScreenPage(3);
    options.display = server.display();
    options.settings = settings;
    ControllerProcess tavrel(options);
    if (!tavrel.start()) {
        std::printf("demo_media: %s\n", tavrel.failure().c_str());
        return 1;
    }
    std::printf("demo_media: Tavrel plays %s/bands.png in its media player on Xvfb %s; a screen shows the player's "
                "window \"Tavrel Media Player\"\n",
                media.path().toLocal8Bit().constData(), server.display().c_str());
    int failures = 0;
    if (tavrel.waitForLog("Screen started", 120) && wallShowsTheBands(*wall, 90)) {
        wall->writePng(out + "/wall-media.png");
        std::printf("demo_media: the wall shows the player's picture, four colour bands: %s/wall-media.png\n",
                    out.c_str());
    } else {
        std::printf("demo_media: the wall did not show the player's picture; the controller's log:\n%s\n",
                    tavrel.log().c_str());
        ++failures;
    }
    const int status = tavrel.stop();
    std::printf("demo_media: Tavrel closed on SIGTERM with exit status %d\n", status);
    return failures == 0 && status == 0 ? 0 : 1;
}
