/*
 * Tests the settings object that QML and remote clients read and write through its meta-object.
 * Each test checks what a write stores, what reaches the hub under "settings", whether the
 * deferred save is armed, and side effects on the proof manager, the health monitor and the log
 * file. One process-wide shunt has its change slots connected once by shunt(). The log files and
 * proof manager are built once in a root that lasts until exit, while each test gets its own
 * temporary data root. Tests change the global controller settings directly and restore what they
 * touched.
 */
#include "foundation/data_root.h"
#include "foundation/deferred_saves.h"
#include "foundation/log_file.h"
#include "foundation/settings_model.h"
#include "proof/proof_manager.h"
#include "remote/health_monitor.h"
#include "scripting/effective_proof_folder.h"
#include "engine/wall/settings_file.h"
#include "shell/objects/settings_shunt.h"
#include "tests/shell/snack_root.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/wait_for.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_stats_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <thread>

using namespace tavrel;

namespace {

// The connect call sits in the initializer of a function-local static, so it runs exactly once per
// process, however many tests call shunt().
SettingsShunt& shunt()
{
    static SettingsShunt& instance = [] () -> SettingsShunt& {
        SettingsShunt::instance().connectChangeSlots();
        return SettingsShunt::instance();
    }();
    return instance;
}

// Keeps only property broadcasts under "settings" and ignores log lines and other objects.
std::vector<test::HubRecord> settingsBroadcasts(const test::HubRecorder& recorder)
{
    std::vector<test::HubRecord> out;
    for (const auto& r : recorder.records())
        if (r.kind == test::HubRecord::Property && r.object == "settings")
            out.push_back(r);
    return out;
}

// The process-wide log files and the proof manager keep the data root they were made in, and the
// log files' collectors must find each other's folders: they all live in one root kept to the end.
const std::string& lastingRoot()
{
    // The static QTemporaryDir is deleted only at exit, so the folder outlives every test. The
    // data root is switched to it only while the singletons are built and is then put back. Later
    // per-test roots therefore never move the log files or the proof manager.
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string previous = dataRoot();
        setDataRoot(dir.path().toStdString());
        createDataFolders();
        initLogFile();
        // These two calls are made only to build the singletons inside this root.
        TileStatsLog::instance();
        ProofManager::instance();
        setDataRoot(previous);
        return dir.path().toStdString();
    }();
    return path;
}

class SettingsShuntTest : public testing::Test {
protected:
    // Runs before any test's own data root is made, so the lasting root is always set up first.
    static void SetUpTestSuite() { lastingRoot(); }

    void SetUp() override
    {
        shunt();
        // Only the global group is saved and restored; tests that change renderer, media or limits
        // put those back themselves.
        saved_ = controllerSettings().global;
        settingsSaveCountdown = 0;
    }
    void TearDown() override
    {
        controllerSettings().global = saved_;
        settingsSaveCountdown = 0;
    }

    test::TempDataRoot root;
    GlobalSettings saved_;
};

} // namespace

// The count pins the property surface. The local path, the snapshot folder and the default media
// folder all derive from the current data root. With an empty root, the snapshot folder comes back
// as just "/snap/".
TEST_F(SettingsShuntTest, TheSurfaceQmlAndRemoteClientsSee)
{
    const QMetaObject* meta = shunt().metaObject();
    EXPECT_EQ(meta->propertyCount() - meta->propertyOffset(), 47) << "46 settings and whether a password is set";
    EXPECT_EQ(shunt().localPath(), QUrl::fromLocalFile(QString::fromStdString(root.path())));
    EXPECT_EQ(shunt().property("snapFolder").toString().toStdString(), root.path() + "/snap/");
    EXPECT_EQ(shunt().property("defaultMediaFolder").toString().toStdString(), canonicalPath(root.path() + "/media"));

    const std::string previous = dataRoot();
    // The previous root is restored so later checks in this test use the per-test root again.
    setDataRoot("");
    EXPECT_EQ(shunt().property("snapFolder").toString(), "/snap/");
    setDataRoot(previous);
}

