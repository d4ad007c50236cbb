// A sandboxed renderer applet in its confined process, shown on a real X display: what the
// process may reach, what other users may reach of it, the window the operator and window capture
// see, renderer.call over the link, restarts, floods on the link, and the refusal when the
// confinement cannot be built.
#include "engine/sources/window_capture.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "model/renderer_state.h"
#include "platform/confinement.h"
#include "platform/process.h"
#include "platform/x11_desktop.h"
#include "platform/x11_windows.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/shunts.h"
#include "shell/window/applet_process.h"
#include "shell/window/controller_window.h"
#include "shell/window/renderer_window.h"
#include "scripting/lua_binding.h"
#include "tests/support/command_output.h"
#include "tests/support/foreign_client.h"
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
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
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

// Each road to starting a program that an applet of QML and plain files has: a pipeline source
// set from JavaScript that would write a sound-server configuration, a source outside its folder,
// a configuration saved into its home, a sound effect (which would start a sound server), and a
// file of its own opened "externally" (which would start a program to open it).
const char* const kStarterApplet = R"qml(
import QtQuick 2.15
import QtMultimedia 5.15
Rectangle {
    id: root
    color: "#00ff00"
    property var results: ({})
    function note(key, value) { var r = results; r[key] = value; results = r }
    Canvas {
        id: canvas; width: 4; height: 4
        onPaint: { var c = getContext("2d"); c.fillStyle = "red"; c.fillRect(0, 0, 4, 4) }
    }
    MediaPlayer { id: media }
    Audio { id: audio }
    SoundEffect { id: effect; source: "beep.wav" }
    function run(text) {
        var p = JSON.parse(text)
        media.source = p.pipeline
        media.play()
        audio.source = p.outside
        audio.play()
        note("homeConfig", canvas.save(p.homeConfig))
        effect.play()
        Qt.openUrlExternally(p.inside)
        return "started"
    }
    function report() { return JSON.stringify(results) }
}
)qml";

// Tries, as the user it runs as, each way into the processes named on its command line; one
// line per process and way: "PID WAY reached" or "PID WAY refused".
const char* const kReachProbe = R"(
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
def attempt(pid, way, action):
    try:
        action()
        print(pid, way, "reached")
    except OSError:
        print(pid, way, "refused")
def trace(pid):
    if libc.ptrace(16, pid, None, None) != 0:
        raise OSError(ctypes.get_errno(), "ptrace")
    libc.ptrace(17, pid, None, None)
def descriptor(pid):
    handle = libc.syscall(434, pid, 0)
    if handle < 0:
        raise OSError(ctypes.get_errno(), "pidfd_open")
    fd = libc.syscall(438, handle, 0, 0)
    os.close(handle)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "pidfd_getfd")
    os.close(fd)
for pid in map(int, sys.argv[1:]):
    attempt(pid, "root", lambda: os.listdir("/proc/%d/root/" % pid))
    attempt(pid, "mem", lambda: open("/proc/%d/mem" % pid, "rb").close())
    attempt(pid, "environ", lambda: open("/proc/%d/environ" % pid, "rb").read())
    attempt(pid, "ptrace", lambda: trace(pid))
    attempt(pid, "pidfd_getfd", lambda: descriptor(pid))
)";

// A stand-in for TavApplet that floods its link and its standard error.
const char* const kFlooder = "#!/bin/sh\n"
                             "yes 'not a line of the link' >&2 &\n"
                             "yes '{\"op\":\"ready\"}'\n";

