// The Lua module `renderer` against a real applet in a renderer view: calls that wait for the GUI
// thread, calls that do not, properties, and which applets may run console lines.
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "scripting/lua_binding.h"
#include "scripting/script.h"
#include "shell/window/controller_window.h"
#include "model/renderer_state.h"
#include "shell/objects/shunts.h"
#include "tests/support/input_settings_guard.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/script_off_gui.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const char* const kApplet = R"(
import QtQuick 2.15
Item {
    signal executeLua(string text)
    property string notes: ""
    function f(a, b) { return a + b }
    function answer() { return 42 }
    function note(x) { notes = notes + x + ";" }
}
)";

class RendererScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        while (drainGuiTaskQueue() > 0) {
        }
        window.scriptEngine.stop();
        takeQueuedScripts();
        RendererState::instance().settings.sandbox = true;
    }
    void TearDown() override
    {
        RendererState::instance().view = nullptr;
        takeQueuedScripts();
    }

    void openApplet()
    {
        const std::string path = root.file("applet.qml");
        std::ofstream(path) << kApplet;
        view.setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
        ASSERT_TRUE(view.rootObject());
        RendererState::instance().view = &view;
    }

    void runOffGui(const std::string& text, bool pump = true) { test::runOffGui(window.scriptEngine, text, pump); }
    std::string global(const char* name) { return test::luaGlobal(window.scriptEngine, name); }

    InputSettingsGuard savedSettings;
    TempDataRoot root;
    ControllerWindow window;
    QQuickView view;
};

} // namespace

TEST_F(RendererScripts, ScriptNamesTheAppletBeforeAnyWindowExists)
{
    runOffGui("renderer.script('Clock') name = renderer.script() listed = select('#', renderer.list())");
    EXPECT_EQ(global("name"), "Clock");
    EXPECT_EQ(global("listed"), "0");
    EXPECT_EQ(controllerSettings().renderer.filename, "Clock");
    // Without a view a call answers nil and the rest do nothing.
    runOffGui("none = renderer.call('answer') renderer.signal('note', 1) renderer.property('p', 1)");
    EXPECT_EQ(global("none"), "nil");
}

TEST_F(RendererScripts, CallWaitsForTheAppletsResult)
{
    openApplet();
    // A call gives up when the engine is being stopped; a running one waits as long as the GUI
    // thread takes (the first call also compiles the applet's function).
    window.scriptEngine.start();
    runOffGui("sum = renderer.call('f', 1, 2) answer = renderer.call('answer') kind = type(answer) "
              "missing = renderer.call('nothing', 1)");
    EXPECT_EQ(global("sum"), "3");
    EXPECT_EQ(global("answer"), "42");
    EXPECT_EQ(global("kind"), "string");
    EXPECT_EQ(global("missing"), "nil");
    // The start-up file runs on the GUI thread, which cannot wait for itself.
    window.scriptEngine.runText("onGui = renderer.call('answer')");
    EXPECT_EQ(global("onGui"), "nil");
}

TEST_F(RendererScripts, SignalsReturnAtOnceAndRunInOrder)
{
    openApplet();
    runOffGui("renderer.signal('note', 'a') renderer.signal('note', 'b', 'ignored') renderer.signal('note', 'c') "
              "renderer.property('level', 7)",
              false);
    QObject* applet = view.rootObject();
    EXPECT_EQ(applet->property("notes").toString(), QString());
    ASSERT_TRUE(waitFor(
        [&] {
            QCoreApplication::processEvents();
            return applet->property("level").toInt() == 7;
        },
        30));
    // The two-argument form finds no function of that many parameters.
    EXPECT_EQ(applet->property("notes").toString(), QStringLiteral("a;c;"));
}

TEST_F(RendererScripts, OnlyTrustedAppletsReachTheConsole)
{
    openApplet();
    QObject* applet = view.rootObject();
    const auto ask = [&] {
        QMetaObject::invokeMethod(applet, "executeLua", Q_ARG(QString, QStringLiteral("asked = 1")));
        return takeQueuedScripts();
    };
    InputShunt::setRenderer("Clock");
    InputShunt::setUseRenderer(true);
    EXPECT_TRUE(ask().empty());

    InputShunt::setRenderer("Media Player");
    EXPECT_EQ(ask(), std::vector<std::string>{"asked = 1"});
    // Connected once, however often it is named again.
    InputShunt::setUseRenderer(false);
    InputShunt::setUseRenderer(true);
    EXPECT_EQ(ask(), std::vector<std::string>{"asked = 1"});

    // Back to sandboxed content: the connection goes.
    InputShunt::setRenderer("Clock");
    EXPECT_TRUE(ask().empty());
}

// The GUI thread stops the script engine itself on closing, and answers nothing while it waits
// for that stop: a call waiting for its answer gives nil instead of holding up the close.
TEST_F(RendererScripts, ACallTheGuiThreadNeverAnswersGivesNilOnceTheEngineStops)
{
    openApplet();
    window.scriptEngine.start();
    Scriptlet item;
    item.text = "late = 'gave ' .. tostring(renderer.call('answer'))";
    scriptQueue().enqueue(std::move(item));
    // Taken from the queue and run under the script lock, which the waiting call keeps.
    const bool waiting = waitFor(
        [] {
            if (scriptQueue().size_approx() != 0)
                return false;
            if (!scriptLock.try_lock())
                return true;
            scriptLock.unlock();
            return false;
        },
        30);
    EXPECT_TRUE(waiting) << "the call did not wait for the GUI thread";

    // No events are processed from here on, as on closing.
    const bool stopped = window.scriptEngine.stop(std::chrono::seconds(60));
    while (!stopped && !window.scriptEngine.stop(std::chrono::milliseconds(10)))
        QCoreApplication::processEvents();
    EXPECT_TRUE(stopped) << "the call held up the stop";
    EXPECT_EQ(global("late"), "gave nil");
}
