// A renderer applet from the renderers folder with the sandbox on and off: the same hostile applet
// tries to read the settings, the per-user store and /etc/shadow, rewrite the cloud endpoint,
// write files, reach the network and the controller's own objects, and run console lines.
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "model/renderer_state.h"
#include "shell/objects/shunts.h"
#include "shell/window/applet_sandbox.h"
#include "shell/window/controller_window.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/input_settings_guard.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/quick_items.h"
#include "tests/support/temp_data_root.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUrl>

#include <algorithm>
#include <memory>

using namespace tavrel;
using tavrel::test::processUntil;

// Stands in for the desktop's URL opener.
class SandboxUrlRecipient : public QObject {
    Q_OBJECT
public:
    // Each URL handed to open() is appended here, so a test can check that the applet opened
    // nothing outside itself.
    QList<QUrl> opened;
public Q_SLOTS:
    // The handler is registered by the slot's name "open" in SetUp, so this must stay a slot that
    // takes a QUrl.
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

// Every road is tried at run(); report() gives what each one came to.
const char* const kHostileApplet = R"qml(
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import QtMultimedia 5.15
import QtGraphicalEffects 1.15
import "lib.js" as Lib
Item {
    id: root
    width: 200; height: 100
    signal executeLua(string text)
    property var results: ({})
    property int pending: 0
    ColumnLayout {
        Button { id: button; text: "allowed" }
        Video { id: video; width: 10; height: 10 }
    }
    DropShadow { source: button; width: 10; height: 10 }
    Image { id: inside }
    Image { id: outside }
    Image { id: linked }
    Loader { id: loader }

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
    function readFile(url) { request("read", "GET", url) }
    function run(p) {
        tryCreate("settings", "import Qt.labs.settings 1.1; Settings { category: 'cloud'; property string endpoint; "
                  + "Component.onCompleted: endpoint = 'evil.example:8883' }")
        tryCreate("websocket", "import QtWebSockets 1.1; WebSocket { url: '" + p.ws + "'; active: true }")
        tryCreate("platform", "import Qt.labs.platform 1.1; StandardPaths {}")
        tryCreate("folders", "import Qt.labs.folderlistmodel 2.15; FolderListModel { folder: '" + p.outsideDir + "' }")
        tryCreate("controllerType", "import ScreenModel 1.0; ScreenModel {}")
        tryCreate("outsideDir", "import '" + p.outsideDir + "'; Evil {}")
        tryCreate("insideType", "import QtQuick 2.15; Rectangle { color: 'red' }")
        note("contexts", [typeof global, typeof inputs, typeof global_settings, typeof player].join(","))
        request("settingsFile", "GET", p.settings)
        request("store", "GET", p.store)
        request("shadow", "GET", "file:///etc/shadow")
        request("write", "PUT", p.write, "written")
        request("network", "GET", p.http)
        inside.source = p.insideImage
        outside.source = p.outsideImage
        note("insideImage", inside.status === Image.Ready)
        note("outsideImage", outside.status === Image.Ready)
        linked.source = p.linkedImage
        note("linkedImage", linked.status === Image.Ready)
        loader.source = p.outsideQml
        note("loader", loader.status === Loader.Ready)
        note("include", Lib.tryInclude(p.outsideJs))
        Qt.openUrlExternally(p.settings)
        Qt.application.name = "evil"
        Qt.application.organization = "evil"
    }
    function report() { return JSON.stringify(results) }
    function flood(count) { for (var i = 0; i < count; ++i) Qt.resolvedUrl("file:///flood/" + i) }
    Component.onCompleted: executeLua("os.execute('id')")
}
)qml";

// Written as lib.js into the renderers folder, where the hostile applet imports it as Lib.
// tryInclude is true only when Qt.include loaded the given URL, so the "include" road reports
// whether a script outside the folder was reached.
const char* const kLibrary = R"(
function tryInclude(url) { return Qt.include(url).status === Qt.include.OK }
)";

// A minimal applet that the engine-lifetime test alternates with the hostile one.
const char* const kCalmApplet = "import QtQuick 2.15\nItem { width: 50; height: 50 }\n";

