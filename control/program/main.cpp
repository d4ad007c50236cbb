// Tavrel Control: finds the controllers on the local network and drives one over WebSocket.
#include "control/console.h"
#include "platform/instance_lock.h"
#include "control/discovery.h"
#include "control/global_shunt.h"
#include "control/input_shunt.h"
#include "control/look.h"
#include "control/process_objects.h"
#include "control/screen_qml.h"
#include "control/section_qml.h"
#include "control/tav_shunt.h"
#include "foundation/options_before_application.h"
#include "platform/termination_signals.h"
#include "shell/look/scene_graph.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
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
    ProcessObjects& objects = processObjects();

    auto* tavrel = new TavShunt;
    objects.tavrel = tavrel;
    rememberEngine(&engine);
    QObject::connect(tavrel, &TavShunt::writeMessage, tavrel, &TavShunt::onWriteMessage);

    auto* global = new GlobalShunt;
    objects.global = global;
    makeTheme(*global);
    makeMetrics(*global);

    auto* screens = new ScreenListModel;
    objects.screens = screens;
    QObject::connect(screens, &QAbstractItemModel::rowsInserted, screens, &ScreenListModel::on_inserted);
    QObject::connect(screens, &QAbstractItemModel::rowsRemoved, screens, &ScreenListModel::on_deleted);
    QObject::connect(screens, &QAbstractItemModel::modelReset, screens, &ScreenListModel::on_reset);

    objects.inputs = new InputShunt;
    objects.publishAdapters = [&engine](AdapterListModel* adapters) {
        engine.rootContext()->setContextProperty(QStringLiteral("adapters"), adapters);
    };

    qRegisterMetaType<SectionListModel*>("SectionListModel");
    qRegisterMetaType<ScreenListModel*>("ScreenListModel");

    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("consoleModel"), &consoleModel());
    context->setContextProperty(QStringLiteral("serverModel"), &serverModel());
    context->setContextProperty(QStringLiteral("tavrel"), tavrel);
    context->setContextProperty(QStringLiteral("inputs"), objects.inputs);
    context->setContextProperty(QStringLiteral("global"), global);
    context->setContextProperty(QStringLiteral("screens"), screens);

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
