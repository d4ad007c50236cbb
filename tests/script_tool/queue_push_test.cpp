// TavScript handing texts to a running controller and the daemon's queue, and clearing the
// controller's screen lock, run as the real program.
#include "platform/shared_link.h"
#include "tests/support/controller_process.h"
#include "tests/support/foreign_client.h"
#include "tests/support/qml_find.h"
#include "tests/support/script_tool.h"
#include "tests/support/wait_for.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;
using platform::ScriptSegment;

namespace {

// The link's objects of one test, made here as a daemon or controller would, removed afterwards.
struct TestSegment {
    TestSegment() : suffix("tool" + std::to_string(::getpid()) + "_" + std::to_string(counter++)) {}
    ~TestSegment() { ScriptSegment::remove(name()); }
    std::string name() const { return std::string(platform::scriptSegmentBaseName) + "." + suffix; }
    std::unique_ptr<ScriptSegment> create() const { return ScriptSegment::openOrCreate(name()); }
    std::vector<std::pair<std::string, std::string>> env() const { return {{"TAVREL_SHM_SUFFIX", suffix}}; }
    std::vector<std::string> drain(ScriptSegment& segment, ScriptSegment::Queue queue) const
    {
        std::vector<std::string> texts;
        std::string text;
        while (segment.pop(queue, text))
            texts.push_back(text);
        return texts;
    }
    static inline int counter = 0;
    std::string suffix;
};

// `TavScript --script LUA` for a controller that is starting: the segment exists once its link
// is up, and until then the push fails.
ToolRun pushToStartingController(const ControllerProcess& tavrel, const std::string& lua)
{
    ToolRun run;
    const auto env = std::vector<std::pair<std::string, std::string>>{{"TAVREL_SHM_SUFFIX", tavrel.shmSuffix()}};
    for (int attempt = 0; attempt < 60; ++attempt) {
        run = runScriptTool({"--script", lua}, env);
        if (run.exitCode == 0)
            break;
        ::usleep(500000);
    }
    return run;
}

} // namespace

TEST(ScriptTool, ScriptRunsInTheRunningController)
{
    ControllerProcess tavrel;
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    const ToolRun run = pushToStartingController(tavrel, "print(\"pushed \" .. 6 * 7)");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(tavrel.waitForLog("pushed 42")) << tavrel.log();
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

// Another local user made both names first: the controller takes them back, says whose they
// were in its log, and the tool reaches it.
TEST(ScriptTool, ScriptReachesAControllerWhoseNamesAnotherUserTookFirst)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a program as another user and to take the names back";
    ControllerProcess tavrel;
    const std::vector<std::string> names = {std::string(platform::scriptSegmentBaseName) + "." + tavrel.shmSuffix(),
                                            std::string(platform::statusBlockBaseName) + "." + tavrel.shmSuffix()};
    std::string squat = "import os, sys\nfor name in sys.argv[1:]:\n"
                        "    fd = os.open('/dev/shm/' + name, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o600)\n"
                        "    os.ftruncate(fd, 131072)\n";
    std::string command = foreignPython(squat.c_str());
    for (const std::string& name : names)
        command += " " + shellQuoted(name);
    ASSERT_EQ(commandOutput(command + " 2>&1"), "");
    for (const std::string& name : names) {
        struct stat info {};
        ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &info), 0);
        ASSERT_EQ(info.st_uid, kForeignUid);
    }

    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    const ToolRun run = pushToStartingController(tavrel, "print(\"through \" .. 6 * 7)");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(tavrel.waitForLog("through 42")) << tavrel.log();
    for (const std::string& name : names)
        EXPECT_NE(tavrel.log().find("'" + name + "' belonged to user 65534 (nobody): it was removed and made anew"),
                  std::string::npos)
            << tavrel.log();
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