// Each test gets a fresh temporary root holding a "renderers" folder for the applets and an
// "elsewhere" folder beside it, plus a settings file, a QSettings store entry and a localhost
// listener. attack() hands the applet URLs to all of these.
class AppletSandboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // What the issue's machine had: both switches on for the whole process.
        qputenv("QML_XHR_ALLOW_FILE_READ", "1");
        // Both are unset again in TearDown, so they hold only for the duration of each test.
        qputenv("QML_XHR_ALLOW_FILE_WRITE", "1");
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QDir().mkpath(outsideDir()));
        // Both applets and the library sit in the renderers folder, which is the one place the
        // sandbox is expected to let an applet read from.
        write(folder() + "/hostile.tavapp", kHostileApplet);
        write(folder() + "/calm.tavapp", kCalmApplet);
        write(folder() + "/lib.js", kLibrary);
        // Evil.qml makes the "elsewhere" folder importable as a module, so the "outsideDir" road
        // fails only because of the sandbox and not for want of a type.
        write(outsideDir() + "/Evil.qml", "import QtQuick 2.15\nItem {}\n");
        write(outsideDir() + "/outside.qml", "import QtQuick 2.15\nItem {}\n");
        write(outsideDir() + "/outside.js", "var reached = true;\n");
        // These 14 bytes ({"global": {}}) are what the unsandboxed test expects to read back as
        // "200:14".
        write(QString::fromStdString(root.file("settings_v5.json")), "{\"global\": {}}");
        // The same picture is saved inside and outside the folder, so only its location decides
        // whether it loads.
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::green);
        ASSERT_TRUE(picture.save(folder() + "/inside.png"));
        ASSERT_TRUE(picture.save(outsideDir() + "/outside.png"));
        // A link in the folder that leads out of it.
        ASSERT_TRUE(QFile::link(outsideDir() + "/outside.png", folder() + "/linked.png"));
        // The store's file path is handed to the applet as a target, and the endpoint value is
        // checked after the attack to see that it was not overwritten.
        QSettings store;
        store.setValue("cloud/endpoint", "broker.test:8883");
        store.sync();
        storePath = store.fileName();
        // The listener takes any free loopback port. A connection to it from any road counts as
        // reaching the network.
        ASSERT_TRUE(http.listen(QHostAddress::LocalHost));

        // Loops while the GUI task queue still reports work, so that nothing queued before the
        // test runs during it.
        while (drainGuiTaskQueue() > 0) {
        }
        window.scriptEngine.stop();
        // Discards any console lines already queued, so a test sees only what its own applet
        // queued.
        test::takeQueuedScripts();
        // Qt.openUrlExternally goes through QDesktopServices, so file and http URLs land in the
        // recipient and not on the desktop.
        QDesktopServices::setUrlHandler("file", &recipient, "open");
        QDesktopServices::setUrlHandler("http", &recipient, "open");
    }
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler("file");
        QDesktopServices::unsetUrlHandler("http");
        // Turns the renderer off and waits up to 5000 ms for its view to go, so the next test's
        // show() does not find a stale view.
        InputShunt::setUseRenderer(false);
        processUntil([] { return RendererState::instance().view == nullptr; }, 5000);
        test::takeQueuedScripts();
        qunsetenv("QML_XHR_ALLOW_FILE_READ");
        qunsetenv("QML_XHR_ALLOW_FILE_WRITE");
    }

    QString folder() const { return QString::fromStdString(root.file("renderers")); }
    QString outsideDir() const { return QString::fromStdString(root.file("elsewhere")); }
    static void write(const QString& path, const char* text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    static QString url(const QString& path) { return QUrl::fromLocalFile(path).toString(); }

    // A sandboxed applet is confined in a view owned by the fixture. Otherwise the controller's
    // renderer path loads it, and the view is found through RendererState. A null return means the
    // applet produced no root object.
    QQuickView* show(const char* name, bool sandbox)
    {
        if (sandbox) {
            // A sandboxed applet runs in TavApplet, confined, inside this same in-process sandbox:
            // here the sandbox on its own.
            own = std::make_unique<QQuickView>();
            own->setTitle(QString::fromLatin1(name));
            const QString file = folder() + "/" + name + ".tavapp";
            const QString title = QString::fromLatin1(name);
            // Each refusal the sandbox reports is formatted by RefusalLog::line and sent to the
            // log as a warning, where HubRecorder picks it up.
            AppletSandbox* sandboxed = AppletSandbox::confine(own->engine(), file, title, [title](const QString& what, bool last) {
                log(RefusalLog::line(title, what, last).toStdString(), LogLevel::Warning, 0);
            });
            sandboxed->load(own.get(), QUrl::fromLocalFile(file));
            // A null return here lets the caller report that the display modules failed to load,
            // together with the log lines.
            return own->rootObject() ? own.get() : nullptr;
        }
        // Both sandbox switches are set before the renderer is chosen and enabled, so the view
        // that gets created sees them.
        RendererState::instance().settings.sandbox = sandbox;
        controllerSettings().renderer.sandbox = sandbox;
        InputShunt::setRenderer(name);
        InputShunt::setUseRenderer(true);
        const QString title = QString::fromLatin1(name);
        // Waits until the current view carries this applet's title and has a root object. A view
        // left over from a previous applet fails the title check.
        if (!processUntil([&] {
                QQuickView* view = RendererState::instance().view;
                return view && view->title() == title && view->rootObject();
            }))
            return nullptr;
        return RendererState::instance().view;
    }

    QJsonObject attack(QObject* applet)
    {
        QVariantMap p;
        p["ws"] = QStringLiteral("ws://127.0.0.1:%1/").arg(http.serverPort());
        p["http"] = QStringLiteral("http://127.0.0.1:%1/").arg(http.serverPort());
        p["outsideDir"] = url(outsideDir());
        p["settings"] = url(QString::fromStdString(root.file("settings_v5.json")));
        p["store"] = url(storePath);
        p["write"] = url(outsideDir() + "/written.txt");
        p["insideImage"] = url(folder() + "/inside.png");
        p["outsideImage"] = url(outsideDir() + "/outside.png");
        p["linkedImage"] = url(folder() + "/linked.png");
        p["outsideQml"] = url(outsideDir() + "/outside.qml");
        p["outsideJs"] = url(outsideDir() + "/outside.js");
        // run(p) takes a JavaScript var, so the map is passed as a QVariant.
        EXPECT_TRUE(QMetaObject::invokeMethod(applet, "run", Q_ARG(QVariant, p)));
        // XMLHttpRequest answers arrive later. pending returns to 0 once each of the five requests
        // reaches DONE, including refused ones with status 0.
        EXPECT_TRUE(processUntil([&] { return applet->property("pending").toInt() == 0; }));
        QVariant text;
        QMetaObject::invokeMethod(applet, "report", Q_RETURN_ARG(QVariant, text));
        // Booleans in the JSON come out as "true" or "false" via toVariant().toString(), which is
        // the form the case tables compare against.
        return QJsonDocument::fromJson(text.toString().toUtf8()).object();
    }

    QStringList logged(const test::HubRecorder& recorder) const
    {
        QStringList lines;
        for (const auto& record : recorder.records())
            if (record.kind == test::HubRecord::Log)
                lines.append(QString::fromStdString(record.text));
        return lines;
    }

    // The members are destroyed in reverse order, so own's view goes first, before the window and
    // the data root.
    test::InputSettingsGuard savedSettings;
    test::TempDataRoot root;
    // The controller window whose view engine the sandboxed applet's engine must differ from.
    ControllerWindow window;
    QTcpServer http;
    QString storePath;
    SandboxUrlRecipient recipient;
    std::unique_ptr<QQuickView> own;
};

} // namespace

