/*
 * Builds each process-wide object once, stores it in processObjects() for the client code, and
 * binds the pages to it by context property. The connection front, the global mirror with its
 * theme and metrics, the screen list, the input mirror and the adapter publisher are created in
 * that order. None of them is given a parent.
 */
#include "control/program_objects.h"

#include "control/console.h"
#include "control/discovery.h"
#include "control/global_shunt.h"
#include "control/input_shunt.h"
#include "control/look.h"
#include "control/process_objects.h"
#include "control/screen_qml.h"
#include "control/section_qml.h"
#include "control/tav_shunt.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>

namespace tavrel::control {

void publishProgramObjects(QQmlApplicationEngine& engine)
{
    ProcessObjects& objects = processObjects();

    auto* tavrel = new TavShunt;
    objects.tavrel = tavrel;
    rememberEngine(&engine);
    // writeMessage is joined to the front's own onWriteMessage slot.
    QObject::connect(tavrel, &TavShunt::writeMessage, tavrel, &TavShunt::onWriteMessage);

    auto* global = new GlobalShunt;
    objects.global = global;
    makeTheme(*global);
    makeMetrics(*global);

    auto* screens = new ScreenListModel;
    objects.screens = screens;
    // Row changes of the screen list are reported through its own handlers.
    QObject::connect(screens, &QAbstractItemModel::rowsInserted, screens, &ScreenListModel::on_inserted);
    QObject::connect(screens, &QAbstractItemModel::rowsRemoved, screens, &ScreenListModel::on_deleted);
    QObject::connect(screens, &QAbstractItemModel::modelReset, screens, &ScreenListModel::on_reset);

    objects.inputs = new InputShunt;
    // Captures the engine by reference, so the engine must outlive any later call.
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
}

} // namespace tavrel::control
