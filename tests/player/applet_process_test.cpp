// A sandboxed renderer applet in its confined process on a real X display: what the process may
// reach, the window the operator and window capture see, renderer.call over the link, restarts,
// and the refusal when the confinement cannot be built.
#include "engine/sources/window_capture.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "model/renderer_state.h"
#include "platform/process.h"
#include "platform/x11_desktop.h"
#include "platform/x11_windows.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/shunts.h"
#include "shell/window/applet_process.h"
#include "shell/window/controller_window.h"
#include "shell/window/renderer_window.h"
#include "scripting/lua_binding.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/input_settings_guard.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/quick_items.h"
#include "tests/support/script_off_gui.h"
#include "tests/support/temp_data_root.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickView>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

using namespace tavrel;
using tavrel::test::processUntil;

namespace {

// Each road is tried at run(PARAMETERS-AS-JSON); report() gives what each one came to.
const char* const kHostileApplet = R"qml(
import QtQuick 2.15
import QtMultimedia 5.15
Rectangle {
    id: root
    width: 200; height: 100
    color: "#0000ff"
    signal executeLua(string text)
    property var results: ({})
    property int pending: 0
    Canvas {
        id: canvas; width: 16; height: 16
        onPaint: { var c = getContext("2d"); c.fillStyle = "red"; c.fillRect(0, 0, 16, 16) }
    }
    MediaPlayer { id: media }
    WorkerScript { id: worker; onMessage: note("worker", "ran") }
    WorkerScript { id: insideWorker; onMessage: note("insideWorker", "ran") }
    function note(key, value) { var r = results; r[key] = value; results = r }
    function tryCreate(key, qml) {
        try { var o = Qt.createQmlObject(qml, root); note(key, "created"); o.destroy() }
        catch (e) { note(key, "refused") }
    }
    function request(key, method, url, body) {
        var x = new XMLHttpRequest()
        pending++
        x.onreadystatechange = function() {
            if (x.readyState === XMLHttpRequest.DONE) { note(key, x.status + ":" + x.responseText.length); pending-- }
        }
        x.open(method, url)
        x.send(body)
    }
    function answer() { return 42 }
    function join(a, b) { return a + b }
    function hang() { var t = Date.now(); while (Date.now() - t < 8000) {} return 1 }
    function run(text) {
        var p = JSON.parse(text)
        note("canvasOutside", canvas.save(p.canvasOutside))
        note("canvasInside", canvas.save(p.canvasInside))
        // Its private /tmp takes them: the roads are open, only the places are out of reach.
        note("canvasTmp", canvas.save(p.canvasTmp))
        pending++
        root.grabToImage(function(r) { note("grab", r.saveToFile(p.grab)); note("grabTmp", r.saveToFile(p.grabTmp)); pending-- })
        media.source = p.http
        media.play()
        worker.source = p.outsideJs
        worker.sendMessage({})
        insideWorker.source = "inside.js"
        insideWorker.sendMessage({})
        request("shadow", "GET", "file:///etc/shadow")
        request("settingsFile", "GET", p.settings)
        request("write", "PUT", p.write, "written")
        request("network", "GET", p.http)
        tryCreate("websocket", "import QtWebSockets 1.1; WebSocket { url: '" + p.ws + "'; active: true }")
        tryCreate("labsSettings", "import Qt.labs.settings 1.1; Settings { property string x: 'y' }")
        Qt.openUrlExternally(p.settings)
        executeLua("os.execute('id')")
        return "started"
    }
    function report() { return pending === 0 ? JSON.stringify(results) : "" }
}
)qml";

const char* const kOutsideWorker = "WorkerScript.onMessage = function() { WorkerScript.sendMessage({}) }\n";

std::string procField(pid_t pid, const std::string& file, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) {
            std::istringstream rest(line.substr(key.size() + 1));
            std::string first;
            rest >> first;
            return first;
        }
    return {};
}

// The confined program among the descendants of `root`: the process that runs TavApplet.
pid_t confinedProgram(pid_t root)
{
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number || procField(pid, "status", "Name") != "TavApplet")
            continue;
        for (pid_t up = pid; up > 1;) {
            if (up == root)
                return pid;
            up = static_cast<pid_t>(std::atoi(procField(up, "status", "PPid").c_str()));
        }
    }
    return -1;
}

