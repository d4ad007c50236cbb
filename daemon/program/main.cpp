// Tavrel Daemon: keeps the controller running.
#include "daemon/clock_change.h"
#include "daemon/daemon_shunt.h"
#include "foundation/options_before_application.h"
#include "platform/instance_lock.h"
#include "platform/standard_paths.h"
#include "platform/termination_signals.h"
#include "shell/look/qml_palette.h"

#include <QApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlPropertyMap>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace tavrel;

namespace {

QtMessageHandler qtDefaultOutput = nullptr;

// The tray icon of the platform labs shows itself before it hands its picture over, and Qt
// warns of the icon it has not got yet at every start; the picture follows at once. Without a
// display (offscreen) Qt's tray also looks for a signal that platform does not have. Neither
// says anything is wrong.
void withoutTheEarlyTrayWarning(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text == QLatin1String("QSystemTrayIcon::setVisible: No Icon set") ||
        text == QLatin1String("QObject::connect: No such signal "
                              "QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)"))
        return;
    if (qtDefaultOutput)
        qtDefaultOutput(type, context, text);
}

} // namespace

int main(int argc, char* argv[])
{
    // Answered before the lock is taken and the application starts, which needs a display.
    if (askedForHelp(argc, argv)) {
        std::fputs("Usage: Tavrel Daemon [Qt options]\n"
                   "Keeps the controller of its installation folder running.\n"
                   "  --help  produce help message\n",
                   stdout);
        return 0;
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarn64"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrel Daemon"));

    platform::InstanceLock::Outcome outcome;
    std::string error;
    const auto lock = platform::InstanceLock::tryAcquire("Tavrel::Daemon", platform::localAppDataFolder(), outcome, &error);
    if (outcome == platform::InstanceLock::Outcome::HeldElsewhere) {
        std::fputs("Daemon already running.... exiting....\n", stdout);
        std::fflush(stdout);
        return -1;
    }
    if (!lock)
        std::fprintf(stderr, "Single-instance lock unavailable: %s\n", error.c_str());

    platform::InstanceLock::publishRuntimeFolder();
    qtDefaultOutput = qInstallMessageHandler(withoutTheEarlyTrayWarning);
    QApplication app(argc, argv);
    // A small status window: the software renderer draws it everywhere, without OpenGL.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    daemon::ClockChangeWatcher clockWatcher;

    // The shared controls take their colours and sizes from these; the pages are dark. They
    // outlive the engine that reads them.
    QQmlPropertyMap theme;
    QQmlPropertyMap dpi;
    fillThemeMap(theme, 0);
    fillDpiMap(dpi, 0);
    // The pages read the backend: they go first at the end, or their bindings fail on the way out.
    auto engine = std::make_unique<QQmlApplicationEngine>();
    daemon::DaemonShunt shunt;
    // Tests run the tick faster.
    if (const char* tick = std::getenv("TAVREL_DAEMON_TICK_MS"); tick && std::atoi(tick) > 0)
        shunt.setTickInterval(std::atoi(tick));
    app.setWindowIcon(QIcon(shunt.themeState().appsLight ? QStringLiteral(":/Resources/taskbar-icon-dark-32x32.png")
                                                         : QStringLiteral(":/Resources/taskbar-icon-light-32x32.png")));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &shunt, &daemon::DaemonShunt::aboutToQuit);
    // SIGTERM (how the updater closes the daemon) and SIGINT end it as its menu's "Quit" does: the
    // log gets its closing line and the daemon leaves the status block.
    const int signals = platform::watchTerminationSignals();
    if (signals >= 0) {
        auto* termination = new QSocketNotifier(signals, QSocketNotifier::Read, &app);
        QObject::connect(termination, &QSocketNotifier::activated, &app, [signals] {
            if (platform::takeTerminationSignal(signals) != 0)
                QCoreApplication::quit();
        });
    }
    engine->rootContext()->setContextProperty(QStringLiteral("shunt"), &shunt);
    engine->rootContext()->setContextProperty(QStringLiteral("theme"), &theme);
    engine->rootContext()->setContextProperty(QStringLiteral("dpi"), &dpi);
    engine->load(QUrl(QStringLiteral("qrc:/resources/main.qml")));
    if (engine->rootObjects().isEmpty())
        return -1;
    shunt.start();
    const int code = app.exec();
    engine.reset();
    return code;
}
