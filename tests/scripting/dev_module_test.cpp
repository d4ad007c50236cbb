/*
 * Drives the Lua dev module through the script fixture and checks what each call leaves behind:
 * log records and their levels in the hub, posted events, and the globals, engine atomics, health
 * monitor periods and files that the calls write. Lua text is run with script.runText or read back
 * with eval and global, and the hub records the resulting logs and events. Shell commands and
 * posted events finish after runText returns, so those tests poll with waitFor. Tests that change
 * process-wide state (technician mode, the saving lock, the screen and tile lists, monitor
 * periods, adapter filters) set it back before they end.
 */
#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "engine/realtime/transfer_stats.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_storage.h"
#include "foundation/technician_mode.h"
#include "remote/error_registry.h"
#include "remote/health_monitor.h"
#include "scripting/dev_module.h"
#include "shell/objects/global_shunt.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/script_fixture.h"
#include "tests/support/shell_bridge.h"
#include "tests/support/temp_data_root.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <unistd.h>

using namespace tavrel;
using tavrel::test::HubRecord;

namespace {

class DevModule : public test::ScriptFixture {
protected:
    // Scans everything the hub still holds, so tests call hub.clear() before a second run to drop
    // the first run's lines.
    std::vector<HubRecord> logsAt(LogLevel level)
    {
        std::vector<HubRecord> found;
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Log && r.level == level)
                found.push_back(r);
        return found;
    }
    bool logged(const std::string& text, LogLevel level) { return logCount(text, level) > 0; }
};

TEST_F(DevModule, SystemLogsTheOutputInPiecesThenTheExitStatus)
{
    // The command's exit status 3 is reported in an Info line. Its one output line arrives as a
    // Notice entry without the trailing newline.
    script.runText("dev.system('echo hi; exit 3')");
    // The output and exit line come in after runText returns, so the test waits for the exit line,
    // which is logged last.
    ASSERT_TRUE(waitFor([&] { return logged("Process returned: 3", LogLevel::Info); }))
        << ::testing::PrintToString(hub.logTexts());
    const auto output = logsAt(LogLevel::Notice);
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0].text, "hi") << "its line end is not part of the entry";

    // A 300-character line: two full pieces of 127, then the rest.
    hub.clear();
    // C++ escaping yields the Lua string "printf '%0300d\\n' 0", which Lua turns into printf
    // '%0300d\n' 0. That prints 300 zeros and a newline, and the line is split into 127 + 127 +
    // 46.
    script.runText("dev.system(\"printf '%0300d\\\\n' 0\")");
    ASSERT_TRUE(waitFor([&] { return logged("Process returned: 0", LogLevel::Info); }))
        << ::testing::PrintToString(hub.logTexts());
    const auto pieces = logsAt(LogLevel::Notice);
    ASSERT_EQ(pieces.size(), 3u) << ::testing::PrintToString(hub.logTexts());
    EXPECT_EQ(pieces[0].text, std::string(127, '0'));
    EXPECT_EQ(pieces[1].text, std::string(127, '0'));
    EXPECT_EQ(pieces[2].text, std::string(46, '0'));
}

TEST_F(DevModule, SystemReturnsWhileTheCommandStillRuns)
{
    // The process id keeps the gate path apart from other runs. Removing it first stops a leftover
    // file from letting the command end at once.
    const std::string gate = std::filesystem::temp_directory_path() / ("dev_system_gate_" + std::to_string(::getpid()));
    std::filesystem::remove(gate);
    // The command waits until the test has seen the script return; then its output follows.
    script.runText("dev.system('while [ ! -e " + gate + " ]; do sleep 0.05; done; echo late') returned = true");
    EXPECT_EQ(global("returned"), "true");
    EXPECT_TRUE(logsAt(LogLevel::Notice).empty());
    { std::ofstream(gate.c_str()); }
    EXPECT_TRUE(waitFor([&] { return logged("late", LogLevel::Notice); }));
    EXPECT_TRUE(waitFor([&] { return logged("Process returned: 0", LogLevel::Info); }));
    std::filesystem::remove(gate);
}