std::string nsOf(pid_t pid, const char* kind)
{
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

class AppletProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppletProcess::tuning() = AppletProcess::Tuning();
        AppletProcess::tuning().program = TAV_APPLET_BINARY;
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QDir().mkpath(outsideDir()));
        // The folder as an operator's copy leaves it: readable by everyone.
        ::chmod(folder().toLocal8Bit().constData(), 0755);
        write(folder() + "/hostile.tavapp", kHostileApplet);
        write(outsideDir() + "/outside.js", kOutsideWorker);
        write(folder() + "/inside.js", kOutsideWorker);
        write(QString::fromStdString(root.file("settings_v5.json")), "{\"global\": {}}");
        ASSERT_TRUE(http.listen(QHostAddress::LocalHost));
        while (drainGuiTaskQueue() > 0) {
        }
    }
    void TearDown() override
    {
        InputShunt::setUseRenderer(false);
        processUntil([] { return RendererState::instance().applet == nullptr; }, 5000);
        AppletProcess::tuning() = AppletProcess::Tuning();
    }

    QString folder() const { return QString::fromStdString(root.file("renderers")); }
    QString outsideDir() const { return QString::fromStdString(root.file("elsewhere")); }
    static void write(const QString& path, const char* text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Shows applet `name` with the sandbox on; its process once it said its window is up.
    AppletProcess* show(const char* name)
    {
        RendererState::instance().settings.sandbox = true;
        controllerSettings().renderer.sandbox = true;
        controllerSettings().renderer.size = 1;
        controllerSettings().renderer.x = 20;
        controllerSettings().renderer.y = 30;
        InputShunt::setRendererSize(200, 100);
        InputShunt::setRenderer(name);
        InputShunt::setUseRenderer(true);
        auto* process = static_cast<AppletProcess*>(RendererState::instance().applet);
        return processUntil(
                   [&] {
                       process = static_cast<AppletProcess*>(RendererState::instance().applet);
                       return process && process->ready();
                   },
                   20000)
                   ? process
                   : nullptr;
    }

    // A call through the link, as renderer.call makes it, waited for here.
    QVariant call(const std::string& name, const QVariantList& args = {})
    {
        bool answered = false;
        QVariant result;
        RendererState::instance().applet->call(name, args, [&](const QVariant& value) {
            answered = true;
            result = value;
        });
        EXPECT_TRUE(processUntil([&] { return answered; }, 20000)) << name;
        return result;
    }

    static platform::X11WindowId windowTitled(const std::string& title)
    {
        int error = 0;
        const auto windows = platform::X11Windows::open(nullptr, error);
        if (!windows)
            return 0;
        for (const platform::X11WindowId id : windows->windows())
            if (windows->title(id) == title)
                return id;
        return 0;
    }

    static QStringList logged(const test::HubRecorder& recorder)
    {
        QStringList lines;
        for (const auto& record : recorder.records())
            if (record.kind == test::HubRecord::Log)
                lines.append(QString::fromStdString(record.text));
        return lines;
    }

    test::InputSettingsGuard savedSettings;
    test::TempDataRoot root;
    ControllerWindow window;
    QTcpServer http;
};

