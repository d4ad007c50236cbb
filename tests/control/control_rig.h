// The remote-control program's process-wide objects for one test, and an event-loop wait.
#pragma once

#include "control/global_shunt.h"
#include "control/input_shunt.h"
#include "control/process_objects.h"
#include "control/screen_qml.h"
#include "control/tav_shunt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>

namespace tavrel::test {

// Runs the event loop until the condition holds or the time is up.
inline bool spinUntil(const std::function<bool()>& done, double seconds = 30)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct ControlRig {
    control::TavShunt tavrel;
    control::GlobalShunt global;
    control::ScreenListModel screens;
    control::InputShunt inputs;
    int adapterLists = 0; // published so far
    QStringList console; // "level text" per line

    ControlRig()
    {
        control::processObjects() = {&tavrel, &global, &screens, &inputs, nullptr,
                                     [this](control::AdapterListModel*) { ++adapterLists; }};
        QObject::connect(&tavrel, &control::TavShunt::writeMessage,
                         [this](const QString& text, int level, int) { console << QString::number(level) + " " + text; });
    }
    ~ControlRig()
    {
        delete control::processObjects().adapters;
        control::processObjects() = {};
    }
    control::AdapterListModel* adapters() const { return control::processObjects().adapters; }
};

} // namespace tavrel::test
