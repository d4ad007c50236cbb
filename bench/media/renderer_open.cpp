// How long the controller's window keeps a client waiting while the renderer window opens with
// the built-in player: the real program on a private Xvfb serves WebSocket; a client reads a
// property without pause (each read is answered on the GUI thread) and turns "useRenderer" on and
// off in rounds. Prints, per round, the longest answer while the renderer was off and the longest
// in the seconds after it was turned on (after a settling read of 3 s while the program starts).
//   build/bench/bench_renderer_open [rounds] [seconds]
#include "tests/support/controller_process.h"
#include "tests/support/media_files.h"
#include "tests/support/tcp_client.h"
#include "tests/support/xvfb_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tavrel::test;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QTemporaryDir media;
    if (!writeSolidPicture(media.path() + "/a-red.png", 0xffc03020, 320, 180) ||
        !writeSolidVideo(media.path() + "/b-clip.avi", "0xff20c040", 60, 320, 180)) {
        std::printf("bench_renderer_open: the picture or the video (gst-launch-1.0) could not be made\n");
        return 1;
    }
    XvfbServer server(1024, 768);
    if (!server.running()) {
        std::printf("bench_renderer_open: no Xvfb: %s\n", server.failure().c_str());
        return 77;
    }
    const std::uint16_t port = freeTcpPort();
    std::string settings = ControllerProcess::defaultSettings(false);
    setGlobal(settings, "\"runWebSocketServer\": true, \"webSocketPort\": " + std::to_string(port) +
                            ", \"mediaFolder\": \"" + media.path().toStdString() + "\"");
    addMediaPlayer(settings, "\"size\": 1, \"x\": 0, \"y\": 0, \"width\": 320, \"height\": 180",
                   "\"mode\": 1, \"dwell\": 2, \"transition\": 0, \"autoplay\": true");
    // Off at the start: the client turns it on.
    const std::string on = "\"useRenderer\": true";
    settings.replace(settings.find(on), on.size(), "\"useRenderer\": false");
    QTemporaryDir cache;
    const QString registry = cache.filePath(QStringLiteral("registry.bin"));
    ControllerOptions options;
    options.display = server.display();
    options.settings = settings;
    options.environment = {{"GST_REGISTRY", registry.toStdString()}};
    ControllerProcess tavrel(options);
    // GStreamer keeps its plugin registry in the program's home folder, a fresh one here: made
    // beforehand, as on a machine where GStreamer ran before, so that its first scan of every
    // plugin is not what is measured. With the same home, since some plugins are scanned again
    // when what they look for there differs.
    const QString home = QString::fromStdString(tavrel.folder() + "/home");
    QDir().mkpath(home);
    QProcess scan;
    QProcessEnvironment scanEnvironment = QProcessEnvironment::systemEnvironment();
    scanEnvironment.insert(QStringLiteral("GST_REGISTRY"), registry);
    scanEnvironment.insert(QStringLiteral("HOME"), home);
    scan.setProcessEnvironment(scanEnvironment);
    scan.start(QStringLiteral("gst-inspect-1.0"), {QStringLiteral("fakesink")});
    scan.waitForFinished(120000);
    if (!tavrel.start() || !waitForListener(port)) {
        std::printf("bench_renderer_open: the controller did not serve WebSocket\n%s\n", tavrel.log().c_str());
        return 1;
    }
    QProcess client;
    client.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TAV_SOURCE_DIR "/bench/media/renderer_open_client.py"), QString::number(port),
                  QString::number(rounds), QString::number(seconds)});
    if (!client.waitForFinished((rounds * (seconds + 2) + 60) * 1000)) {
        client.kill();
        client.waitForFinished(5000);
    }
    const std::string report = client.readAllStandardOutput().toStdString();
    const bool opened = tavrel.log().find("Renderer window shows Media Player") != std::string::npos;
    std::printf("bench_renderer_open: the built-in player's window opened %d times, %d s each, on Xvfb%s\n", rounds,
                seconds, opened ? "" : " (it never said so: see the log)");
    std::printf("longest wait for a WebSocket read, in ms (off: the 2 s before; opening: the %d s after the switch):\n"
                "%s%s\n",
                seconds, report.c_str(), client.readAllStandardError().toStdString().c_str());
    tavrel.stop();
    return report.empty() || !opened ? 1 : 0;
}