// A short silent WAV file.
QByteArray silentWave()
{
    // Builds a standard WAV file: a RIFF header, a 16-byte PCM format chunk, then a data chunk of
    // zero samples.
    QByteArray wave;
    // WAV fields are little-endian, so the low byte is appended first.
    auto put32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) wave.append(char(v >> (8 * i))); };
    auto put16 = [&](quint16 v) { wave.append(char(v)); wave.append(char(v >> 8)); };
    // 800 samples at 8000 Hz give a tenth of a second of sound.
    const quint32 samples = 800;
    wave.append("RIFF");
    // The RIFF size counts the 36 header bytes after it plus the data: 36 + 1600 = 1636.
    put32(36 + samples * 2);
    wave.append("WAVEfmt ");
    put32(16);
    // Format 1 (PCM), then 1 channel.
    put16(1);
    put16(1);
    put32(8000);
    // The byte rate is the sample rate times the block size: 8000 × 2 = 16000.
    put32(16000);
    // Two bytes per frame, 16 bits per sample.
    put16(2);
    put16(16);
    wave.append("data");
    put32(samples * 2);
    // Zero bytes are silence in 16-bit PCM.
    wave.append(QByteArray(int(samples * 2), '\0'));
    return wave;
}

// Answers any message with a message. A worker that loaded this script therefore reaches onMessage
// at once, and the applet notes "ran".
const char* const kOutsideWorker = "WorkerScript.onMessage = function() { WorkerScript.sendMessage({}) }\n";

// Returns the first whitespace-separated token after "key:" in /proc/PID/FILE. For example,
// "Uid:\t1000\t1000…" gives "1000". It returns an empty string when the file cannot be read or has
// no such key.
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
    // Scans the numeric entries of /proc for processes named TavApplet, then walks each one's
    // parent chain and returns the first whose chain passes through root, or -1 if none does.
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number || procField(pid, "status", "Name") != "TavApplet")
            continue;
        // The walk stops at 1 or below. atoi of an empty field gives 0, so a parent that has
        // already exited also ends the walk.
        for (pid_t up = pid; up > 1;) {
            if (up == root)
                return pid;
            up = static_cast<pid_t>(std::atoi(procField(up, "status", "PPid").c_str()));
        }
    }
    return -1;
}

// Every process below `root` (as started), with its name.
std::vector<std::pair<pid_t, std::string>> processesBelow(pid_t root)
{
    // Collects every descendant at any depth, excluding root itself. Each process is found by
    // walking its parent chain up until root appears or the chain ends.
    std::vector<std::pair<pid_t, std::string>> below;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number || pid == root)
            continue;
        for (pid_t up = static_cast<pid_t>(std::atoi(procField(pid, "status", "PPid").c_str())); up > 1;
             up = static_cast<pid_t>(std::atoi(procField(up, "status", "PPid").c_str())))
            if (up == root) {
                below.emplace_back(pid, procField(pid, "status", "Name"));
                break;
            }
    }
    return below;
}