// Their content folders are Windows folders: on Linux neither player is ever installed, so no
// relative "C:/..." folder under the working folder can pass for one.
TEST_F(SettingsShuntTest, NeitherSignagePlayerIsInstalledForTheirFoldersAreWindowsFolders)
{
    const QMetaObject* meta = shunt().metaObject();
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    // On Linux a "C:/..." path has no root, so mkpath creates it relative to this working folder.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    ASSERT_TRUE(QDir().mkpath(shunt().scalaPath()));
    ASSERT_TRUE(QDir().mkpath(shunt().broadsignPath()));
    for (const char* name : {"broadsignInstalled", "scalaInstalled"}) {
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        EXPECT_FALSE(property.hasNotifySignal()) << name;
        EXPECT_FALSE(shunt().property(name).toBool()) << name;
    }
    QDir::setCurrent(previous);
    EXPECT_EQ(shunt().scalaPath(), "C:/ProgramData/Scala/InfoChannel Player 5/Content");
    EXPECT_EQ(shunt().broadsignPath(), "C:/ProgramData/BroadSign/bsp/share/bsp/documents");

    // The renderer switch lives outside the global group that TearDown restores, so it is saved
    // here and reset by hand at the end.
    ControllerSettings& settings = controllerSettings();
    const bool use = settings.renderer.useRenderer;
    settings.renderer.useRenderer = false;
    controllerSettings().global.proofFolder.clear();
    controllerSettings().global.mediaFolder = "/media";
    EXPECT_EQ(shunt().proofFolder(), "/media") << "the media folder, never a player's";
    settings.renderer.useRenderer = use;
}

// Every writable property through the meta-object (as QML and the remote bridge write it): the
// signal's broadcast under "settings" carries the property's name and the value in the
// alternative of its type, and the deferred save is armed; the same value again does nothing.
TEST_F(SettingsShuntTest, EveryChangeIsBroadcastOnceAndArmsTheSave)
{
    struct Case {
        const char* property;
        QVariant value;
        PropertyValue broadcast;
    };
    const std::string media = canonicalPath(root.path() + "/m");
    const std::string unknown = canonicalPath(root.path() + "/u");
    const std::string proof = canonicalPath(root.path() + "/p");
    const Case cases[] = {
        {"autoStart", true, true},
        {"useSocketServer", true, true},
        {"useTelnet", true, true},
        {"useSchedule", true, true},
        {"closeToTray", true, true},
        {"restartOnNew", false, false},
        {"throttleNetwork", true, true},
        {"safeStartup", false, false},
        {"safeTarget", 300, 300},
        {"videoOnly", true, true},
        {"autoFormat", true, true},
        {"logStats", true, true},
        {"timingMethod", 2, 2},
        {"timing", 0.04, 0.04f},
        {"useCloud", true, true},
        {"latitude", 51.5, 51.5f},
        {"longitude", -0.125, -0.125f},
        {"location", QStringLiteral("Dock 4"), std::string("Dock 4")},
        {"server", QStringLiteral("mqtt.example"), std::string("mqtt.example")},
        {"uid", QStringLiteral("c-17"), std::string("c-17")},
        {"clientName", QStringLiteral("Wall ü"), std::string("Wall ü")},
        {"organization", QStringLiteral("Org"), std::string("Org")},
        {"useProof", true, true},
        {"logProof", true, true},
        {"proofThreshold", 3000, 3000},
        {"matchProof", true, true},
        {"saveProof", true, true},
        {"detectBlank", false, false},
        {"detectFrozen", false, false},
        {"blankThreshold", 120, 120},
        {"frozenThreshold", 90, 90},
        {"proofVerbose", true, true},
        {"mediaFolder", QString::fromStdString(root.path() + "/m/."), media},
        {"saveFolder", QString::fromStdString(root.path() + "/./u"), unknown},
        {"proofFolder", QString::fromStdString(root.path() + "/p"), proof},
        {"mqServer", 1, 1},
        {"key", QStringLiteral("s3cret"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        // A fresh recorder per case keeps earlier broadcasts out of the count.
        test::HubRecorder recorder;
        settingsSaveCountdown = 0;
        ASSERT_TRUE(shunt().setProperty(c.property, c.value));
        const auto sent = settingsBroadcasts(recorder);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].text, c.property);
        ASSERT_EQ(sent[0].values.size(), 1u);
        EXPECT_EQ(sent[0].values[0], c.broadcast);
        EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);

        recorder.clear();
        settingsSaveCountdown = 0;
        shunt().setProperty(c.property, c.value);
        EXPECT_TRUE(settingsBroadcasts(recorder).empty());
        EXPECT_EQ(settingsSaveCountdown.load(), 0);
    }
    const GlobalSettings& g = controllerSettings().global;
    EXPECT_EQ(g.mediaFolder, media);
    EXPECT_EQ(g.unknownFolder, unknown);
    EXPECT_EQ(g.proofFolder, proof);
    // The "timing" property is stored in the cycleFrame field.
    EXPECT_EQ(g.cycleFrame, 0.04);
    EXPECT_EQ(g.clientName, "Wall ü");
    // The proof switches and delays written above reach the process-wide proof manager too.
    ProofManager& manager = ProofManager::instance();
    EXPECT_TRUE(manager.useProof && manager.logProof && manager.matchProof && manager.saveProof &&
                manager.proofVerbose);
    EXPECT_FALSE(manager.detectBlank || manager.detectFrozen);
    EXPECT_EQ(manager.blankSeconds.load(), 120);
    EXPECT_EQ(manager.frozenSeconds.load(), 90);
    manager.openDatabase(false);
}

