// The real program, started headless with its own data root.
#include "engine/sources/window_capture.h"
#include "platform/x11_windows.h"
#include "tests/capture/server_window_names.h"
#include "tests/capture/x11_fixtures.h"
#include "tests/support/command_output.h"
#include "tests/support/controller_process.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tavrel::test;

namespace {

// The set-up has written the command line to the log file (its step after enabling the log).
constexpr const char* kSetUpReachedLog = "CMD: ";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST(ControllerProgram, OneCopyPerDataRootAndHelpAlways)
{
    ControllerProcess first;
    ASSERT_TRUE(first.start()) << first.failure();
    ASSERT_TRUE(first.waitForLog(kSetUpReachedLog)) << first.output();

    ControllerProcess help(first, {"--help"});
    ASSERT_TRUE(help.start());
    EXPECT_EQ(help.waitForExit(), 1);
    EXPECT_NE(help.output().find("General options"), std::string::npos) << help.output();

    ControllerProcess second(first, {});
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.waitForExit(), 255);
    EXPECT_NE(second.output().find("Tavrel application is already running."), std::string::npos) << second.output();
    EXPECT_TRUE(first.running()) << "the first copy keeps running";

    ControllerProcess elsewhere; // its own data root
    ASSERT_TRUE(elsewhere.start());
    EXPECT_TRUE(elsewhere.waitForLog(kSetUpReachedLog)) << elsewhere.output();
    EXPECT_EQ(elsewhere.stop(), 0);

    ControllerProcess third(first, {});
    ASSERT_TRUE(third.start());
    EXPECT_EQ(third.waitForExit(), 255) << "the first copy still holds its lock";
    EXPECT_EQ(first.stop(), 0) << first.output();
}

// A command line it cannot use is answered with the error and the option list: a word that is no
// option (also one left over once Qt has taken its own options) and a page file that cannot be
// read, which would leave the window empty.
TEST(ControllerProgram, BadCommandLinesExitWithOne)
{
    QTemporaryDir folder;
    const std::string missing = folder.filePath("missing.qml").toStdString();
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"--gui"}, "the required argument for option '--gui' is missing"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--no_tray", "stray"}, "unexpected argument 'stray'"},
        {{"-reverse", "stray"}, "unexpected argument 'stray'"},
        {{"--gui", missing}, "--gui " + missing + ": No such file or directory"},
        {{"--gui", folder.path().toStdString()}, "--gui " + folder.path().toStdString() + ": not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        ControllerOptions options;
        options.arguments = c.arguments;
        ControllerProcess tavrel(options);
        ASSERT_TRUE(tavrel.start());
        EXPECT_EQ(tavrel.waitForExit(), 1);
        EXPECT_NE(tavrel.output().find("Tavrel: " + c.error + "\n"), std::string::npos) << tavrel.output();
        EXPECT_NE(tavrel.output().find("General options"), std::string::npos) << tavrel.output();
    }
}