TEST_F(DevModule, EngineTuningIsCappedOnlyWhereItHasALimit)
{
    // The dev calls are expected to write into this local engine's atomics; each case reads one
    // back through its lambda.
    Engine engine;
    struct Case {
        const char* call;
        std::function<double()> stored;
        double expected;
    };
    // Some values have only an upper cap: packetDrop and vsyncDrop at 100, vsyncGap and
    // vsyncVariance at 0.04. A lower value such as -7 or 0.01 is stored unchanged, and packetWait
    // and vsyncJitter keep whatever is given.
    const std::vector<Case> cases = {
        {"dev.packetDrop(500)", [&] { return engine.packetDrop.load(); }, 100},
        {"dev.packetDrop(-7)", [&] { return engine.packetDrop.load(); }, -7},
        {"dev.vsyncDrop(101)", [&] { return engine.vsyncDrop.load(); }, 100},
        {"dev.vsyncGap(0.5)", [&] { return engine.vsyncGap.load(); }, 0.04},
        {"dev.vsyncVariance(0.01)", [&] { return engine.vsyncVariance.load(); }, 0.01},
        {"dev.vsyncVariance(3)", [&] { return engine.vsyncVariance.load(); }, 0.04},
        {"dev.packetWait(0)", [&] { return engine.packetWait.load(); }, 0},
        {"dev.packetWait(5000)", [&] { return engine.packetWait.load(); }, 5000},
        {"dev.vsyncJitter(9)", [&] { return engine.vsyncJitter.load(); }, 9},
        {"dev.redundantSends(true)", [&] { return engine.redundantSends.load() ? 1.0 : 0.0; }, 1},
    };
    for (const Case& c : cases) {
        script.runText(c.call);
        EXPECT_DOUBLE_EQ(c.stored(), c.expected) << c.call;
    }
}

TEST_F(DevModule, ConvergenceSetsEveryAdapterFilter)
{
    // The percentage becomes the filter weight: 100 gives 1.0 here, and 10 gives 0.1 further down,
    // on every adapter slot.
    script.runText("dev.convergence(100)");
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(kAdapterStatsCount); ++i)
        EXPECT_DOUBLE_EQ(adapterTiming(i)->transferTime.weight(), 1.0) << i;
    // Past its first samples the filter now follows the last sample only.
    RunningAverage& filter = adapterTiming(3)->transferTime;
    // Reset first so samples from elsewhere do not count. With weight 1.0, eight samples of 0.005
    // followed by one of 0.009 give an average of exactly 0.009.
    filter.reset();
    for (int i = 0; i < 8; ++i)
        filter.add(0.005);
    filter.add(0.009);
    EXPECT_DOUBLE_EQ(filter.average(), 0.009);

    script.runText("dev.convergence(10)");
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(kAdapterStatsCount); ++i)
        EXPECT_DOUBLE_EQ(adapterTiming(i)->transferTime.weight(), 0.1) << i;
    // Leaves the shared filter without samples for later tests.
    filter.reset();
}

class DevMonitor : public DevModule {
protected:
    // A HealthMonitor is installed only when the registry has none, and made_ records that so
    // TearDown removes only what it created. If the installed monitor is some other TileMonitor,
    // the cast gives null and the test's first assertion stops it.
    void SetUp() override
    {
        DevModule::SetUp();
        AdapterRegistry& registry = adapterRegistry();
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        if (!registry.healthMonitor) {
            registry.healthMonitor = std::make_unique<HealthMonitor>();
            made_ = true;
        }
        monitor_ = dynamic_cast<HealthMonitor*>(registry.healthMonitor.get());
    }
    void TearDown() override
    {
        if (monitor_) {
            // Writes back the periods the test reads at its start: 5000, 10000, 5000 and 5.
            monitor_->statPollPeriod = 5000;
            monitor_->checkInterval = 10000;
            monitor_->proofPollPeriod = 5000;
            monitor_->tickPeriod = 5;
        }
        if (made_) {
            // The monitor is moved out under the registry lock, but gone is destroyed only when
            // the if block ends, after the lock is released.
            std::unique_ptr<TileMonitor> gone;
            {
                std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
                gone = std::move(adapterRegistry().healthMonitor);
            }
        }
        DevModule::TearDown();
    }
    HealthMonitor* monitor_ = nullptr;
    bool made_ = false;
};

