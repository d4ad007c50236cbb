// The capture-card preview window in a program of its own, for tests on an X display. It shows
// the window, prints "geometry X Y W H painter P", then answers lines on standard input:
// "frame RRGGBB" hands it a 64 x 48 frame of that colour ("ok"), "close" closes it ("closed")
// and ends the program.
#include "engine/sources/preview_widget.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    // The test's X display, whatever platform the test itself runs on.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication::setOrganizationName("Tarn64");
    QCoreApplication::setApplicationName("Tarn64 Controller");
    QApplication app(argc, argv);
    auto window = tavrel::makePreviewWidgetWindow();
    window->show();
    for (int i = 0; i < 50; ++i) {
        app.processEvents();
        QThread::msleep(20);
    }
    tavrel::PreviewWidget* widget = tavrel::previewWidget();
    const QRect g = widget->geometry();
    std::printf("geometry %d %d %d %d painter %d\n", g.x(), g.y(), g.width(), g.height(), widget->hasPainter() ? 1 : 0);
    std::fflush(stdout);

    std::string pending;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.rfind("frame ", 0) == 0) {
                const unsigned rgb = std::stoul(line.substr(6), nullptr, 16);
                std::vector<std::uint8_t> frame(64 * 48 * 4);
                for (std::size_t i = 0; i < frame.size(); i += 4) {
                    frame[i] = static_cast<std::uint8_t>(rgb);
                    frame[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
                    frame[i + 2] = static_cast<std::uint8_t>(rgb >> 16);
                    frame[i + 3] = 0;
                }
                window->drawFrame(frame.data(), 64, 48);
                std::printf("ok\n");
            } else if (line == "close") {
                window->close();
                std::printf("closed\n");
                std::fflush(stdout);
                app.quit();
                return;
            } else {
                std::printf("error %s\n", line.c_str());
            }
            std::fflush(stdout);
        }
    });
    return app.exec();
}