TEST(ScriptTool, ScriptIsPushedBeforeTheDaemonText)
{
    TestSegment link;
    auto segment = link.create();
    const ToolRun both = runScriptTool({"--script", "print(1)", "--daemon", "{\"command\":\"monitor\"}"}, link.env());
    EXPECT_EQ(both.exitCode, 0) << both.out << both.err;
    EXPECT_EQ(link.drain(*segment, ScriptSegment::Queue::Script), std::vector<std::string>{"print(1)"});
    EXPECT_EQ(link.drain(*segment, ScriptSegment::Queue::Daemon), std::vector<std::string>{"{\"command\":\"monitor\"}"});

    const ToolRun daemonOnly = runScriptTool({"--daemon", "{\"command\":\"reboot\"}"}, link.env());
    EXPECT_EQ(daemonOnly.exitCode, 0);
    EXPECT_EQ(link.drain(*segment, ScriptSegment::Queue::Daemon), std::vector<std::string>{"{\"command\":\"reboot\"}"});
}

// A text that a full queue drops is lost: the run says so and ends with 1 rather than report
// success; the daemon's text still goes out.
TEST(ScriptTool, AFullQueueLosesTheTextAndTheRunSaysSoWithExitCodeOne)
{
    TestSegment link;
    auto segment = link.create();
    for (int i = 0; i < ScriptSegment::capacity; ++i)
        ASSERT_EQ(segment->push(ScriptSegment::Queue::Script, "waiting"), ScriptSegment::PushResult::Pushed);
    const ToolRun full = runScriptTool({"--script", "print(2)", "--daemon", "{\"command\":\"monitor\"}"}, link.env());
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "queue full\n");
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(link.drain(*segment, ScriptSegment::Queue::Script), std::vector<std::string>(10, "waiting"));
    EXPECT_EQ(link.drain(*segment, ScriptSegment::Queue::Daemon), std::vector<std::string>{"{\"command\":\"monitor\"}"});
}

TEST(ScriptTool, WithoutASegmentNothingIsCreatedAndTheFailureIsSaidOnce)
{
    TestSegment link;
    const ToolRun run = runScriptTool({"--script", "print(1)", "--daemon", "{\"command\":\"monitor\"}"}, link.env());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "Interprocess communication failed\n");
    EXPECT_FALSE(QFile::exists(QString::fromStdString("/dev/shm/" + link.name())));
}

// The daemon reads only a JSON object naming its command and would drop anything else unseen: a
// bare word is refused with the form, and nothing of the run is pushed.
TEST(ScriptTool, ADaemonTextThatIsNoCommandIsRefusedWithTheForm)
{
    TestSegment link;
    auto segment = link.create();
    for (const char* text : {"restart", "{\"command\": 1}", "[\"restart\"]", "{\"name\":\"restart\"}", ""}) {
        SCOPED_TRACE(text);
        const ToolRun run = runScriptTool({"--script", "print(1)", "--daemon", text}, link.env());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "--daemon takes a JSON command such as {\"command\":\"restart\"}; the commands are restart, "
                           "upgrade, createCerts, monitor and reboot\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(link.drain(*segment, ScriptSegment::Queue::Script).empty());
        EXPECT_TRUE(link.drain(*segment, ScriptSegment::Queue::Daemon).empty());
    }
}

TEST(ScriptTool, AScriptLongerThanTheLinkTakesIsRefusedWithItsLimit)
{
    TestSegment link;
    auto segment = link.create();
    // The longest text the link takes fits into an empty segment.
    const std::string longest = "--" + std::string(ScriptSegment::maxTextBytes - 2, 'x');
    const ToolRun fits = runScriptTool({"--script", longest}, link.env());
    EXPECT_EQ(fits.exitCode, 0) << fits.out << fits.err;
    EXPECT_EQ(link.drain(*segment, ScriptSegment::Queue::Script), std::vector<std::string>{longest});

    const ToolRun tooLong = runScriptTool({"--script", longest + "x"}, link.env());
    EXPECT_EQ(tooLong.exitCode, 1);
    EXPECT_EQ(tooLong.err, "Script too long: " + std::to_string(longest.size() + 1) + " bytes; the link takes at most " +
                               std::to_string(ScriptSegment::maxTextBytes) + "\n");
    EXPECT_EQ(tooLong.out, "");
    EXPECT_TRUE(link.drain(*segment, ScriptSegment::Queue::Script).empty());
}