TEST_F(DevMonitor, PeriodsAreStoredUnchangedButATickBelow1msThatWouldSpinTheMonitorIsRefused)
{
    ASSERT_NE(monitor_, nullptr);
    EXPECT_EQ(eval("dev.tileFreq()"), "5000");
    EXPECT_EQ(eval("dev.errorFreq()"), "10000");
    EXPECT_EQ(eval("dev.proofFreq()"), "5000");
    EXPECT_EQ(eval("dev.tickFreq()"), "5");

    struct Case {
        const char* call;
        const char* read;
        const char* expected;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"dev.tickFreq(0)", "dev.tickFreq()", "5", true},
        {"dev.tickFreq(-3)", "dev.tickFreq()", "5", true},
        {"dev.tickFreq(20)", "dev.tickFreq()", "20", false},
        // The other periods are stored unchanged, also below the tick, 0 and negative.
        {"dev.tileFreq(19)", "dev.tileFreq()", "19", false},
        {"dev.tileFreq(20)", "dev.tileFreq()", "20", false},
        {"dev.errorFreq(0)", "dev.errorFreq()", "0", false},
        {"dev.errorFreq(-7)", "dev.errorFreq()", "-7", false},
        {"dev.errorFreq(2500)", "dev.errorFreq()", "2500", false},
        {"dev.proofFreq(1)", "dev.proofFreq()", "1", false},
        {"dev.proofFreq(60000)", "dev.proofFreq()", "60000", false},
    };
    for (const Case& c : cases) {
        // Cleared per case, so the warning count belongs to this single call.
        hub.clear();
        script.runText(c.call);
        EXPECT_EQ(eval(c.read), c.expected) << c.call;
        EXPECT_EQ(logsAt(LogLevel::Warning).size(), c.refused ? 1u : 0u)
            << c.call << ::testing::PrintToString(hub.logTexts());
    }
    // The last accepted tick is 20, and the tile period ends at 20 from its final case.
    EXPECT_EQ(monitor_->tickPeriod.load(), 20);
    EXPECT_EQ(monitor_->statPollPeriod.load(), 20);
}

