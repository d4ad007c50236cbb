// The Lua tables gui, version and limits.
#include "scripting/global_module.h"

#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "scripting/global_controls.h"
#include "scripting/modules/lua_values.h"
#include "scripting/lua_binding.h"
#include "scripting/settings_editor.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_monitor.h"

#include <QMetaObject>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace tavrel {

namespace {

// 0xRRGGBB of the high bytes: the snack's colours are opaque.
std::uint32_t opaque(const rgb16_t& c)
{
    // Keeps the high byte of each 16-bit channel. For example, r 0xFF00, g 0x8000, b 0x12FF give
    // 0xFF8012, so the low bytes are dropped.
    return static_cast<std::uint32_t>(c.r >> 8) << 16 | static_cast<std::uint32_t>(c.g >> 8) << 8 |
           static_cast<std::uint32_t>(c.b >> 8);
}

void snack(const std::string& text, const rgb16_t& colour, const rgb16_t& textColour)
{
    // Always queued, also on the GUI thread: the snack shows on the next drain.
    queueGuiTask([text, colour, textColour] { globalControls().snack(text, opaque(colour), opaque(textColour)); });
}

void message(const std::string& title, const std::string& text)
{
    // The page root is looked up when the task runs on the GUI thread. Without a page the message
    // is dropped.
    queueGuiTask([title, text] {
        QObject* root = globalControls().pageRoot();
        if (!root)
            return;
        // The page's showMessage is called by name. If the page has no such method, Qt's
        // invokeMethod returns false, the result is ignored and nothing is shown.
        QMetaObject::invokeMethod(root, "showMessage", Q_ARG(QVariant, QVariant(QString::fromStdString(title))),
                                  Q_ARG(QVariant, QVariant(QString::fromStdString(text))));
    });
}

void guiLog(const std::string& text, std::int64_t level)
{
    // The handlers know levels 0 to 11 only (colours, file tags): others are brought into range.
    const auto known = std::clamp<std::int64_t>(level, 0, static_cast<std::int64_t>(LogLevel::Notice));
    log(text, static_cast<LogLevel>(known), 0);
}

// `cap` is the upper bound for writes only; reads return the stored value as it is.
struct LimitField {
    const char* name;
    std::int32_t Limits::*field;
    std::int32_t cap;
};

// Each row becomes a getter and setter pair in the `limits` table.
constexpr LimitField limitFields[] = {
    {"ledWarn", &Limits::ledWarn, 1400},       {"ledError", &Limits::ledError, 1400},
    {"localError", &Limits::localError, 1400}, {"localWarn", &Limits::localWarn, 1400},
    {"cpuWarn", &Limits::cpuWarn, 100},        {"netWarn", &Limits::netWarn, 100},
};

double readLimit(std::int32_t Limits::*field)
{
    AdapterRegistry& registry = adapterRegistry();
    // Without a health monitor the read gives 0, which cannot be told apart from a stored 0.
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    return registry.healthMonitor ? registry.healthMonitor->limits.*field : 0;
}

void writeLimit(std::int32_t Limits::*field, std::int32_t cap, double x)
{
    // NaN becomes the cap. For example, ledWarn(1500) stores 1400 and cpuWarn(12.5) stores 13.
    x = std::isnan(x) ? cap : std::min(x, static_cast<double>(cap));
    // Rounded half away from zero; far below any real limit the value stops at the type's range.
    const auto v = static_cast<std::int32_t>(std::max(std::round(x), static_cast<double>(std::numeric_limits<std::int32_t>::min())));
    {
        AdapterRegistry& registry = adapterRegistry();
        // The monitor's limit and the settings copy change together under the exclusive lock.
        // Without a monitor nothing is stored, not even in the settings.
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        if (!registry.healthMonitor || registry.healthMonitor->limits.*field == v)
            return;
        registry.healthMonitor->limits.*field = v;
        controllerSettings().limits.*field = v;
    }
    // The save is armed only after the lock is released, and only on a change.
    armSettingsSave();
}

} // namespace

void registerGuiModules(lua_State* L)
{
    lua::Module(L, "gui").def("snack", snack).def("log", guiLog).def("message", message);

    lua::Module(L, "version")
        .def("controller", [] { return std::string("1.6.21"); })
        .def("major", [] { return 1; })
        .def("minor", [] { return 6; })
        .def("revision", [] { return 21; });

    lua::Module limits(L, "limits");
    for (const LimitField& limit : limitFields) {
        // The field and cap are copied into locals so that each lambda captures its own row.
        const auto field = limit.field;
        const auto cap = limit.cap;
        limits.def(limit.name, [field] { return readLimit(field); })
            .def(limit.name, [field, cap](double x) { writeLimit(field, cap, x); });
    }
    // tileResetCount reads and writes through the settings editor rather than the health monitor's
    // limits.
    limits.def("tileResetCount", [] { return settingsEditor().tileResetCount(); })
        .def("tileResetCount", [](std::int32_t v) { settingsEditor().setTileResetCount(v); });
}

} // namespace tavrel