namespace {

// A controller store with or without a screen lock, in a config folder of the test's own.
struct LockStore {
    explicit LockStore(bool withLock)
    {
        QDir().mkpath(dir.filePath("Tarn64"));
        QSettings store(path(), QSettings::IniFormat);
        store.setValue("window/width", 800);
        if (withLock)
            store.setValue("lock/isLocked", "true");
        store.sync();
    }
    QString path() const { return dir.filePath("Tarn64/Tarn64 Controller.conf"); }
    QString value(const char* key) const { return QSettings(path(), QSettings::IniFormat).value(key).toString(); }
    std::vector<std::pair<std::string, std::string>> env() const
    {
        return {{"XDG_CONFIG_HOME", dir.path().toStdString()}};
    }
    QTemporaryDir dir;
};

} // namespace

// The controller's own main page in a page that reports what its lock dialog does: locked with
// a PIN, it refuses an empty and a wrong one and lets the right one through; locked again, it
// shows until TavScript --unlock clears the lock in the store.
const std::string lockPage = R"(
import QtQuick 2.15
Item {
    id: page
    width: 955
    height: 943
    property var dialog: null
)" + std::string(kQmlFindFunction) + R"(
    Loader { id: main; anchors.fill: parent; source: "qrc:/qml/main.qml" }
    Connections {
        target: page.dialog
        function onVisibleChanged() { console.log("lockDialog visible: " + page.dialog.visible) }
    }
    Timer {
        running: true
        interval: 100
        onTriggered: {
            page.dialog = page.find(main.item, "lockDialog")
            console.log("found: " + (page.dialog !== null) + " locked: " + screenLock.locked)
            screenLock.lock(global.encrypt("4711"))
            console.log("right: " + page.dialog.tryUnlock("4711"))
            screenLock.lock(global.encrypt("4711"))
            console.log("empty: " + page.dialog.tryUnlock(""))
            console.log("wrong: " + page.dialog.tryUnlock("4712"))
            console.log("ready, shown: " + page.dialog.visible)
        }
    }
}
)";