TEST_F(DevModule, GodModeOffShowsTheBannerAndEndsTechnicianMode)
{
    // Technician mode 1 is what makes dev.godMode() report true.
    technicianMode = 1;
    EXPECT_EQ(eval("dev.godMode()"), "true");
    hub.clear();
    script.runText("dev.godMode(false)");
    std::vector<HubRecord> lines;
    for (const auto& r : hub.records())
        if (r.kind == HubRecord::Log)
            lines.push_back(r);
    // Turning god mode off logs a 12-line banner whose levels run 0 to 11, one per line, in order.
    ASSERT_EQ(lines.size(), 12u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(static_cast<int>(lines[i].level), static_cast<int>(i));
    EXPECT_EQ(technicianMode.load(), 0);
    EXPECT_EQ(eval("dev.godMode()"), "false");
    script.runText("dev.godMode(true)");
    EXPECT_EQ(technicianMode.load(), 1);
    // Set back to 0 so later tests start outside technician mode.
    technicianMode = 0;
}

TEST_F(DevModule, SavingLockedChangesOnceAndThenSavesWriteNothing)
{
    test::TempDataRoot root;
    int changes = 0;
    // Counts change signals. The second dev.savingLocked(true) must not signal, because the value
    // is already true.
    const auto connection = QObject::connect(&GlobalShunt::instance(), &GlobalShunt::savingLockedChanged,
                                             [&](bool) { ++changes; });
    script.runText("dev.savingLocked(true) dev.savingLocked(true)");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(eval("dev.savingLocked()"), "true");
    const std::string path = root.path() + "/locked.json";
    // While saving is locked, settings.save writes no file at that path.
    script.runText("settings.save('" + path + "')");
    EXPECT_FALSE(std::filesystem::exists(path));

    script.runText("dev.savingLocked(false)");
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(savingLocked());
    // Disconnected because the lambda refers to the local counter, which goes away with the test.
    QObject::disconnect(connection);
}

TEST_F(DevModule, EventPostsACustomEventAndSwitchesAreSet)
{
    script.runText("dev.event('x', 5)");
    std::shared_ptr<Event> posted;
    // The event is posted asynchronously, so the hub is scanned until an Event record of the
    // custom type appears.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Event && r.event && r.event->typeId() == CustomEvent::TypeId)
                posted = r.event;
        return posted != nullptr;
    }));
    // The downcast relies on the typeId check made while searching.
    const auto& custom = static_cast<const CustomEvent&>(*posted);
    EXPECT_EQ(custom.name, "x");
    EXPECT_EQ(custom.value, 5);

    // a, b and c are read while all switches are on.
    script.runText("dev.protocolFlags(0x55) dev.protocol(true) dev.vsyncLog(true) dev.mq.debug(true) "
                   "a = dev.protocol() b = dev.vsyncLog() c = dev.scrapeCheck()");
    EXPECT_EQ(devProtocolFlags(), 0x55);
    EXPECT_EQ(global("a"), "true");
    EXPECT_EQ(global("b"), "true");
    EXPECT_EQ(global("c"), "true");
    // Turns every switch back off. a keeps its old value because the Lua global is not read again.
    script.runText("dev.protocol(false) dev.vsyncLog(false) dev.mq.debug(false) dev.protocolFlags(0)");
    EXPECT_EQ(global("a"), "true");
    EXPECT_EQ(eval("dev.protocol()"), "false");
}

// The switch is the error registry's, which raises every checked code while it is on.
TEST_F(DevModule, CreateErrorsSwitchesTheErrorRegistrysForcing)
{
    script.runText("dev.createErrors(true)");
    EXPECT_TRUE(errorRegistry().forceAllErrors.load());
    script.runText("dev.createErrors(false)");
    EXPECT_FALSE(errorRegistry().forceAllErrors.load());
}

// The QML-facing objects by name, from this (the GUI) thread: properties, methods with their
// results, and names that resolve to nothing.
TEST_F(DevModule, PropertiesAndMethodsOfTheNamedObjects)
{
    recordGuiThread();
    test::TempDataRoot root;
    const std::string first = root.path() + "/first.txt";
    const std::string second = root.path() + "/second.txt";
    // An unknown object name and a call on 'screen:x1' both give nil. dev.signal writes the second
    // file through the same writeString. The last call unlocks saving again, which the test checks
    // below.
    script.runText("dev.property('global', 'savingLocked', true) locked = dev.property('global', 'savingLocked') "
                   "wrote = dev.call('global', 'writeString', '" + first + "', 'hello') "
                   "read = dev.call('global', 'readString', '" + first + "') "
                   "dev.signal('global', 'writeString', '" + second + "', 'by signal') "
                   "none = dev.property('nothing', 'savingLocked') bad = dev.call('screen:x1', 'version') "
                   "dev.property('global', 'savingLocked', false)");
    EXPECT_EQ(global("locked"), "true");
    EXPECT_EQ(global("wrote"), "true");
    EXPECT_EQ(global("read"), "hello");
    EXPECT_EQ(global("none"), "nil");
    EXPECT_EQ(global("bad"), "nil");
    EXPECT_FALSE(savingLocked());
    std::ifstream in(second);
    std::string text;
    // Only the first line of the file written by the signal is read.
    std::getline(in, text);
    EXPECT_EQ(text, "by signal");
}