// Out-of-range ints are clamped: safeTarget to 20..5000, proofThreshold to 1000..8000 and mqServer
// to 0..2. For example, 9000 becomes 5000. The single broadcast carries the clamped value, and no
// log line names the property.
TEST_F(SettingsShuntTest, ValuesAreBroughtIntoRange)
{
    struct Case {
        const char* property;
        int written;
        int stored;
    } cases[] = {
        {"safeTarget", 5, 20},         {"safeTarget", 9000, 5000}, {"proofThreshold", 500, 1000},
        {"proofThreshold", 9000, 8000}, {"mqServer", 7, 2},         {"mqServer", -1, 0},
    };
    for (const auto& c : cases) {
        test::HubRecorder recorder;
        shunt().setProperty(c.property, c.written);
        EXPECT_EQ(shunt().property(c.property).toInt(), c.stored) << c.property << " " << c.written;
        const auto sent = settingsBroadcasts(recorder);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].values[0], PropertyValue(c.stored));
        // Other threads may log meanwhile; no line speaks of the setting.
        for (const auto& r : recorder.records())
            EXPECT_FALSE(r.kind == test::HubRecord::Log && r.text.find(c.property) != std::string::npos)
                << "clamped silently: " << r.text;
    }
}

// A number a single-precision field cannot hold is refused (kept, no later save could write the
// settings), and a frame period the engine cannot run (0 would send frames flat out) is held to
// the range the settings reader takes.
TEST_F(SettingsShuntTest, NoSetterKeepsANumberTheSettingsFileCannotHoldOrAFramePeriodTheEngineCannotRun)
{
    // Both bounds go through float, so they equal what a single-precision field holds: the slowest
    // period for 23.97 frames a second and the fastest for 60.
    const double slowest = static_cast<float>(1.0 / 23.97);
    const double fastest = static_cast<float>(1.0 / 60.0);
    struct Case {
        const char* property;
        double start;
        double written;
        double stored;
    } cases[] = {
        {"latitude", 10.0, 1e39, 10.0},      {"latitude", 10.0, -1e39, 10.0},
        {"latitude", 10.0, std::nan(""), 10.0}, {"longitude", 10.0, 1e39, 10.0},
        {"timing", 0.02, 0.0, fastest},      {"timing", 0.02, -1e308, 0.02},
        {"timing", 0.02, 1.0, slowest},
    };
    const std::string path = root.path() + "/settings_v5.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.written));
        // The start value is written first, so each case begins from a known value whatever the
        // last case left.
        shunt().setProperty(c.property, c.start);
        shunt().setProperty(c.property, c.written);
        EXPECT_DOUBLE_EQ(shunt().property(c.property).toDouble(), c.stored);
        // After each case the whole settings must still save to a file in the test's root.
        ASSERT_TRUE(saveSettingsFile(controllerSettings(), path)) << "later saves still write";
    }
}

