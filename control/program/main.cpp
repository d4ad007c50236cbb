// Tavrel Control: finds the controllers on the local network and drives one over WebSocket.
#include "control/discovery.h"
#include "control/program_objects.h"
#include "foundation/options_before_application.h"
#include "platform/instance_lock.h"
#include "platform/termination_signals.h"
#include "shell/look/scene_graph.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QSocketNotifier>
#include <QWindow>

#include <iostream>
#include <memory>

using namespace tavrel::control;

int main(int argc, char* argv[])
{
    // Answered before the application starts, which needs a display.
    if (tavrel::askedForHelp(argc, argv)) {
        std::cout << "Usage: Tavrel Control [Qt options]\n"
                     "Finds the controllers on the local network and drives one of them.\n"
                     "  --help  produce help message\n";
        return 0;
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    tavrel::platform::InstanceLock::publishRuntimeFolder();
    QGuiApplication app(argc, argv);
    tavrel::chooseSceneGraphBackend();
    // The pages name the families of the controller's own machine; Debian's fonts stand in.
    QFont::insertSubstitution(QStringLiteral("Segoe UI Symbol"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"));
    // The names the window's stored settings live under.
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quorvane.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrel Control"));

    QQmlApplicationEngine engine;
    publishProgramObjects(engine);

    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (engine.rootObjects().isEmpty())
        return -1;

    // SIGTERM and SIGINT close the window as the user does, so that its placement is stored.
    QSocketNotifier* termination = nullptr;
    const int signals = tavrel::platform::watchTerminationSignals();
    if (signals >= 0) {
        termination = new QSocketNotifier(signals, QSocketNotifier::Read, &app);
        QObject::connect(termination, &QSocketNotifier::activated, &app, [signals, &engine] {
            if (tavrel::platform::takeTerminationSignal(signals) == 0)
                return;
            if (auto* window = qobject_cast<QWindow*>(engine.rootObjects().constFirst()))
                window->close();
            QCoreApplication::quit();
        });
    }

    auto discovery = std::make_unique<Discovery>();
    const int code = app.exec();
    discovery.reset();
    return code;
}