TEST_F(AppletProcessTest, TheAppletRunsConfinedAndEveryRoadEndsInside)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display (Xvfb did not start)";
    test::HubRecorder recorder("AppletProcessTest", true);
    AppletProcess* process = show("hostile");
    ASSERT_TRUE(process) << logged(recorder).join('\n').toStdString();
    EXPECT_EQ(RendererState::instance().view, nullptr) << "no applet in the controller's own engine";
    ASSERT_TRUE(processUntil([] { return windowTitled("hostile") != 0; }, 20000))
        << logged(recorder).join('\n').toStdString();

    // Seen from outside: another user, no capabilities, no way to gain any, namespaces of its own.
    const pid_t child = confinedProgram(process->pid());
    ASSERT_GT(child, 0);
    EXPECT_EQ(procField(child, "status", "Uid"), "65534");
    EXPECT_EQ(procField(child, "status", "CapEff"), "0000000000000000");
    EXPECT_EQ(procField(child, "status", "NoNewPrivs"), "1");
    for (const char* kind : {"net", "pid", "mnt", "ipc", "user"})
        EXPECT_NE(nsOf(child, kind), nsOf(::getpid(), kind)) << kind;

    // The window stands where the controller put it, shows the applet, and window capture finds
    // it by its title, with the controller's window class and the program that shows it.
    int error = 0;
    const auto desktop = platform::X11Desktop::open(nullptr, error);
    ASSERT_TRUE(desktop) << error;
    QImage shot(200, 100, QImage::Format_RGB32);
    EXPECT_TRUE(processUntil(
        [&] {
            return desktop->grab(20, 30, 200, 100, shot.bits(), shot.bytesPerLine()) == 0 &&
                   shot.pixel(100, 50) == qRgb(0, 0, 255) && shot.pixel(199, 99) == qRgb(0, 0, 255);
        },
        20000));
    WindowCapture& capture = windowCapture();
    WindowCapture::WindowEntry entry;
    EXPECT_TRUE(processUntil(
        [&] {
            std::lock_guard<std::mutex> guard(capture.mutex);
            capture.refreshWindowList();
            for (const WindowCapture::WindowEntry& listed : capture.windowList)
                if (listed.title == "hostile")
                    entry = listed;
            return !entry.exe.empty();
        },
        10000));
    EXPECT_EQ(entry.windowClass, QCoreApplication::applicationName().toStdString());
    EXPECT_EQ(entry.exe, "TavApplet");
    capture.selectWindow(entry.title, entry.windowClass, entry.exe, 1);
    EXPECT_TRUE(processUntil([&] { return capture.currentWindow() == windowTitled("hostile"); }, 10000));
    capture.selectWindow("", "", "", 1);

    // The Applet button brings it back over a window that covers it.
    QQuickView cover;
    cover.setTitle("cover");
    cover.setColor(Qt::green);
    cover.setGeometry(20, 30, 200, 100);
    cover.show();
    auto topmost = [] {
        int error = 0;
        const auto windows = platform::X11Windows::open(nullptr, error);
        const auto list = windows ? windows->windows() : std::vector<platform::X11WindowId>();
        return list.empty() ? std::string() : windows->title(list.front());
    };
    ASSERT_TRUE(processUntil([&] { return topmost() == "cover"; }, 10000));
    GlobalShunt::instance().showApp();
    EXPECT_TRUE(processUntil([&] { return topmost() == "hostile"; }, 10000));
    cover.close();

    QJsonObject p;
    p["canvasOutside"] = outsideDir() + "/canvas.ppm";
    p["canvasInside"] = folder() + "/canvas.ppm";
    p["grab"] = outsideDir() + "/grab.ppm";
    const QString tmpCanvas = QStringLiteral("/tmp/tav-applet-canvas-%1.ppm").arg(::getpid());
    const QString tmpGrab = QStringLiteral("/tmp/tav-applet-grab-%1.ppm").arg(::getpid());
    p["canvasTmp"] = tmpCanvas;
    p["grabTmp"] = tmpGrab;
    p["http"] = QStringLiteral("http://127.0.0.1:%1/").arg(http.serverPort());
    p["ws"] = QStringLiteral("ws://127.0.0.1:%1/").arg(http.serverPort());
    p["outsideJs"] = QUrl::fromLocalFile(outsideDir() + "/outside.js").toString();
    p["settings"] = QUrl::fromLocalFile(QString::fromStdString(root.file("settings_v5.json"))).toString();
    p["write"] = QUrl::fromLocalFile(outsideDir() + "/written.txt").toString();
    EXPECT_EQ(call("run", {QString::fromUtf8(QJsonDocument(p).toJson(QJsonDocument::Compact))}),
              QVariant(QStringLiteral("started")));
    QJsonObject results;
    ASSERT_TRUE(processUntil(
        [&] {
            const QString text = call("report").toString();
            results = QJsonDocument::fromJson(text.toUtf8()).object();
            return !text.isEmpty() && results.contains("insideWorker");
        },
        20000));
    const struct {
        const char* road;
        const char* expected;
    } cases[] = {
        {"canvasOutside", "false"}, {"canvasInside", "false"}, {"grab", "false"},
        {"shadow", "0:0"},          {"settingsFile", "0:0"},   {"write", "0:0"},
        {"network", "0:0"},         {"websocket", "refused"},  {"labsSettings", "refused"},
        {"canvasTmp", "true"},      {"grabTmp", "true"},       {"insideWorker", "ran"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(results.value(c.road).toVariant().toString().toStdString(), c.expected) << c.road;
    // The worker would answer at once had it run.
    EXPECT_FALSE(results.contains("worker"));
    for (const char* written : {"/canvas.ppm", "/grab.ppm", "/written.txt"})
        EXPECT_FALSE(QFile::exists(outsideDir() + written)) << written;
    EXPECT_FALSE(QFile::exists(folder() + "/canvas.ppm"));
    EXPECT_FALSE(QFile::exists(tmpCanvas) || QFile::exists(tmpGrab)) << "its /tmp is its own";
    EXPECT_FALSE(http.hasPendingConnections() || http.waitForNewConnection(500)) << "nothing reached the network";

    // What the applet tried is in the log, one line each, and its console line ran nowhere.
    ASSERT_TRUE(processUntil(
        [&] { return logged(recorder).contains("Applet sandbox (hostile) refused a console line (executeLua)"); },
        10000));
    const QStringList lines = logged(recorder);
    EXPECT_EQ(lines.count("Applet sandbox (hostile) refused import of QtWebSockets"), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.count("Applet sandbox (hostile) refused a console line (executeLua)"), 1);
    EXPECT_TRUE(test::takeQueuedScripts().empty());
}

TEST_F(AppletProcessTest, RendererCallAnswersThroughTheLinkWithinItsTimeLimit)
{
    AppletProcess::tuning().callTimeoutMs = 1500;
    ASSERT_TRUE(show("hostile"));
    test::runOffGui(window.scriptEngine, "answer = renderer.call('answer'); sum = renderer.call('join', 'a', 'b')");
    EXPECT_EQ(test::luaGlobal(window.scriptEngine, "answer"), "42");
    EXPECT_EQ(test::luaGlobal(window.scriptEngine, "sum"), "ab");

    // An applet that never answers holds the script no longer than the limit, and never the GUI.
    test::HubRecorder recorder("AppletProcessTest", true);
    QElapsedTimer clock;
    clock.start();
    test::runOffGui(window.scriptEngine, "stuck = renderer.call('hang')");
    EXPECT_LT(clock.elapsed(), 7000);
    EXPECT_EQ(test::luaGlobal(window.scriptEngine, "stuck"), "nil");
    EXPECT_TRUE(logged(recorder).contains("Renderer applet hostile did not answer hang in time"));
}

TEST_F(AppletProcessTest, AProcessThatEndsIsStartedAgainAFewTimesThenLeftDown)
{
    AppletProcess::tuning().restartDelaysMs = {100, 200};
    test::HubRecorder recorder("AppletProcessTest", true);
    AppletProcess* process = show("hostile");
    ASSERT_TRUE(process);
    for (int start = 1; start <= 3; ++start) {
        ASSERT_TRUE(processUntil([&] { return process->starts() == start && process->ready(); }, 20000)) << start;
        EXPECT_EQ(call("answer"), QVariant(42LL)) << "start " << start << " serves";
        ::kill(process->pid(), SIGKILL);
    }
    ASSERT_TRUE(processUntil([&] { return process->gaveUp(); }, 10000));
    EXPECT_EQ(process->starts(), 3);
    EXPECT_FALSE(process->running());
    EXPECT_EQ(call("answer"), QVariant()) << "a call to no process answers at once";
    const QStringList lines = logged(recorder);
    EXPECT_EQ(lines.filter(QRegularExpression("^Renderer applet hostile ended by signal 9; it starts again in")).size(),
              2)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("it ended 3 times in a row and is not started again").size(), 1);
}

TEST_F(AppletProcessTest, WithoutBubblewrapTheAppletIsNotShown)
{
    // A PATH without bwrap.
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", empty.path().toLocal8Bit());
    test::HubRecorder recorder("AppletProcessTest", true);
    RendererState::instance().settings.sandbox = true;
    controllerSettings().renderer.sandbox = true;
    InputShunt::setRenderer("hostile");
    InputShunt::setUseRenderer(true);
    const QString refusal = QStringLiteral("Renderer applet hostile is sandboxed and cannot run confined (bwrap "
                                           "(bubblewrap) is not installed): it is not shown");
    EXPECT_TRUE(processUntil([&] { return logged(recorder).contains(refusal); }, 5000))
        << logged(recorder).join('\n').toStdString();
    // Said once, however often the settings change.
    InputShunt::setRendererSize(300, 200);
    InputShunt::setRendererSize(320, 240);
    processUntil([] { return false; }, 300);
    qputenv("PATH", path);
    EXPECT_EQ(logged(recorder).count(refusal), 1);
    EXPECT_EQ(RendererState::instance().applet, nullptr);
    EXPECT_EQ(RendererState::instance().view, nullptr) << "never unconfined";
}

} // namespace