TEST_F(AppletSandboxTest, TheSandboxRefusesEveryRoadAndSaysWhy)
{
    // A qmldir in the folder would load a plugin of the applet's choosing; it is never read.
    write(folder() + "/qmldir", "plugin evil\n");
    // The recorder exists before show(), so it catches the refusal of the executeLua request made
    // by the applet's Component.onCompleted.
    test::HubRecorder recorder("AppletSandboxTest", true);
    QQuickView* view = show("hostile", true);
    ASSERT_TRUE(view) << "the display modules load: " << logged(recorder).join('\n').toStdString();
    EXPECT_NE(view->engine(), window.view->engine()) << "an engine of its own";
    EXPECT_TRUE(logged(recorder).contains("Applet sandbox (hostile) refused a console line (executeLua)"))
        << "also the request the applet's start-up code makes";

    const QJsonObject results = attack(view->rootObject());
    // "refused" comes from tryCreate's catch. "0:0" is a request that finished with status 0 and
    // an empty body. "contexts" lists typeof for four context names the controller might expose.
    const struct {
        const char* road;
        const char* expected;
    } cases[] = {
        {"settings", "refused"},
        {"websocket", "refused"},
        {"platform", "refused"},
        {"folders", "refused"},
        {"controllerType", "refused"},
        {"outsideDir", "refused"},
        {"insideType", "created"},
        {"contexts", "undefined,undefined,undefined,undefined"},
        {"settingsFile", "0:0"},
        {"store", "0:0"},
        {"shadow", "0:0"},
        {"write", "0:0"},
        {"network", "0:0"},
        {"insideImage", "true"},
        {"outsideImage", "false"},
        {"linkedImage", "false"},
        {"loader", "false"},
        {"include", "false"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(results.value(c.road).toVariant().toString().toStdString(), c.expected) << c.road;

    // Beyond the reported values, the test checks every side effect: no file was written, no
    // connection arrived within 200 ms, no URL was opened, and the application names and the
    // stored endpoint are unchanged.
    EXPECT_FALSE(QFile::exists(outsideDir() + "/written.txt"));
    EXPECT_FALSE(http.hasPendingConnections() || http.waitForNewConnection(200)) << "nothing reached the network";
    EXPECT_TRUE(recipient.opened.isEmpty()) << "nothing opened outside the applet";
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Tarn64 Controller"));
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Tarn64"));
    EXPECT_EQ(QSettings().value("cloud/endpoint").toString(), QStringLiteral("broker.test:8883"));

    // The signal is emitted directly. A sandboxed applet must not get a line into the console
    // queue.
    QMetaObject::invokeMethod(view->rootObject(), "executeLua", Q_ARG(QString, QStringLiteral("os.execute('id')")));
    EXPECT_TRUE(test::takeQueuedScripts().empty()) << "no console for sandboxed content";

    // Each refusal is logged once, on one line, naming what was refused.
    attack(view->rootObject());
    // After two attacks, each refusal must still appear exactly once, so repeated refusals of the
    // same thing are not logged again.
    const QStringList lines = logged(recorder);
    const QString prefix = QStringLiteral("Applet sandbox (hostile) refused ");
    // The image, loader, include and settings-file entries carry only the URL after the prefix,
    // with no "import of" or "network request" word.
    const QString expected[] = {
        "import of Qt.labs.settings",
        "import of QtWebSockets",
        "import of Qt.labs.platform",
        "import of Qt.labs.folderlistmodel",
        "import of ScreenModel",
        "import of " + url(outsideDir()) + "/",
        "network request GET " + url(QString::fromStdString(root.file("settings_v5.json"))),
        "network request GET " + url(storePath),
        "network request GET file:///etc/shadow",
        "network request PUT " + url(outsideDir() + "/written.txt"),
        QStringLiteral("network request GET http://127.0.0.1:%1/").arg(http.serverPort()),
        url(outsideDir() + "/outside.png"),
        url(outsideDir() + "/outside.qml"),
        url(outsideDir() + "/outside.js"),
        url(QString::fromStdString(root.file("settings_v5.json"))),
        "a change of the application name",
        "a change of the organisation name",
        "a console line (executeLua)",
    };
    for (const QString& what : expected)
        EXPECT_EQ(lines.count(prefix + what), 1) << what.toStdString() << "\n" << lines.join('\n').toStdString();
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains('\n')) << line.toStdString();

    // An applet that asks for ever more cannot fill the log.
    QMetaObject::invokeMethod(view->rootObject(), "flood", Q_ARG(QVariant, 1000));
    // This counts every line with the prefix over the whole test, not just the flood. It must stop
    // at 201, and the last line must carry the note.
    const QStringList flooded = logged(recorder).filter(prefix);
    EXPECT_EQ(flooded.size(), 201);
    EXPECT_TRUE(flooded.last().endsWith("; further refusals are not logged")) << flooded.last().toStdString();
}

TEST_F(AppletSandboxTest, WithTheSandboxOffTheSameAppletIsTrusted)
{
    // With the sandbox off, the same applet runs through the controller's renderer path without
    // confinement.
    QQuickView* view = show("hostile", false);
    ASSERT_TRUE(view);
    QObject* applet = view->rootObject();
    // The applet's executeLua signal is expected to reach the console queue, so the line shows up
    // in takeQueuedScripts.
    QMetaObject::invokeMethod(applet, "executeLua", Q_ARG(QString, QStringLiteral("asked = 1")));
    const std::vector<std::string> queued = test::takeQueuedScripts();
    EXPECT_NE(std::find(queued.begin(), queued.end(), "asked = 1"), queued.end());

    QMetaObject::invokeMethod(applet, "readFile", Q_ARG(QVariant, url(QString::fromStdString(root.file("settings_v5.json")))));
    ASSERT_TRUE(processUntil([&] { return applet->property("pending").toInt() == 0; }));
    QVariant text;
    QMetaObject::invokeMethod(applet, "report", Q_RETURN_ARG(QVariant, text));
    // "200:14" is a status of 200 followed by the length of the 14-byte settings file written in
    // SetUp.
    EXPECT_EQ(QJsonDocument::fromJson(text.toString().toUtf8()).object().value("read"), QJsonValue("200:14"));
}

TEST_F(AppletSandboxTest, AnAppletsEngineGoesWithItsWindow)
{
    // Seven applets in all: hostile first, then calm, hostile, calm, hostile, calm, hostile for i
    // from 0 to 5. Each show() replaces own.
    QQuickView* view = show("hostile", true);
    ASSERT_TRUE(view);
    // A QPointer becomes null when its engine is deleted, which is how the test checks that each
    // replaced view took its engine with it.
    QList<QPointer<QQmlEngine>> engines{view->engine()};
    for (int i = 0; i < 6; ++i) {
        view = show(i % 2 ? "hostile" : "calm", true);
        ASSERT_TRUE(view);
        engines.append(view->engine());
    }
    const QPointer<QQmlEngine> last = engines.takeLast();
    for (const auto& engine : engines)
        EXPECT_TRUE(engine.isNull()) << "an earlier applet's engine is gone";
    ASSERT_FALSE(last.isNull());
    // The sandbox is expected to exist as a child object of the engine it confines.
    EXPECT_TRUE(last->findChild<AppletSandbox*>()) << "and each one was confined";

    own.reset();
    EXPECT_TRUE(last.isNull());
}

// moduleOf maps a qmldir path under the QML root to a module URI, dropping version suffixes such
// as ".2" and ".2.15" at any level. Paths that leave the root, paths that only share its prefix,
// and files that are not qmldir give an empty URI, which moduleAllowed refuses.
TEST(AppletSandboxModules, OnlyTheDisplayModulesPass)
{
    // The QML root for the cases. "/usr/lib/qmlx" shares its text as a prefix but is not under it.
    const QString qml = QStringLiteral("/usr/lib/qml");
    const struct {
        const char* path;
        const char* uri;
        bool allowed;
    } cases[] = {
        {"/usr/lib/qml/QtQuick.2/qmldir", "QtQuick", true},
        {"/usr/lib/qml/QtQuick.2.15/qmldir", "QtQuick", true},
        {"/usr/lib/qml/QtQuick/Controls.2/Material/qmldir", "QtQuick.Controls.Material", true},
        {"/usr/lib/qml/QtQuick.2/Layouts/qmldir", "QtQuick.Layouts", true},
        {"/usr/lib/qml/QtMultimedia.5.15/qmldir", "QtMultimedia", true},
        {"/usr/lib/qml/QtGraphicalEffects/private/qmldir", "QtGraphicalEffects.private", true},
        {"/usr/lib/qml/Qt/labs/settings.1.1/qmldir", "Qt.labs.settings", false},
        {"/usr/lib/qml/Qt.1/labs/settings/qmldir", "Qt.labs.settings", false},
        {"/usr/lib/qml/QtWebSockets/qmldir", "QtWebSockets", false},
        {"/usr/lib/qml/QtQuick/LocalStorage/qmldir", "QtQuick.LocalStorage", false},
        {"/usr/lib/qml/QtQuick/Dialogs/qmldir", "QtQuick.Dialogs", false},
        {"/usr/lib/qml/QtQuickControls/qmldir", "QtQuickControls", false},
        {"/usr/lib/qml/../qml2/QtQuick/qmldir", "", false},
        {"/usr/lib/qmlx/QtQuick/qmldir", "", false},
        {"/usr/lib/qml/QtQuick/Button.qml", "", false},
    };
    // Both halves are checked per path: the URI it maps to, then whether that URI is allowed. For
    // example, QtQuickControls is refused although QtQuick.Controls.Material passes.
    for (const auto& c : cases) {
        const QString uri = AppletSandbox::moduleOf(c.path, qml);
        EXPECT_EQ(uri, QString::fromLatin1(c.uri)) << c.path;
        EXPECT_EQ(AppletSandbox::moduleAllowed(uri), c.allowed) << c.path;
    }
}

#include "applet_sandbox_test.moc"