TEST(ScriptTool, UnlockLetsALockedControllerGo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "unlocking needs root";
    ControllerOptions options;
    options.page = lockPage;
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    ASSERT_TRUE(tavrel.waitForOutput("ready, shown: true")) << tavrel.output();
    const std::string shown = tavrel.output();
    EXPECT_NE(shown.find("found: true locked: false"), std::string::npos) << shown;
    EXPECT_NE(shown.find("right: true"), std::string::npos) << shown;
    EXPECT_NE(shown.find("empty: false"), std::string::npos) << shown;
    EXPECT_NE(shown.find("wrong: false"), std::string::npos) << shown;

    // The store holds the lock and the PIN only enciphered.
    const QString store = QString::fromStdString(tavrel.folder() + "/config/Tarn64/Tarn64 Controller.conf");
    {
        QSettings lock(store, QSettings::IniFormat);
        EXPECT_EQ(lock.value("lock/isLocked").toString(), "true");
        const QString pin = lock.value("lock/pin").toString();
        EXPECT_FALSE(pin.isEmpty());
        EXPECT_FALSE(pin.contains("4711")) << pin.toStdString();
    }

    // So far the dialog went once, for the right PIN.
    auto hidden = [&] {
        const std::string out = tavrel.output();
        int n = 0;
        for (auto at = out.find("lockDialog visible: false"); at != std::string::npos;
             at = out.find("lockDialog visible: false", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(hidden(), 1) << tavrel.output();
    // Only the unlock runs: the script is not pushed to the controller.
    const ToolRun run = runScriptTool({"--unlock", "--script", "print('pushed by the tool')"},
                                      {{"XDG_CONFIG_HOME", tavrel.folder() + "/config"},
                                       {"TAVREL_SHM_SUFFIX", tavrel.shmSuffix()}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "\nunlocked successfully\n");
    EXPECT_TRUE(waitFor([&] { return hidden() == 2; }, 30)) << tavrel.output();
    EXPECT_EQ(QSettings(store, QSettings::IniFormat).value("lock/isLocked").toString(), "false");
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
    EXPECT_EQ(tavrel.log().find("pushed by the tool"), std::string::npos) << tavrel.log();
}

TEST(ScriptTool, UnlockRefusals)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as root and as another user";
    struct Case {
        const char* name;
        bool withLock;
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> prefix;
        std::string out;
    };
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::vector<Case> cases = {
        {"no lock in the store", false, {}, {}, ""},
        // The store of the user who ran sudo is the one unlocked, never root's.
        {"the sudo user's store", true, {{"SUDO_UID", "65534"}}, {}, ""},
        {"not root", true, {}, asNobody, "Process needs to be elevated for unlock! Run from an admin shell\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockStore store(c.withLock);
        if (!c.prefix.empty()) // the other user must reach the store to prove it was left alone
            ::chmod(store.dir.path().toLocal8Bit().constData(), 0755);
        auto env = store.env();
        env.insert(env.end(), c.env.begin(), c.env.end());
        QFile before(store.path());
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        const QByteArray text = before.readAll();
        const ToolRun run = runScriptTool({"--unlock"}, env, c.prefix);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.out, c.out);
        QFile after(store.path());
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), text);
    }
}

// Under sudo the unlock works with the rights of the user who ran it: a link or a file of
// someone else's planted as that user's store is refused, and what it leads to stays untouched.
TEST(ScriptTool, UnlockUnderSudoTouchesOnlyTheUsersOwnStore)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as root for another user";
    constexpr uid_t user = 65534;
    constexpr gid_t group = 65534;
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ::chmod(base.path().toLocal8Bit().constData(), 0755); // the user must reach the home below
    const QString home = base.filePath("home");
    const QString folder = home + "/.config/Tarn64";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& made : {home, home + "/.config", folder})
        ASSERT_EQ(::chown(made.toLocal8Bit().constData(), user, group), 0);
    const QString store = folder + "/Tarn64 Controller.conf";
    const std::vector<std::pair<std::string, std::string>> env = {
        {"SUDO_UID", std::to_string(user)}, {"SUDO_GID", std::to_string(group)}, {"HOME", home.toStdString()}};

    // Root's own file, which the planted store leads to.
    const QString rootFile = base.filePath("root.conf");
    const QByteArray rootText = "[lock]\nisLocked=true\n";
    {
        QFile file(rootFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rootText);
    }
    ::chmod(rootFile.toLocal8Bit().constData(), 0644);
    auto rootFileUntouched = [&] {
        QFile file(rootFile);
        struct stat st {};
        return file.open(QIODevice::ReadOnly) && file.readAll() == rootText &&
               ::stat(rootFile.toLocal8Bit().constData(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0644;
    };

    struct Case {
        const char* name;
        std::function<bool()> plant;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"a link to root's file", [&] { return QFile::link(rootFile, store); }, " is a link"},
        {"root's file under a second name", [&] { return ::link(rootFile.toLocal8Bit().constData(),
                                                                store.toLocal8Bit().constData()) == 0; },
         " belongs to user 0, not to user 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.plant());
        const ToolRun run = runScriptTool({"--unlock"}, env);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Not unlocked: " + store.toStdString() + c.refusal +
                               (c.refusal == " is a link" ? ": only the user's own file is unlocked\n" : "\n"));
        EXPECT_TRUE(rootFileUntouched());
        ASSERT_TRUE(QFile::remove(store));
    }

    // The user's own store is unlocked, replaced by rename, and stays the user's.
    {
        QSettings own(store, QSettings::IniFormat);
        own.setValue("window/width", 800);
        own.setValue("lock/isLocked", "true");
    }
    ASSERT_EQ(::chown(store.toLocal8Bit().constData(), user, group), 0);
    ::chmod(store.toLocal8Bit().constData(), 0600);
    const ToolRun run = runScriptTool({"--unlock"}, env);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "\nunlocked successfully\n");
    EXPECT_EQ(QSettings(store, QSettings::IniFormat).value("lock/isLocked").toString(), "false");
    EXPECT_EQ(QSettings(store, QSettings::IniFormat).value("window/width").toInt(), 800);
    struct stat st {};
    ASSERT_EQ(::stat(store.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Tarn64 Controller.conf"});
    EXPECT_TRUE(rootFileUntouched());
}