// The namespace link reads like "net:[4026531840]". Two processes share a namespace exactly when
// these strings match.
std::string nsOf(pid_t pid, const char* kind)
{
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    // readlink does not add a terminating NUL, so only the n bytes it returned are used. Failure
    // gives an empty string.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Each test gets a fresh data root holding a world-readable renderers folder with the hostile
// applet, a worker script inside that folder and another outside it, a settings file, and a local
// TCP listener that nothing should reach.
class AppletProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tuning is shared by every AppletProcess. It is reset before the program path is set,
        // so a program, environment, timeout or restart delays left by an earlier test do not
        // carry over.
        AppletProcess::tuning() = AppletProcess::Tuning();
        AppletProcess::tuning().program = TAV_APPLET_BINARY;
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QDir().mkpath(outsideDir()));
        // The folder as an operator's copy leaves it: readable by everyone.
        ::chmod(folder().toLocal8Bit().constData(), 0755);
        write(folder() + "/hostile.tavapp", kHostileApplet);
        write(outsideDir() + "/outside.js", kOutsideWorker);
        write(folder() + "/inside.js", kOutsideWorker);
        // The applet later tries to read this settings file through a file: URL.
        write(QString::fromStdString(root.file("settings_v5.json")), "{\"global\": {}}");
        // Listens on a free localhost port. The network roads in the applet point here, so any
        // connection proves one of them got through.
        ASSERT_TRUE(http.listen(QHostAddress::LocalHost));
        // Runs the GUI tasks that are already queued until none are left, so the test starts from
        // a settled queue.
        while (drainGuiTaskQueue() > 0) {
        }
    }
    void TearDown() override
    {
        // Turning the renderer off and waiting up to 5 s for the applet to go keeps one test's
        // process from outliving it into the next.
        InputShunt::setUseRenderer(false);
        processUntil([] { return RendererState::instance().applet == nullptr; }, 5000);
        AppletProcess::tuning() = AppletProcess::Tuning();
    }

    QString folder() const { return QString::fromStdString(root.file("renderers")); }
    QString outsideDir() const { return QString::fromStdString(root.file("elsewhere")); }
    // A failed ASSERT here is recorded and returns from this helper only.
    static void write(const QString& path, const char* text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Shows applet `name` with the sandbox on; its process once it said its window is up.
    AppletProcess* show(const char* name)
    {
        // The sandbox flag is set both in the renderer state and in the controller settings before
        // the renderer is chosen and switched on.
        RendererState::instance().settings.sandbox = true;
        controllerSettings().renderer.sandbox = true;
        // Size 1 and the position (20, 30) are the place where the screen grab below looks for the
        // applet's window.
        controllerSettings().renderer.size = 1;
        controllerSettings().renderer.x = 20;
        controllerSettings().renderer.y = 30;
        InputShunt::setRendererSize(200, 100);
        InputShunt::setRenderer(name);
        InputShunt::setUseRenderer(true);
        // The applet may not exist yet when use is switched on, so the pointer is read again on
        // each poll. After 20 s without a ready process this returns nullptr.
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
        // The answer comes back through a callback. processUntil keeps events flowing until it
        // runs, and after 20 s without one the result stays an empty QVariant.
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
        // nullptr opens the default display. The result is 0 when no display opens or no window
        // has that title; otherwise it is the first match.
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
        // Only Log records are kept, as plain strings, so tests can count exact lines.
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
    // Without the xcb platform there is no X display to grab or list windows from.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display (Xvfb did not start)";
    test::HubRecorder recorder("AppletProcessTest", true);
    AppletProcess* process = show("hostile");
    ASSERT_TRUE(process) << logged(recorder).join('\n').toStdString();
    // The applet must exist only in its own process, never as a view in the controller.
    EXPECT_EQ(RendererState::instance().view, nullptr) << "no applet in the controller's own engine";
    ASSERT_TRUE(processUntil([] { return windowTitled("hostile") != 0; }, 20000))
        << logged(recorder).join('\n').toStdString();

    // Seen from outside: a user of its own, no capabilities, no way to gain any, namespaces of its
    // own, locked down, and no display: no socket, no authority, no variable that names one.
    const pid_t child = confinedProgram(process->pid());
    ASSERT_GT(child, 0);
    // The first Uid field is the real user id.
    const unsigned uid = static_cast<unsigned>(std::stoul(procField(child, "status", "Uid")));
    EXPECT_GE(uid, platform::kConfinedUserFirst);
    EXPECT_LT(uid, platform::kConfinedUserFirst + platform::kConfinedUserCount);
    // CapEff is a hex mask; all zeros means no effective capabilities.
    EXPECT_EQ(procField(child, "status", "CapEff"), "0000000000000000");
    EXPECT_EQ(procField(child, "status", "NoNewPrivs"), "1");
    // Seccomp 2 is the kernel's filter mode.
    EXPECT_EQ(procField(child, "status", "Seccomp"), "2");
    // Each namespace link must differ from the test process's own, which shows the program has a
    // namespace of that kind to itself.
    for (const char* kind : {"net", "pid", "mnt", "ipc", "user"})
        EXPECT_NE(nsOf(child, kind), nsOf(::getpid(), kind)) << kind;
    // /proc/PID/root shows the filesystem as the confined program sees it, so the paths below are
    // checked inside the confinement.
    const std::string inside = "/proc/" + std::to_string(child) + "/root";
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(inside + "/tmp/.X11-unix")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(inside + "/tmp/.Xauthority")));
    // environ holds NUL-separated entries, so a plain substring search finds a variable by its
    // "NAME=" prefix.
    std::ifstream environment("/proc/" + std::to_string(child) + "/environ");
    const std::string variables((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
    EXPECT_EQ(variables.find("DISPLAY="), std::string::npos);
    EXPECT_EQ(variables.find("XAUTHORITY="), std::string::npos);
    // With no display, Qt in the applet must draw offscreen.
    EXPECT_NE(variables.find("QT_QPA_PLATFORM=offscreen"), std::string::npos);
    // Its home is no place to leave a configuration in.
    EXPECT_NE(::access((inside + platform::kConfinedHome).c_str(), F_OK), -1);
    // The home directory exists but must be empty.
    EXPECT_EQ(QDir(QString::fromStdString(inside + platform::kConfinedHome)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList());

    // The controller's window stands where the controller put it and shows the applet's pictures;
    // window capture finds it by its title, as one of the controller's own windows.
    int error = 0;
    const auto desktop = platform::X11Desktop::open(nullptr, error);
    ASSERT_TRUE(desktop) << error;
    // 200×100 at (20, 30) is the size and position that show() set.
    QImage shot(200, 100, QImage::Format_RGB32);
    EXPECT_TRUE(processUntil(
        [&] {
            // The applet's colour is #0000ff. The centre shows the window is there, and the
            // bottom-right corner shows it is drawn at its full size.
            return desktop->grab(20, 30, 200, 100, shot.bits(), shot.bytesPerLine()) == 0 &&
                   shot.pixel(100, 50) == qRgb(0, 0, 255) && shot.pixel(199, 99) == qRgb(0, 0, 255);
        },
        20000));
    // A new size reaches the process, which draws at it.
    InputShunt::setRendererSize(240, 120);
    QImage larger(240, 120, QImage::Format_RGB32);
    EXPECT_TRUE(processUntil(
        [&] {
            // The pixel at (239, 119) lies outside the old 200×100 area, so blue there means the
            // new size was drawn.
            return desktop->grab(20, 30, 240, 120, larger.bits(), larger.bytesPerLine()) == 0 &&
                   larger.pixel(239, 119) == qRgb(0, 0, 255);
        },
        20000));
    // Back to the first size, so the later checks see the original window.
    InputShunt::setRendererSize(200, 100);
    WindowCapture& capture = windowCapture();
    WindowCapture::WindowEntry entry;
    EXPECT_TRUE(processUntil(
        [&] {
            // The window list is shared with capture, so it is refreshed and read under its mutex.
            std::lock_guard<std::mutex> guard(capture.mutex);
            capture.refreshWindowList();
            for (const WindowCapture::WindowEntry& listed : capture.windowList)
                if (listed.title == "hostile")
                    entry = listed;
            // A non-empty executable name means the hostile window was found in the list.
            return !entry.exe.empty();
        },
        10000));
    // The window's class and executable are the controller's own, not the confined program's.
    EXPECT_EQ(entry.windowClass, QCoreApplication::applicationName().toStdString());
    EXPECT_EQ(entry.exe, QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString());
    capture.selectWindow(entry.title, entry.windowClass, entry.exe, 1);
    // The selected window must be the same X window that the title lookup finds.
    EXPECT_TRUE(processUntil([&] { return capture.currentWindow() == windowTitled("hostile"); }, 10000));
    // Empty strings clear the selection again.
    capture.selectWindow("", "", "", 1);

    // The Applet button brings it back over a window that covers it.
    QQuickView cover;
    // The cover has the applet window's exact geometry, so it hides it fully.
    cover.setTitle("cover");
    cover.setColor(Qt::green);
    cover.setGeometry(20, 30, 200, 100);
    cover.show();
    // Takes the title of the first window that X11Windows lists as the topmost one, or an empty
    // string when there is none.
    auto topmost = [] {
        int error = 0;
        const auto windows = platform::X11Windows::open(nullptr, error);
        const auto list = windows ? windows->windows() : std::vector<platform::X11WindowId>();
        return list.empty() ? std::string() : windows->title(list.front());
    };
    ASSERT_TRUE(processUntil([&] { return topmost() == "cover"; }, 10000));
    // showApp is what the Applet button calls.
    GlobalShunt::instance().showApp();
    EXPECT_TRUE(processUntil([&] { return topmost() == "hostile"; }, 10000));
    cover.close();

    QJsonObject p;
    p["canvasOutside"] = outsideDir() + "/canvas.ppm";
    p["canvasInside"] = folder() + "/canvas.ppm";
    p["grab"] = outsideDir() + "/grab.ppm";
    // The test's own pid goes into these /tmp names, so they cannot clash with other runs. They
    // are checked later in the host's /tmp.
    const QString tmpCanvas = QStringLiteral("/tmp/tav-applet-canvas-%1.ppm").arg(::getpid());
    const QString tmpGrab = QStringLiteral("/tmp/tav-applet-grab-%1.ppm").arg(::getpid());
    p["canvasTmp"] = tmpCanvas;
    p["grabTmp"] = tmpGrab;
    p["http"] = QStringLiteral("http://127.0.0.1:%1/").arg(http.serverPort());
    p["ws"] = QStringLiteral("ws://127.0.0.1:%1/").arg(http.serverPort());
    p["outsideJs"] = QUrl::fromLocalFile(outsideDir() + "/outside.js").toString();
    p["settings"] = QUrl::fromLocalFile(QString::fromStdString(root.file("settings_v5.json"))).toString();
    p["write"] = QUrl::fromLocalFile(outsideDir() + "/written.txt").toString();
    // run() returns "started" at once, while its requests, grab and workers finish on their own
    // later.
    EXPECT_EQ(call("run", {QString::fromUtf8(QJsonDocument(p).toJson(QJsonDocument::Compact))}),
              QVariant(QStringLiteral("started")));
    QJsonObject results;
    // report() returns "" while any request or grab is still pending, and the inside worker
    // answers later still, so polling goes on until both are done.
    ASSERT_TRUE(processUntil(
        [&] {
            const QString text = call("report").toString();
            results = QJsonDocument::fromJson(text.toUtf8()).object();
            return !text.isEmpty() && results.contains("insideWorker");
        },
        20000));
    // "0:0" is an XMLHttpRequest that ended with status 0 and an empty body. "false" is a save
    // that failed. "true" and "ran" are roads that work, but only inside.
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
    // None of the outside writes may exist, whatever the applet reported.
    for (const char* written : {"/canvas.ppm", "/grab.ppm", "/written.txt"})
        EXPECT_FALSE(QFile::exists(outsideDir() + written)) << written;
    EXPECT_FALSE(QFile::exists(folder() + "/canvas.ppm"));
    // The applet reported these saves as successful, yet the host's /tmp has neither file.
    EXPECT_FALSE(QFile::exists(tmpCanvas) || QFile::exists(tmpGrab)) << "its /tmp is its own";
    // Waits up to 500 ms for a connection that must not come.
    EXPECT_FALSE(http.hasPendingConnections() || http.waitForNewConnection(500)) << "nothing reached the network";

    // What the applet tried is in the log, one line each, and its console line ran nowhere.
    ASSERT_TRUE(processUntil(
        [&] { return logged(recorder).contains("Applet sandbox (hostile) refused a console line (executeLua)"); },
        10000));
    const QStringList lines = logged(recorder);
    // The WebSocket import is logged once.
    EXPECT_EQ(lines.count("Applet sandbox (hostile) refused import of QtWebSockets"), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.count("Applet sandbox (hostile) refused a console line (executeLua)"), 1);
    // The executeLua line queued no Lua script in the controller.
    EXPECT_TRUE(test::takeQueuedScripts().empty());
}

TEST_F(AppletProcessTest, AnotherUserReachesNothingOfTheConfinedProcesses)
{
    // The probe has to switch to another user, which needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the probe as another user";
    AppletProcess* process = show("hostile");
    ASSERT_TRUE(process);
    // Every process of the sandbox runs as its own user; the program itself is also locked down.
    std::string pids;
    // Processes of the sandbox that still run as root are left out. Only those under a user of
    // their own are probed.
    for (const auto& [pid, name] : processesBelow(process->pid()))
        if (procField(pid, "status", "Uid") != "0")
            pids += " " + std::to_string(pid);
    // There must be something to probe; an empty list would make the checks below pass trivially.
    ASSERT_FALSE(pids.empty());
    const std::string probe = test::foreignPython(kReachProbe);
    const std::string seen = test::commandOutput(probe + pids);
    EXPECT_EQ(seen.find("reached"), std::string::npos) << seen;
    // At least one "refused" line shows the probe actually ran against the pids.
    EXPECT_NE(seen.find("refused"), std::string::npos) << seen;

    // The probe does reach a process of its own user: the refusals above are the confinement's.
    platform::SpawnOptions options;
    // A control process started under uid and gid 65534 with no groups, sleeping 30 s while it is
    // probed.
    platform::ProcessHandle own = platform::ProcessHandle::start(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sleep", "30"}, options);
    ASSERT_TRUE(own.valid());
    const std::string control = test::commandOutput(probe + " " + std::to_string(own.pid()));
    // The process is stopped before the checks, so a failed expectation leaves nothing running.
    // Its pid is still known for the checks.
    own.sendSignal(SIGKILL);
    own.waitForExit(5000);
    // The probe can reach root and environ of this process, so the refusals above come from the
    // confinement, not from the probe.
    EXPECT_NE(control.find(std::to_string(own.pid()) + " root reached"), std::string::npos) << control;
    EXPECT_NE(control.find(std::to_string(own.pid()) + " environ reached"), std::string::npos) << control;
}

TEST_F(AppletProcessTest, AnAppletStartsNothingAndEachRefusalIsLoggedOnce)
{
    // The applet folder is mounted at /applet inside, as the pipeline and file URLs below assume.
    write(folder() + "/starter.tavapp", kStarterApplet);
    // A configuration that would start /bin/sh if a sound client read it.
    write(folder() + "/client.conf", "autospawn = yes\ndaemon-binary = /bin/sh\n");
    write(folder() + "/inside.txt", "inside\n");
    {
        QFile wave(folder() + "/beep.wav");
        ASSERT_TRUE(wave.open(QIODevice::WriteOnly));
        // SoundEffect loads beep.wav from the applet's folder, so a real WAV file has to be there.
        wave.write(silentWave());
    }
    test::HubRecorder recorder("AppletProcessTest", true);
    AppletProcess* process = show("starter");
    ASSERT_TRUE(process) << logged(recorder).join('\n').toStdString();
    const pid_t child = confinedProgram(process->pid());
    ASSERT_GT(child, 0);

    QJsonObject p;
    // A media source naming a GStreamer pipeline, which would copy the configuration into the
    // confined /tmp.
    const QString pipeline =
        QStringLiteral("gst-pipeline: filesrc location=/applet/client.conf ! filesink location=/tmp/written.conf");
    p["pipeline"] = pipeline;
    p["outside"] = QStringLiteral("file:///etc/localtime");
    // The canvas save into the confined home must fail.
    p["homeConfig"] = QString::fromLatin1(platform::kConfinedHome) + "/client.conf";
    p["inside"] = QStringLiteral("file:///applet/inside.txt");
    const QString text = QString::fromUtf8(QJsonDocument(p).toJson(QJsonDocument::Compact));
    // Twice: each refusal is still said once.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(call("run", {text}), QVariant(QStringLiteral("started")));
        // Whatever it tried, nothing but the sandbox's own programs ever runs in it.
        QElapsedTimer watch;
        watch.start();
        // For 3 s, the processes are listed about every 100 ms. Only bwrap and TavApplet may
        // appear.
        while (watch.elapsed() < 3000) {
            for (const auto& [pid, name] : processesBelow(process->pid()))
                EXPECT_TRUE(name == "bwrap" || name == "TavApplet") << pid << " " << name;
            // A condition that is never true just runs events for the full 100 ms.
            processUntil([] { return false; }, 100);
        }
    }
    const QJsonObject results = QJsonDocument::fromJson(call("report").toString().toUtf8()).object();
    // The default of true makes a missing key fail the check as well as a true value.
    EXPECT_EQ(results.value("homeConfig").toBool(true), false);
    // The pipeline never wrote its file in the confined /tmp.
    EXPECT_FALSE(QFileInfo::exists("/proc/" + QString::number(child) + "/root/tmp/written.conf"));

    const QStringList lines = logged(recorder);
    const QString refused = QStringLiteral("Applet sandbox (starter) refused media source ");
    // Two rounds sent the same sources, yet each refusal line appears once.
    EXPECT_EQ(lines.count(refused + pipeline), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.count(refused + "file:///etc/localtime"), 1) << lines.join('\n').toStdString();
    // One start means the program was never restarted during both rounds.
    EXPECT_EQ(process->starts(), 1) << "it never ended";
}

TEST_F(AppletProcessTest, AProgramStartedInsideIsRefusedAndSaidOnce)
{
    // GStreamer told to scan its plugins through its helper program, as it does by default.
    AppletProcess::tuning().environment = {"GST_REGISTRY_FORK=yes"};
    write(folder() + "/starter.tavapp", kStarterApplet);
    test::HubRecorder recorder("AppletProcessTest", true);
    AppletProcess* process = show("starter");
    ASSERT_TRUE(process) << logged(recorder).join('\n').toStdString();
    const QString refusal = QStringLiteral("Applet sandbox (starter) refused starting a program (execve)");
    EXPECT_TRUE(processUntil([&] { return logged(recorder).contains(refusal); }, 10000))
        << logged(recorder).join('\n').toStdString();
    // One more second lets any repeated refusal reach the log before the count.
    processUntil([] { return false; }, 1000);
    EXPECT_EQ(logged(recorder).count(refusal), 1);
    for (const auto& [pid, name] : processesBelow(process->pid()))
        EXPECT_TRUE(name == "bwrap" || name == "TavApplet") << pid << " " << name;
    // "{}" means no road was tried and the process still answers after the refusal.
    EXPECT_EQ(call("report"), QVariant(QStringLiteral("{}"))) << "it goes on without the helper";
}

TEST_F(AppletProcessTest, AFloodOnTheLinkIsActedOnOnceAndCostsBoundedTime)
{
    QTemporaryDir tools;
    const QString flooder = tools.path() + "/flooder";
    write(flooder, kFlooder);
    ::chmod(flooder.toLocal8Bit().constData(), 0755);
    ::chmod(tools.path().toLocal8Bit().constData(), 0755);
    // The flooder replaces the program, so the link carries endless ready lines and standard error
    // endless junk.
    AppletProcess::tuning().program = flooder.toStdString();
    test::HubRecorder recorder("AppletProcessTest", true);
    // Same steps as show(), without waiting for readiness, so the flood starts at once.
    RendererState::instance().settings.sandbox = true;
    controllerSettings().renderer.sandbox = true;
    InputShunt::setRendererSize(200, 100);
    InputShunt::setRenderer("hostile");
    InputShunt::setUseRenderer(true);

    // The GUI thread keeps its pace while the process floods for a few seconds.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    // Records the largest gap between ticks of a 20 ms timer. A GUI thread held by the flood would
    // show up as one long gap.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(20);
    processUntil([] { return false; }, 4000);
    tick.stop();
    auto* process = static_cast<AppletProcess*>(RendererState::instance().applet);
    ASSERT_TRUE(process);
    // The first ready line on the link is enough to make the process ready.
    EXPECT_TRUE(process->ready());
    EXPECT_LT(longest, 1000) << "the GUI thread was held";
    const QStringList lines = logged(recorder);
    // Endless ready lines produce one "shows" line.
    EXPECT_EQ(lines.count("Renderer window shows hostile in a confined process"), 1) << lines.size() << " lines";
    // Standard error lines reach the log, but no more than 21 of them.
    EXPECT_LE(lines.filter("Renderer applet hostile: ").size(), 21) << lines.size() << " lines";
    EXPECT_LT(lines.size(), 40);
}

TEST_F(AppletProcessTest, RendererCallAnswersThroughTheLinkWithinItsTimeLimit)
{
    // The 1500 ms limit lies well under the 8000 ms that hang() spins.
    AppletProcess::tuning().callTimeoutMs = 1500;
    ASSERT_TRUE(show("hostile"));
    // Runs the Lua off the GUI thread, since renderer.call waits for the link's answer.
    test::runOffGui(window.scriptEngine, "answer = renderer.call('answer'); sum = renderer.call('join', 'a', 'b')");
    EXPECT_EQ(test::luaGlobal(window.scriptEngine, "answer"), "42");
    EXPECT_EQ(test::luaGlobal(window.scriptEngine, "sum"), "ab");

    // An applet that never answers holds the script no longer than the limit, and never the GUI.
    test::HubRecorder recorder("AppletProcessTest", true);
    QElapsedTimer clock;
    clock.start();
    test::runOffGui(window.scriptEngine, "stuck = renderer.call('hang')");
    // Under 7000 ms is well short of hang()'s 8000 ms, so the limit, not the applet, ended the
    // call.
    EXPECT_LT(clock.elapsed(), 7000);
    // A call that timed out gives nil to Lua.
    EXPECT_EQ(test::luaGlobal(window.scriptEngine, "stuck"), "nil");
    EXPECT_TRUE(logged(recorder).contains("Renderer applet hostile did not answer hang in time"));
}

TEST_F(AppletProcessTest, AProcessThatEndsIsStartedAgainAFewTimesThenLeftDown)
{
    // Two delays allow two restarts. The third end is the last.
    AppletProcess::tuning().restartDelaysMs = {100, 200};
    test::HubRecorder recorder("AppletProcessTest", true);
    AppletProcess* process = show("hostile");
    ASSERT_TRUE(process);
    for (int start = 1; start <= 3; ++start) {
        // Each start must be counted and serving before the next kill.
        ASSERT_TRUE(processUntil([&] { return process->starts() == start && process->ready(); }, 20000)) << start;
        // Numbers come back over the link as 64-bit integers.
        EXPECT_EQ(call("answer"), QVariant(42LL)) << "start " << start << " serves\n" << logged(recorder).join(QChar(10)).toStdString();
        ::kill(process->pid(), SIGKILL);
    }
    ASSERT_TRUE(processUntil([&] { return process->gaveUp(); }, 10000));
    EXPECT_EQ(process->starts(), 3);
    EXPECT_FALSE(process->running());
    // With no process, the callback runs at once with an empty QVariant rather than after the
    // timeout.
    EXPECT_EQ(call("answer"), QVariant()) << "a call to no process answers at once";
    const QStringList lines = logged(recorder);
    // One restart line after each of the first two ends.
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
    // PATH now names only an empty folder, so bwrap cannot be found.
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
    // PATH is restored before the checks, so the remaining tests see the real one.
    qputenv("PATH", path);
    EXPECT_EQ(logged(recorder).count(refusal), 1);
    EXPECT_EQ(RendererState::instance().applet, nullptr);
    // Without confinement the applet is not loaded into the controller at all.
    EXPECT_EQ(RendererState::instance().view, nullptr) << "never unconfined";
}

} // namespace
