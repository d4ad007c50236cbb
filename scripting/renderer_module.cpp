#include "scripting/renderer_module.h"

#include "scripting/lua_binding.h"
#include "scripting/script.h"
#include "model/renderer_state.h"
#include "model/input_operations.h"
#include "model/root_call.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QVariant>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace tavrel {

namespace {

using Arguments = std::array<QVariant, 3>;

// GUI thread only: the renderer window's view belongs to it.
AppletChannel* rendererProcess()
{
    return RendererState::instance().applet;
}

QVariantList listOf(const Arguments& args, int count)
{
    return QVariantList(args.begin(), args.begin() + count);
}

QObject* rendererRoot()
{
    QQuickView* view = RendererState::instance().view;
    return view ? view->rootObject() : nullptr;
}

// GUI thread. A QML function of n parameters takes and returns variants.
QVariant invokeOnRoot(const std::string& name, const Arguments& args, int count)
{
    return callRootFunction(rendererRoot(), QByteArray::fromStdString(name), listOf(args, count));
}

// Runs on the GUI thread: at once when called there, else queued behind earlier work of the
// same kind, so successive calls keep their order.
template <class F>
void onGuiThread(F work)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::AutoConnection);
}

bool onGuiThreadNow()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

Arguments variants(std::initializer_list<lua::Value> values)
{
    Arguments args;
    std::size_t i = 0;
    for (const lua::Value& v : values)
        args[i++] = luaToVariant(v);
    return args;
}

// The GUI thread runs the function while the script thread waits (holding scriptLock, which the
// GUI thread never takes). On the GUI thread itself (the start-up file) there is nobody to wait
// for: nil.
void callAndWait(lua_State* L, const Script& script, const std::string& name, const Arguments& args, int count)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || onGuiThreadNow()) {
        lua_pushnil(L);
        return;
    }
    auto done = std::make_shared<std::promise<QVariant>>();
    std::future<QVariant> answer = done->get_future();
    QMetaObject::invokeMethod(
        app,
        [done, name, args, count] {
            // A confined applet answers later (or not in time): the link keeps its own time limit.
            if (AppletChannel* applet = rendererProcess())
                applet->call(name, listOf(args, count), [done](const QVariant& value) { done->set_value(value); });
            else
                done->set_value(invokeOnRoot(name, args, count));
        },
        Qt::QueuedConnection);
    // The GUI thread stops the script engine itself on closing: a call it will never run must not
    // hold up that stop.
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (script.stopRequested()) {
            lua_pushnil(L);
            return;
        }
    }
    QVariant result;
    try {
        result = answer.get();
    } catch (const std::future_error&) {
        // The application went away with the call still queued.
    }
    Script::variantToLua(L, result);
}

void signalRoot(const std::string& name, const Arguments& args, int count)
{
    onGuiThread([name, args, count] {
        if (AppletChannel* applet = rendererProcess())
            applet->signal(name, listOf(args, count));
        else
            invokeOnRoot(name, args, count);
    });
}

} // namespace

void registerRendererModule(lua_State* L, const Script& script)
{
    const Script* engine = &script;
    const lua::Module m(L, "renderer");
    m.def("list", [] {});
    m.def("script", [] { return InputSettings::renderer(); });
    m.def("script", [](const std::string& name) { InputSettings::setRenderer(name); });
    m.def("property", [](const std::string& name, lua::Value value) {
        onGuiThread([name, variant = luaToVariant(value)] {
            if (AppletChannel* applet = rendererProcess())
                applet->setProperty(name, variant);
            else if (QObject* root = rendererRoot())
                root->setProperty(name.c_str(), variant);
        });
    });
    // Results go straight onto the Lua stack (nil included), hence the lua::Value result.
    m.def("call", [engine](lua_State* L, const std::string& name) {
        callAndWait(L, *engine, name, {}, 0);
        return lua::Value(L, -1);
    });
    m.def("call", [engine](lua_State* L, const std::string& name, lua::Value a) {
        callAndWait(L, *engine, name, variants({a}), 1);
        return lua::Value(L, -1);
    });
    m.def("call", [engine](lua_State* L, const std::string& name, lua::Value a, lua::Value b) {
        callAndWait(L, *engine, name, variants({a, b}), 2);
        return lua::Value(L, -1);
    });
    m.def("call", [engine](lua_State* L, const std::string& name, lua::Value a, lua::Value b, lua::Value c) {
        callAndWait(L, *engine, name, variants({a, b, c}), 3);
        return lua::Value(L, -1);
    });
    m.def("signal", [](const std::string& name) { signalRoot(name, {}, 0); });
    m.def("signal", [](const std::string& name, lua::Value a) { signalRoot(name, variants({a}), 1); });
    m.def("signal", [](const std::string& name, lua::Value a, lua::Value b) { signalRoot(name, variants({a, b}), 2); });
    m.def("signal", [](const std::string& name, lua::Value a, lua::Value b, lua::Value c) {
        signalRoot(name, variants({a, b, c}), 3);
    });
}

} // namespace tavrel
