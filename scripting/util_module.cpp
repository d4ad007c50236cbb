/*
 * Lua module util: sunrise and sunset for the configured latitude and longitude on the current
 * date, the program uptime, the start-up options, raising the main window and the processor load.
 * Registering it also registers the json module.
 */
#include "scripting/util_module.h"

#include "foundation/gui_task_queue.h"
#include "foundation/program_options.h"
#include "foundation/settings_model.h"
#include "foundation/sun_times.h"
#include "platform/cpu_load.h"
#include "scripting/json_module.h"
#include "scripting/lua_binding.h"

#include <QApplication>
#include <QDate>
#include <QMainWindow>
#include <QTime>
#include <QWidget>

namespace tavrel {

namespace {

SunTimes sunHere()
{
    const GlobalSettings& global = controllerSettings().global;
    // Eastern longitudes are negated and western ones are shifted by a full turn before negating.
    // For example, 10 becomes -10, and -75 becomes -(-75 + 360) = -285.
    const double longitude = global.longitude;
    // The calculator counts longitude westwards.
    return SunTimes{global.latitude, longitude < 0 ? -(longitude + 360.0) : -longitude, 0.0};
}

// The process's counter, apart from the health monitor's own.
float processorLoad()
{
    return static_cast<float>(platform::sampleProcessorLoad());
}

} // namespace

void bringToFront()
{
    // Widgets are touched only on the GUI thread, so the raise is queued there. Every QMainWindow
    // among the top-level widgets is raised and activated, not just the first.
    runOnGuiThread([] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<QMainWindow*>(widget)) {
                window->raise();
                window->activateWindow();
            }
        }
    });
}

void registerUtilModule(lua_State* L)
{
    lua::Module(L, "util")
        .def("sunrise", [] { return sunHere().sunrise(QDate::currentDate()); })
        .def("sunset", [] { return sunHere().sunset(QDate::currentDate()); })
        .def("uptime", [] { return static_cast<std::int64_t>(programUptime()); })
        .def("fromDaemon", [] { return programOptions().fromDaemon; })
        .def("fromRestart", [] { return programOptions().fromRestart; })
        .def("bringToFront", bringToFront)
        .def("cpu", processorLoad);
    registerJsonModule(L);
}

} // namespace tavrel
