// The remote-control program's process-wide objects for one test, and an event-loop wait.
#pragma once

#include "control/global_shunt.h"
#include "control/input_shunt.h"
#include "control/process_objects.h"
#include "control/screen_qml.h"
#include "control/tav_shunt.h"
#include "tests/support/net_namespace.h"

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

// Runs the one test `filter` names in a copy of this executable inside a network namespace of its
// own, whose loopback interface carries multicast: a controller's announcements stay there.
#define TAV_RUN_IN_MULTICAST_NAMESPACE(filter)                                                         \
    do {                                                                                               \
        if (!::tavrel::test::runningAsRoot())                                                          \
            GTEST_SKIP() << "needs root for a network namespace";                                      \
        ::tavrel::test::TestNetNamespace ns;                                                           \
        const auto multicast = ns.ip({"link", "set", "lo", "multicast", "on"});                        \
        ASSERT_EQ(multicast.exitCode, 0) << multicast.output;                                          \
        const auto route = ns.ip({"route", "add", "224.0.0.0/4", "dev", "lo"});                        \
        ASSERT_EQ(route.exitCode, 0) << route.output;                                                  \
        const auto inside = ns.runSelf(filter);                                                        \
        EXPECT_EQ(inside.exitCode, 0) << inside.output;                                                \
        EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;      \
    } while (0)