// Without a clamp of their own these are kept as written, without a word; the settings reader
// brings them into its range at the next load.
TEST_F(SettingsShuntTest, TimingMethodAndProofDelaysAreKeptAsWritten)
{
    struct Case {
        const char* property;
        int start;
        int written;
    } cases[] = {
        {"timingMethod", 1, 7},      {"timingMethod", 1, -1},        {"blankThreshold", 120, 0},
        {"blankThreshold", 120, 1000000}, {"frozenThreshold", 120, -5}, {"frozenThreshold", 120, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.written));
        shunt().setProperty(c.property, c.start);
        test::HubRecorder recorder;
        shunt().setProperty(c.property, c.written);
        EXPECT_EQ(shunt().property(c.property).toInt(), c.written);
        const auto sent = settingsBroadcasts(recorder);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].values[0], PropertyValue(c.written));
        for (const auto& r : recorder.records())
            EXPECT_FALSE(r.kind == test::HubRecord::Log && r.text.find(c.property) != std::string::npos) << r.text;
    }
    EXPECT_EQ(ProofManager::instance().blankSeconds.load(), 1000000);
    EXPECT_EQ(ProofManager::instance().frozenSeconds.load(), 5000);
}

// The settings file mutex is held while another thread calls a folder setter. After 200 ms the
// field must still be unchanged, and it must hold the new folder once the lock is released and the
// writer joined. This is checked for each of the three folder setters.
TEST_F(SettingsShuntTest, FoldersAreWrittenUnderTheFileMutex)
{
    using Setter = void (SettingsShunt::*)(const std::string&);
    const std::pair<Setter, std::string GlobalSettings::*> setters[] = {
        {&SettingsShunt::setMediaFolder, &GlobalSettings::mediaFolder},
        {&SettingsShunt::setProofFolder, &GlobalSettings::proofFolder},
        {&SettingsShunt::setSaveFolder, &GlobalSettings::unknownFolder},
    };
    const std::string folder = canonicalPath(root.path() + "/elsewhere");
    for (const auto& [setter, field] : setters) {
        std::unique_lock<std::mutex> held(controllerSettings().fileMutex);
        // setter is copied through an init-capture because a C++17 lambda cannot capture a
        // structured binding.
        std::thread writer([&, setter = setter] { (shunt().*setter)(folder); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_NE(controllerSettings().global.*field, folder) << "written while a reader held the lock";
        held.unlock();
        writer.join();
        EXPECT_EQ(controllerSettings().global.*field, folder);
    }
}

// Each case writes a first value, then a second, and counts broadcasts and save arming for the
// second. Latitude and longitude ignore moves under a thousandth: 12.3451 to 12.3459 is no change,
// but 12.3451 to 12.3461 is. Timing is finer: a step of 1e-9 is ignored, while one of 2e-7 counts.
TEST_F(SettingsShuntTest, NumbersCountAsChangedOnlyPastTheirResolution)
{
    struct Case {
        const char* property;
        double first;
        double second;
        bool changed;
    } cases[] = {
        {"latitude", 12.3451, 12.3459, false},
        {"latitude", 12.3451, 12.3461, true},
        {"longitude", -7.0001, -7.0009, false},
        // Kept as a float just below its thousandth: the same value again is no change.
        {"longitude", 12.346, 12.346, false},
        {"timing", 0.02, 0.020000001, false},
        {"timing", 0.02, 0.0200002, true},
    };
    for (const auto& c : cases) {
        shunt().setProperty(c.property, c.first);
        test::HubRecorder recorder;
        settingsSaveCountdown = 0;
        shunt().setProperty(c.property, c.second);
        EXPECT_EQ(settingsBroadcasts(recorder).size(), c.changed ? 1u : 0u) << c.property << " " << c.second;
        EXPECT_EQ(settingsSaveCountdown.load(), c.changed ? kDeferredSaveTicks : 0);
    }
    // A number that is no number changes nothing.
    shunt().setTiming(std::nan(""));
    EXPECT_TRUE(std::isfinite(shunt().timing()));
}

// The password is stored but reads back as an empty string. Broadcasts carry only whether a
// password is set: true on setting it, false on clearing it. No record carries the password text.
TEST_F(SettingsShuntTest, ThePasswordIsWriteOnlySoItNeverReachesRemoteClients)
{
    test::HubRecorder recorder;
    shunt().setProperty("key", QStringLiteral("Pa55"));
    EXPECT_EQ(controllerSettings().global.password, "Pa55");
    EXPECT_EQ(shunt().property("key").toString(), "") << "never read back";
    EXPECT_TRUE(shunt().property("hasKey").toBool());
    shunt().setKey(QString());
    EXPECT_FALSE(shunt().hasKey());
    const auto sent = settingsBroadcasts(recorder);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].values[0], PropertyValue(true));
    EXPECT_EQ(sent[1].values[0], PropertyValue(false));
    for (const auto& r : recorder.records())
        for (const auto& v : r.values)
            EXPECT_FALSE(std::holds_alternative<std::string>(v) && std::get<std::string>(v) == "Pa55");

    // A stored password that could not be deciphered counts as set; clearing it is a change.
    controllerSettings().global.undecipheredPassword = "AQID";
    EXPECT_TRUE(shunt().hasKey());
    settingsSaveCountdown = 0;
    shunt().setKey(QString());
    EXPECT_TRUE(controllerSettings().global.undecipheredPassword.empty());
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
}