TEST(ControllerProgram, StartsWithoutAdaptersAndClosesCleanlyOnSigterm)
{
    // A controller restarted daily for months must leave nothing behind in the temporary folder.
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    ControllerOptions options;
    options.environment = {{"TMPDIR", temporary.path().toStdString()}};
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    ASSERT_TRUE(tavrel.waitForLog("No Adapters set up for enumeration...")) << tavrel.output();
    const std::string log = tavrel.log();
    EXPECT_NE(log.find(tavrel.dataRoot() + "/startup.lua not found"), std::string::npos) << log;
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
    // The start-up kept the settings it read as the next backup, and the page it opened.
    EXPECT_NE(readFile(tavrel.dataRoot() + "/backup_v4_0.json").find("\"version\""), std::string::npos);
    EXPECT_NE(readFile(tavrel.dataRoot() + "/runtime.json").find("\"currentPage\": 2"), std::string::npos)
        << "the adapter page opened for want of adapters, saved by the closing";
    EXPECT_EQ(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

// Linux has no priority class to lift the whole program above other programs, so a GUI thread
// lowered below its start would rank below every other program: it keeps the nice value the
// program was started with (the test's own, 0 as a rule).
TEST(ControllerProgram, TheGuiThreadStaysAtNormalPriorityAsNoPriorityClassLiftsTheProgram)
{
    ControllerProcess tavrel;
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    ASSERT_TRUE(tavrel.waitForLog("No Adapters set up for enumeration...")) << tavrel.output();
    // Field 19 of the main thread's stat; the name in parentheses may hold spaces.
    const std::string stat = readFile("/proc/" + std::to_string(tavrel.pid()) + "/stat");
    ASSERT_NE(stat.rfind(')'), std::string::npos);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
    }
    errno = 0;
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(field, std::to_string(ours)) << stat;
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

// The settings (with the enciphered password), their backup and the per-user store (with the
// lock PIN and the cipher key) are readable by their owner only, also when written looser before.
TEST(ControllerProgram, KeepsTheFilesWithSecretsToItsOwner)
{
    ControllerProcess tavrel;
    const std::string settings = tavrel.dataRoot() + "/settings_v5.json";
    const std::string store = tavrel.folder() + "/config/Tarn64/Tarn64 Controller.conf";
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    ASSERT_TRUE(tavrel.waitForLog(kSetUpReachedLog)) << tavrel.output();
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
    auto mode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(settings), 0600u);
    EXPECT_EQ(mode(tavrel.dataRoot() + "/backup_v4_0.json"), 0600u);
    EXPECT_EQ(mode(store), 0600u);
    EXPECT_EQ(mode(tavrel.folder() + "/config/Tarn64"), 0700u);

    // A store and settings left readable by others are tightened at the next start.
    ::chmod(settings.c_str(), 0644);
    ::chmod(store.c_str(), 0644);
    ControllerProcess again(tavrel, {});
    ASSERT_TRUE(again.start()) << again.failure();
    // The log files of the first run are there too: the set-up is reached once it is in them twice.
    ASSERT_TRUE(waitFor([&] {
        const std::string log = again.log();
        const auto first = log.find(kSetUpReachedLog);
        return first != std::string::npos && log.find(kSetUpReachedLog, first + 1) != std::string::npos;
    }, 60)) << again.output();
    EXPECT_EQ(again.stop(), 0) << again.output();
    EXPECT_EQ(mode(settings), 0600u);
    EXPECT_EQ(mode(store), 0600u);
}

// On a fresh machine the data root does not exist: the controller makes it, and the folders above
// it that it makes, its owner's alone before it puts anything (its log's folder first) into it.
TEST(ControllerProgram, MakesAFreshDataRootItsOwnersAlone)
{
    ControllerOptions options;
    options.freshDataRoot = true;
    ControllerProcess tavrel(options);
    const std::string root = tavrel.dataRoot();
    const mode_t mask = ::umask(022); // what most sessions have: a folder made without care is 0755
    const bool started = tavrel.start();
    ::umask(mask);
    ASSERT_TRUE(started) << tavrel.failure();
    ASSERT_TRUE(waitFor([&] { return QDir(QString::fromStdString(root + "/snap")).exists(); }, 60)) << tavrel.output();
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
    for (const std::string& made : {tavrel.folder() + "/fresh", tavrel.folder() + "/fresh/Tarn64", root})
        EXPECT_EQ(modeOf(made), 0700u) << made;
    EXPECT_TRUE(QDir(QString::fromStdString(root + "/logs")).exists());
    EXPECT_EQ(modeOf(root + "/settings_v5.json"), 0600u);
}

// What is logged before the settings say to log (the start banner, a settings file that cannot be
// used, the fallback to a backup, the unusable file kept aside) is in the log file, in its order, before
// the command line that the set-up writes once the log is on.
TEST(ControllerProgram, TheLogFileBeginsWithWhatCameBeforeTheSettingsWereRead)
{
    ControllerOptions options;
    options.settings = "{\"version\": 67093, \"global\": "; // cut off
    options.files = {{"backup_v4_3.json", ControllerProcess::defaultSettings(false)}};
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    ASSERT_TRUE(tavrel.waitForLog(kSetUpReachedLog)) << tavrel.output() << tavrel.log();
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
    const std::string log = tavrel.log();
    std::size_t at = 0;
    for (const std::string& line :
         {std::string(": -- Tavrel 1.6.21  --\n"), "Settings file " + tavrel.dataRoot() + "/settings_v5.json not loaded",
          "Settings loaded from " + tavrel.dataRoot() + "/backup_v4_3.json",
          "Kept the unusable " + tavrel.dataRoot() + "/settings_v5.json as", std::string(kSetUpReachedLog)}) {
        const std::size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << log;
        if (found != std::string::npos)
            at = found;
    }
}

// A runtime file from a wall with more screens names a screen that is gone: the pages start on the
// last screen there is.
TEST(ControllerProgram, StartsOnAScreenThatExists)
{
    ControllerOptions options;
    options.settings = "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true},\n\"adapters\": [],\n"
                       "\"screens\": [{\"name\": \"Left\"}, {\"name\": \"Right\"}]\n}\n";
    options.files = {{"runtime.json", "{\"gui\": {\"currentScreen\": 5}}"}};
    options.page = "import QtQuick 2.15\n"
                   "Item { Component.onCompleted: console.log(\"current screen: \" + global.currentScreen + \" of \" "
                   "+ screenModel.count) }\n";
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    EXPECT_TRUE(tavrel.waitForOutput("current screen: 1 of 2")) << tavrel.output();
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

TEST(ControllerProgram, RunsItsStartUpScriptThenTheScriptThread)
{
    ControllerOptions options;
    // The start-up file runs before the thread exists; the timer calls back on the thread.
    options.files = {{"startup.lua", "print_raw('start-up file', isStopped())\n"
                                     "thread.timer(0, function() print_raw('on the script thread') end)\n"
                                     "error('raised at start-up')\n"}};
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    ASSERT_TRUE(tavrel.waitForLog("on the script thread")) << tavrel.log() << tavrel.output();
    const std::string log = tavrel.log();
    const auto executing = log.find("executing " + tavrel.dataRoot() + "/startup.lua...");
    const auto first = log.find("start-up file\ttrue");
    EXPECT_NE(executing, std::string::npos) << log;
    EXPECT_GT(first, executing) << log;
    EXPECT_NE(log.find("raised at start-up"), std::string::npos) << "the start-up goes on after an error";
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

// A page that does not load is reported and the built-in page stands in: an empty (white) window
// would hide the failure and leave the wall without its controls.
TEST(ControllerProgram, APageThatDoesNotLoadIsReportedAndTheBuiltInPageStandsIn)
{
    XvfbServer server(640, 480);
    if (!server.running())
        GTEST_SKIP() << "no X server for the test: " << server.failure();
    ControllerOptions options;
    options.display = server.display();
    options.page = "import QtQuick 2.15\nItem { this is not QML }\n";
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start());
    EXPECT_TRUE(tavrel.waitForLog("QML: ")) << tavrel.output();
    EXPECT_TRUE(tavrel.waitForLog("The page " + tavrel.folder() + "/page.qml could not be loaded: the built-in page "
                                  "is loaded instead"))
        << tavrel.log();
    // The built-in page is dark: most of the screen is not white.
    const QString shot = QString::fromStdString(tavrel.folder() + "/screen.png");
    double white = 1.0;
    EXPECT_TRUE(waitFor([&] {
        commandOutput("DISPLAY=" + server.display() + " import -window root " + shellQuoted(shot.toStdString()));
        const QImage image(shot);
        if (image.isNull())
            return false;
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += (image.pixel(x, y) & 0xffffff) == 0xffffff ? 1 : 0;
        white = static_cast<double>(count) / (image.width() * image.height());
        return white < 0.2;
    }, 30, 500)) << "white share " << white;
    EXPECT_TRUE(tavrel.running());
    EXPECT_EQ(tavrel.stop(), 0);
}

TEST(ControllerProgram, CapturesTheSavedWindowAndClosesCleanlyWithSimulatedCardsItsLastLinesStillInTheLogFile)
{
    XvfbServer server(320, 240);
    if (!server.running())
        GTEST_SKIP() << "no X server for the test: " << server.failure();
    WindowHelper helper(server.display());
    ASSERT_TRUE(helper.ready());
    ASSERT_TRUE(helper.create("show", "Show", "Player", 10, 10, 80, 60, 0x2040C0));

    ControllerOptions options;
    options.display = server.display();
    options.environment = {{"TAVREL_SIMULATED_CARDS", "2"}};
    options.settings = "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true},\n\"adapters\": [],\n"
                       "\"inputs\": [{\"input\": 3, \"useWindowCapture\": true, \"match\": 1, \"title\": \"Show\", "
                       "\"class\": \"Player\", \"exe\": \"" +
                       WindowHelper::exeName() + "\"}]\n}\n";
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    ASSERT_TRUE(tavrel.waitForLog("No Adapters set up for enumeration...")) << tavrel.output();
    // The set-up has asked for the window; its capture starts on a thread of its own, which says
    // nothing when it does: a busy machine gets time to start it.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // The cards' threads and the window's connections outlive nothing they use at the exit.
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
    // The window chosen at the set-up was still captured when the program closed; the capture's
    // thread said so during the close, and the log file still took the line.
    EXPECT_NE(tavrel.log().find("closing existing..."), std::string::npos) << tavrel.log();
}

TEST(ControllerProgram, TheBuiltInPlayersWindowDefaultsFindItsWindowInEveryMatchMode)
{
    XvfbServer server(320, 240);
    if (!server.running())
        GTEST_SKIP() << "no X server for the test: " << server.failure();
    ControllerOptions options;
    options.display = server.display();
    // The built-in player in the renderer window, and no window texts stored: the defaults hold.
    options.settings = ControllerProcess::defaultSettings(false);
    options.settings.insert(options.settings.rfind('}'),
                            ",\n\"renderer\": {\"useRenderer\": true, \"filename\": \"Media Player\", \"size\": 1, "
                            "\"x\": 0, \"y\": 0, \"width\": 120, \"height\": 80}\n");
    options.files = {{"startup.lua", "event.on_tick = function()\n"
                                     "  local w = input.window\n"
                                     "  if w.windowTitle() ~= '' then\n"
                                     "    print('defaults: ' .. w.windowTitle() .. '|' .. w.windowClass() .. '|' .. "
                                     "w.windowExe() .. '|')\n"
                                     "    event.on_tick = nil\n"
                                     "  end\n"
                                     "end\n"}};
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    ASSERT_TRUE(tavrel.waitForLog("defaults: ")) << tavrel.log();
    const std::string log = tavrel.log();
    std::istringstream line(log.substr(log.find("defaults: ") + 10));
    std::string title, windowClass, exe;
    std::getline(line, title, '|');
    std::getline(line, windowClass, '|');
    std::getline(line, exe, '|');
    EXPECT_EQ(title, "Tavrel Media Player");

    int error = 0;
    const auto windows = tavrel::platform::X11Windows::open(server.display().c_str(), error);
    ASSERT_TRUE(windows);
    // Scored as the capture picks: the lowest score, the topmost of equal ones.
    const auto best = [&](std::int32_t mode, std::int32_t& score) {
        tavrel::platform::X11WindowId found = 0;
        score = tavrel::kWindowNeverMatches;
        for (const auto id : windows->windows()) {
            ServerNames names(*windows, id);
            const std::int32_t s = tavrel::scoreWindow(names, title, windowClass, exe, mode, false);
            if (s < score) {
                score = s;
                found = id;
            }
        }
        return found;
    };
    for (const std::int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE("match mode " + std::to_string(mode));
        std::int32_t score = 0;
        tavrel::platform::X11WindowId window = 0;
        // The player's window appears with the renderer, a moment after the settings say so.
        EXPECT_TRUE(waitFor([&] { return (window = best(mode, score)) != 0 && score == 0; }, 60))
            << "class \"" << windowClass << "\", exe \"" << exe << "\": best score " << score;
        EXPECT_EQ(windows->processId(window), tavrel.pid());
        EXPECT_EQ(windows->title(window), "Tavrel Media Player");
    }
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}