TEST_F(DevModule, ScreenDumpListsTheScreensWithTheirSectionsByLabel)
{
    // The unnamed screen is listed as "Screen 2" and the unnamed section as "Section 2".
    test::ScreenListGuard guard;
    auto lobby = std::make_shared<Screen>();
    lobby->name = "Lobby";
    auto unnamed = std::make_shared<Screen>();
    auto door = std::make_shared<ScreenSection>(lobby);
    door->name = "Door";
    auto plain = std::make_shared<ScreenSection>(lobby);
    lobby->sections = {door, plain};
    {
        std::unique_lock<std::shared_mutex> lock(screenListLock);
        ScreenList = {lobby, unnamed};
    }
    script.runText("dev.screenDump()");
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& r : hub.records())
        if (r.kind == HubRecord::Log)
            lines.emplace_back(static_cast<int>(r.level), r.text);
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(hub.logTexts());
    // "Screens" and "Done" are logged at level 8, screen lines at level 1 and section lines at
    // level 0.
    EXPECT_EQ(lines[0], std::make_pair(8, std::string("Screens")));
    EXPECT_EQ(lines[1].first, 1);
    EXPECT_EQ(lines[1].second.rfind("    Lobby: ", 0), 0u) << lines[1].second;
    EXPECT_EQ(lines[2], std::make_pair(0, std::string("        Door")));
    EXPECT_EQ(lines[3], std::make_pair(0, std::string("        Section 2")));
    EXPECT_EQ(lines[4].second.rfind("    Screen 2: ", 0), 0u) << lines[4].second;
    // substr(11) removes "    Lobby: " (4 + 7 characters) and leaves Lobby's identity text, which
    // must differ from Screen 2's.
    EXPECT_NE(lines[4].second, "    Screen 2: " + lines[1].second.substr(11)) << "the identities differ";
    EXPECT_EQ(lines[5], std::make_pair(8, std::string("Done")));
}

TEST(TileCsv, TextsThatWouldBreakTheRowAreQuoted)
{
    struct Case {
        std::string serial;
        std::string field;
    };
    // A field is quoted when it holds a comma, a newline, a carriage return or a quote, and inner
    // quotes are doubled. An empty serial stays an empty field.
    const std::vector<Case> cases = {
        {"CSV-3", "CSV-3"},
        {"", ""},
        {"A,B", "\"A,B\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"say \"hi\", ok", "\"say \"\"hi\"\", ok\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tileCsvLine("A1", 0, 7, "0x1 0x2 0x3", c.serial, "inv", 1100),
                  "A1, 0, 7, 0x1 0x2 0x3, " + c.field + ", inv, 1100\n")
            << c.serial;
    // The sixth field follows the same quoting rule. A negative second field is written as it is.
    EXPECT_EQ(tileCsvLine("B2", -1, 2, "0x1 0x2 0x3", "s", "x,y", 419), "B2, -1, 2, 0x1 0x2 0x3, s, \"x,y\", 419\n");
}

TEST_F(DevModule, TileDumpWritesNoFileWhenATileGivesNoStatus)
{
    test::TempDataRoot root;
    auto tile = test::freshTile();
    tile->id = 1;
    // No adapter holds this address, so the tile gives no status and the dump stops without
    // creating the file.
    tile->endpoint = UdpEndpoint::fromText("10.203.0.10", 6); // no adapter holds it
    std::vector<std::shared_ptr<Tile>> saved;
    {
        // The tile list is swapped under the exclusive screen-list lock and put back right after
        // the run, before any expectation can stop the test.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        saved = TileList;
        TileList = {tile};
    }
    const std::string path = root.path() + "/tiles.csv";
    script.runText("dev.tileDumpCsv('" + path + "')");
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        TileList = saved;
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // The error text has no space before "failed", exactly as logged.
    EXPECT_TRUE(logged("Tile 10.203.0.10failed", LogLevel::Error)) << ::testing::PrintToString(hub.logTexts());

    // No tiles at all: an empty file, and a path whose folder is missing fails with its name.
    script.runText("dev.tileDumpCsv('" + path + "')");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(logged("File written: " + path, LogLevel::Success));
    // The folder does not exist, so the write fails and the warning names the path.
    const std::string missing = root.path() + "/no/such/tiles.csv";
    script.runText("dev.tileDumpCsv('" + missing + "')");
    EXPECT_TRUE(logged("File write failed: " + missing, LogLevel::Warning)) << ::testing::PrintToString(hub.logTexts());
}

} // namespace