// Without a health monitor, the setter stores nothing and arms no save, and the getter gives 1.
// With a monitor, 250 is capped at 100, while -3 and 7 are kept. Each write is mirrored into the
// limits settings and broadcast once, and writing the same value again sends nothing.
TEST_F(SettingsShuntTest, TileResetCountLivesInTheHealthMonitor)
{
    AdapterRegistry& registry = adapterRegistry();
    // The test needs a registry that starts without a monitor.
    ASSERT_FALSE(registry.healthMonitor);
    shunt().setTileResetCount(5);
    EXPECT_EQ(shunt().tileResetCount(), 1) << "no monitor";
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        registry.healthMonitor = std::make_unique<HealthMonitor>();
    }
    test::HubRecorder recorder;
    for (const auto& [written, stored] : {std::pair{250, 100}, std::pair{-3, -3}, std::pair{7, 7}}) {
        shunt().setProperty("tileResetCount", written);
        EXPECT_EQ(shunt().tileResetCount(), stored);
        EXPECT_EQ(controllerSettings().limits.tileResetCount, stored);
    }
    EXPECT_EQ(settingsBroadcasts(recorder).size(), 3u);
    recorder.clear();
    shunt().setTileResetCount(7);
    EXPECT_TRUE(settingsBroadcasts(recorder).empty());

    // Let go outside the lock: its destructor joins I/O threads.
    registry.replaceHealthMonitor(nullptr).reset();
    // Put back to 1, the value the getter gave before the monitor was made.
    controllerSettings().limits.tileResetCount = 1;
}

TEST_F(SettingsShuntTest, SideEffectsOfTheProofAndLogSwitches)
{
    // Every real change of the upload switch asks for a restart in the page's snack bar.
    test::SnackRoot page;
    ProofManager& manager = ProofManager::instance();
    const bool upload = manager.uploadProof;
    // The first and third calls flip the switch; the second writes the value it already has. Two
    // snacks come from the two real changes, and the switch ends where it started.
    shunt().setUploadProof(!shunt().uploadProof());
    shunt().setUploadProof(shunt().uploadProof());
    shunt().setUploadProof(!shunt().uploadProof());
    EXPECT_EQ(page.snacks(), (QStringList{"Restart required...", "Restart required..."}));
    EXPECT_EQ(page.root->property("lastColour").value<QColor>(), QColor("#53902c"));
    EXPECT_EQ(manager.uploadProof.load(), upload) << "taken only at the next start";

    // The first change of "logging" makes the log file; the flag then decides what is written.
    controllerSettings().global.useLogging = false;
    // The log file was first opened in the lasting root, so this test reads that root's logs
    // folder, not the per-test root.
    shunt().setLogging(true);
    writeLogFile(initLogFile(), "written while logging");
    shunt().setLogging(false);
    writeLogFile(initLogFile(), "dropped while not logging");
    const QString logFolder = QString::fromStdString(lastingRoot() + "/logs/");
    QStringList files = QDir(logFolder).entryList({"tarn64_*.log"});
    // Exactly one log file is expected in the lasting root's logs folder.
    ASSERT_EQ(files.size(), 1);
    QFile file(logFolder + files[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("written while logging"));
    EXPECT_FALSE(text.contains("dropped while not logging"));
}

// With no proof folder of its own, the effective folder is the on-web folder only when the
// renderer is on and either the media player runs in mode 2, or "Clock" runs unsandboxed in mode
// 2. Any other case gives the media folder. A chosen proof folder beats them all.
TEST_F(SettingsShuntTest, TheEffectiveProofFolder)
{
    ControllerSettings& settings = controllerSettings();
    // The renderer and media mode sit outside the global group that TearDown restores, so they are
    // copied here and put back at the end.
    const RendererSettings renderer = settings.renderer;
    const std::int32_t mode = settings.media.mode;
    GlobalSettings& g = settings.global;
    g.proofFolder.clear();
    g.mediaFolder = "/media";
    g.onwebFolder = "/onweb";
    struct Case {
        bool use;
        const char* name;
        bool sandbox;
        int mode;
        const char* folder;
    } cases[] = {
        {false, "Media Player", true, 2, "/media"}, {true, "Media Player", true, 2, "/onweb"},
        {true, "Media Player", true, 1, "/media"},  {true, "Clock", true, 2, "/media"},
        {true, "Clock", false, 2, "/onweb"},
    };
    for (const auto& c : cases) {
        settings.renderer.useRenderer = c.use;
        settings.renderer.filename = c.name;
        settings.renderer.sandbox = c.sandbox;
        settings.media.mode = c.mode;
        EXPECT_EQ(shunt().proofFolder().toStdString(), c.folder) << c.use << c.name << c.sandbox << c.mode;
    }
    g.proofFolder = "/chosen";
    EXPECT_EQ(shunt().proofFolder(), "/chosen");
    settings.renderer = renderer;
    settings.media.mode = mode;
}

// Points the proof manager's media-folder outlet at effectiveProofFolder and checks which folder
// it watches. proofFolderChanged fires only when the effective folder moves: once for the new
// media folder, once for the on-web folder, and once for the chosen proof folder. Later media
// changes neither move the watcher nor emit.
TEST_F(SettingsShuntTest, WithoutAProofFolderTheWatcherFollowsTheMediaFolderInUse)
{
    ControllerSettings& settings = controllerSettings();
    const RendererSettings renderer = settings.renderer;
    const std::int32_t mode = settings.media.mode;
    GlobalSettings& g = settings.global;
    const std::string a = canonicalPath(root.path() + "/a");
    const std::string b = canonicalPath(root.path() + "/b");
    const std::string onweb = canonicalPath(root.path() + "/onweb");
    const std::string chosen = canonicalPath(root.path() + "/chosen");
    for (const std::string& folder : {a, b, onweb, chosen})
        std::filesystem::create_directories(folder);
    settings.renderer.useRenderer = false;
    g.proofFolder.clear();
    g.mediaFolder = a;
    g.onwebFolder = onweb;
    g.isFileMatching = false;
    g.useProofOfPlay = false;
    ProofManager& manager = ProofManager::instance();
    // The original outlets are kept so the manager gets them back at the end.
    const std::shared_ptr<const ProofOutlets> outlets = manager.outlets();
    ProofOutlets inUse = *outlets;
    inUse.mediaFolder = [] { return effectiveProofFolder(); }; // as the controller's set-up has it
    manager.setOutlets(inUse);
    manager.configure(g);
    ASSERT_EQ(manager.watchedFolder(), a);
    int moves = 0;
    const auto counter = QObject::connect(&shunt(), &SettingsShunt::proofFolderChanged, [&] { ++moves; });

    shunt().setMediaFolder(b);
    EXPECT_EQ(manager.watchedFolder(), b) << "the media folder moved";
    EXPECT_EQ(moves, 1);
    // The on-web folder is the one in use in player mode 2 with the media player.
    settings.renderer.useRenderer = true;
    settings.renderer.filename = "Media Player";
    settings.media.mode = 2;
    // The renderer fields were set directly, with no setter to signal, so the on-web signal is
    // emitted by hand to make the shunt look again.
    Q_EMIT shunt().onWebFolderChanged();
    EXPECT_EQ(manager.watchedFolder(), onweb);
    EXPECT_EQ(moves, 2);
    // A change that leaves the folder in use where it was moves nothing.
    shunt().setMediaFolder(a);
    EXPECT_EQ(manager.watchedFolder(), onweb);
    EXPECT_EQ(moves, 2);
    // A proof folder of its own is watched whatever the media folder does.
    shunt().setProofFolder(chosen);
    EXPECT_EQ(manager.watchedFolder(), chosen);
    settings.media.mode = 1;
    shunt().setMediaFolder(b);
    EXPECT_EQ(manager.watchedFolder(), chosen);
    EXPECT_EQ(moves, 3);

    QObject::disconnect(counter);
    // The outlets are restored only once the manager has stopped scanning.
    test::waitFor([&] { return !manager.scanning(); }, 30);
    manager.setOutlets(*outlets);
    settings.renderer = renderer;
    settings.media.mode = mode;
}
