/*
 * Tests the settings file lifecycle: start-up loading with backup rotation and fallbacks,
 * single-file load and save, adapter merging, and file permissions. Each test builds a Machine,
 * which owns a temporary data root, guarded screen and capture card lists, a live adapter registry
 * and a ControllerSettings. loadSettingsAtStartup is driven against files written into that root,
 * and the test then checks the settings read, the files left on disk and the log records a
 * HubRecorder catches. nextBackupNumber is a global reset to 0 wherever a test stands for a second
 * process start.
 */
#include "engine/wall/settings_file.h"

#include "engine/sources/black_magic.h"
#include "engine/sources/input.h"
#include "engine/sources/screen_input.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/settings_model.h"
#include "foundation/settings_storage.h"
#include "tests/support/capture_cards_guard.h"
#include "tests/support/hostile_files.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/log_files.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_monitor.h"

#include "tests/support/json_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <future>
#include <string>
#include <vector>

using namespace tavrel;
using tavrel::test::keysOf;
using namespace std::chrono_literals;
using tavrel::test::CaptureCardsGuard;
using tavrel::test::HubRecorder;
using tavrel::test::readAll;
using tavrel::test::ScreenListGuard;
using tavrel::test::TempDataRoot;

namespace fs = std::filesystem;

namespace {

// Log texts matched exactly, typos included, by count() below.
constexpr const char* ParseError = "Parsing error loading setting file";
constexpr const char* VersionDiffers = "Saved version differs from current client version";
constexpr const char* OldVersion = "Warning: saved version is not fully backwards comptable...";

// A data root, an empty screen list and an adapter registry of the test's own, as found on a machine.
struct Machine {
    TempDataRoot root;
    ScreenListGuard screens;
    CaptureCardsGuard cards;
    AdapterRegistry live;
    ControllerSettings settings;

    // Each added adapter is present, with a description of device + " nic". The registry is sorted
    // after each push, as a live registry would be.
    std::shared_ptr<Adapter> addAdapter(const std::string& device, const std::string& friendly = {})
    {
        auto adapter = std::make_shared<Adapter>();
        adapter->deviceName = device;
        adapter->description = device + " nic";
        adapter->friendlyName = friendly;
        adapter->present = true;
        live.adapters.push_back(adapter);
        live.sortAdaptersNoLock();
        return adapter;
    }

    // Writes text to a file of the data root; the stream is closed at the end of the statement,
    // before the test goes on.
    void write(const std::string& name, const std::string& text) { std::ofstream(root.file(name)) << text; }
    bool exists(const std::string& name) const { return fs::exists(root.file(name)); }
};

// Counts log records with this exact text and level; records of other kinds are skipped.
int count(const HubRecorder& recorder, const std::string& text, LogLevel level)
{
    int n = 0;
    for (const auto& r : recorder.records())
        n += r.kind == test::HubRecord::Log && r.text == text && r.level == level;
    return n;
}

// Reads and parses a whole file. A parse error fails the calling test, but the document is still
// returned.
rapidjson::Document parseFile(const std::string& path)
{
    rapidjson::Document doc;
    const std::string text = readAll(path);
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.HasParseError()) << path;
    return doc;
}

// A minimal settings document with the version that, in these tests, draws no version message,
// carrying one recognisable location.
std::string withLocation(const std::string& location)
{
    return R"({"version": 67093, "global": {"location": ")" + location + R"("}})";
}

// Names in the data root that begin with `prefix`.
std::vector<std::string> namesStartingWith(const Machine& m, const std::string& prefix)
{
    std::vector<std::string> names;
    // rfind(prefix, 0) == 0 is a starts-with test.
    for (const auto& entry : fs::directory_iterator(m.root.path()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    // Plain string sort, so "backup_v4_10.json" comes before "backup_v4_5.json".
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(SettingsFile, FirstStartWritesDefaultsAndBackupZeroThenTheNextStartBackupOne)
{
    Machine m;
    {
        // The recorder is scoped so only the first start's messages are counted.
        HubRecorder recorder;
        loadSettingsAtStartup(m.settings, m.live);
        EXPECT_EQ(count(recorder, ParseError, LogLevel::Warning), 3); // version 5, 4 and 3 files
    }
    ASSERT_TRUE(m.exists("settings_v5.json"));
    ASSERT_TRUE(m.exists("backup_v4_0.json"));
    const std::string text = readAll(m.root.file("settings_v5.json"));
    // The file starts with "{", CRLF, then four spaces of indent and the version key.
    EXPECT_EQ(text.rfind("{\r\n    \"version\": 67093,\r\n", 0), 0u) << text.substr(0, 60);
    // Every line feed must follow a carriage return, so the whole file uses CRLF.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
    // The same defaults (the enciphered password differs from save to save).
    const rapidjson::Document backup = parseFile(m.root.file("backup_v4_0.json"));
    EXPECT_EQ(keysOf(backup), keysOf(parseFile(m.root.file("settings_v5.json"))));

    ControllerSettings next;
    // The same data root with the counter reset reads the settings file written above without
    // warnings. It then writes the next free number, 1, and leaves the counter at 1.
    nextBackupNumber = 0; // a new process
    HubRecorder recorder;
    loadSettingsAtStartup(next, m.live);
    EXPECT_EQ(count(recorder, ParseError, LogLevel::Warning), 0);
    EXPECT_TRUE(m.exists("backup_v4_1.json"));
    EXPECT_EQ(nextBackupNumber.load(), 1);
}

TEST(SettingsFile, StartUpRotatesOldBackupsAndWritesTheNextNumber)
{
    Machine m;
    // Backups 3 to 9 exist. The start writes 10, one past the highest, and deletes the oldest
    // until five older ones remain: 3 and 4 go.
    for (int n = 3; n <= 9; ++n)
        m.write("backup_v4_" + std::to_string(n) + ".json", withLocation("backup"));
    m.write("settings_v5.json", withLocation("current"));
    loadSettingsAtStartup(m.settings, m.live);
    EXPECT_EQ(m.settings.global.location, "current");
    EXPECT_FALSE(m.exists("backup_v4_3.json"));
    EXPECT_FALSE(m.exists("backup_v4_4.json"));
    EXPECT_TRUE(m.exists("backup_v4_5.json"));
    ASSERT_TRUE(m.exists("backup_v4_10.json"));
    EXPECT_EQ(parseFile(m.root.file("backup_v4_10.json"))["global"]["location"].GetString(), std::string("current"));
    // Five kept, and the one this start wrote.
    EXPECT_EQ(namesStartingWith(m, "backup_v4_"),
              (std::vector<std::string>{"backup_v4_10.json", "backup_v4_5.json", "backup_v4_6.json", "backup_v4_7.json",
                                        "backup_v4_8.json", "backup_v4_9.json"}));
}

TEST(SettingsFile, TheStartUpBackupHoldsTheFileAsReadSoAFallbackKeepsTheThresholds)
{
    // No health monitor exists, so the backup is the file as it was read, including its
    // "thresholds".
    Machine m; // no health monitor yet, as at start-up
    m.write("settings_v5.json",
            R"({"version": 67093, "global": {"location": "here"}, "thresholds": {"cpu": 77, "ledError": 5}})");
    loadSettingsAtStartup(m.settings, m.live);
    ASSERT_TRUE(m.exists("backup_v4_0.json"));
    const rapidjson::Document backup = parseFile(m.root.file("backup_v4_0.json"));
    ASSERT_TRUE(backup.HasMember("thresholds"));
    EXPECT_EQ(backup["thresholds"]["cpu"].GetInt(), 77);
    EXPECT_EQ(backup["global"]["location"].GetString(), std::string("here"));

    // The settings file is lost: the next start falls back to the copy, thresholds and all.
    m.write("settings_v5.json", R"({"version": 67093, "global": {)");
    ControllerSettings next;
    nextBackupNumber = 0; // a new process
    loadSettingsAtStartup(next, m.live);
    EXPECT_EQ(next.limits.cpuWarn, 77);
    EXPECT_EQ(next.limits.ledError, 5);
    EXPECT_EQ(next.global.location, "here");

    // The settings file rewritten from the copy, still before any monitor exists, keeps them too.
    const rapidjson::Document rewritten = parseFile(m.root.file("settings_v5.json"));
    ASSERT_TRUE(rewritten.HasMember("thresholds"));
    EXPECT_EQ(rewritten["thresholds"]["cpu"].GetInt(), 77);
    EXPECT_EQ(rewritten["thresholds"]["ledError"].GetInt(), 5);
    EXPECT_EQ(rewritten["global"]["location"].GetString(), std::string("here"));
}

TEST(SettingsFile, CorruptSettingsLoadTheNewestBackupAndAreRewrittenFromIt)
{
    Machine m;
    for (int n = 5; n <= 9; ++n)
        m.write("backup_v4_" + std::to_string(n) + ".json", withLocation("backup " + std::to_string(n)));
    // With the settings file broken, the newest good backup (9) is loaded and rewritten as the
    // settings file. No new backup is written on a fallback.
    m.write("settings_v5.json", R"({"version": 67093, "global": {)");
    loadSettingsAtStartup(m.settings, m.live);
    EXPECT_EQ(m.settings.global.location, "backup 9");
    EXPECT_EQ(parseFile(m.root.file("settings_v5.json"))["global"]["location"].GetString(), std::string("backup 9"));
    EXPECT_FALSE(m.exists("backup_v4_10.json"));
}

TEST(SettingsFile, FallsBackToTheVersionFourAndThreeFiles)
{
    struct Case {
        const char* v4;
        const char* v3;
        const char* expected;
    };
    // The version four file is tried before the version three file. A file that does not parse, or
    // a missing one, falls through to the next.
    const Case cases[] = {
        {R"({"global": {"location": "four"}})", R"({"global": {"location": "three"}})", "four"},
        {"not json", R"({"global": {"location": "three"}})", "three"},
        {nullptr, R"({"global": {"location": "three"}})", "three"},
    };
    for (const Case& c : cases) {
        Machine m;
        if (c.v4)
            m.write("settings_v4.json", c.v4);
        m.write("settings_v3.json", c.v3);
        loadSettingsAtStartup(m.settings, m.live);
        EXPECT_EQ(m.settings.global.location, c.expected);
        EXPECT_EQ(parseFile(m.root.file("settings_v5.json"))["global"]["location"].GetString(),
                  std::string(c.expected));
        // A load from an older file writes the version five file but no backup.
        EXPECT_FALSE(m.exists("backup_v4_0.json"));
    }
}

TEST(SettingsFile, EmptyDocumentLoadsWithBothVersionMessages)
{
    Machine m;
    auto adapter = m.addAdapter("eth0");
    adapter->flowAmount = 10;
    m.write("s.json", "{}");
    HubRecorder recorder;
    // An empty object is read as version 0, so both version messages are logged and videoOnly is
    // set. No adapter is added or changed.
    ASSERT_TRUE(loadSettingsFile(m.settings, m.root.file("s.json"), m.live));
    EXPECT_EQ(count(recorder, VersionDiffers, LogLevel::Caution), 1);
    EXPECT_EQ(count(recorder, OldVersion, LogLevel::Warning), 1);
    EXPECT_TRUE(m.settings.global.videoOnly);
    EXPECT_EQ(m.settings.global.savedVersion, 0);
    ASSERT_EQ(m.live.adapters.size(), 1u);
    EXPECT_EQ(adapter->flowAmount, 10);
}

TEST(SettingsFile, FlowAmountOfOlderFilesCoversEverySectionOfTheAdapter)
{
    // For version 135 the stored flowAmount is multiplied by four times the number of sections on
    // the adapter: 10 × 4 × 3 = 120. Versions 136 and later keep 10. Only a version other than the
    // current one logs the caution.
    for (int version : {135, 136, 67093}) {
        Machine m;
        auto adapter = m.addAdapter("eth-a");
        m.write("s.json", R"({"version": )" + std::to_string(version) + R"(,
            "adapters": [{"uid": "eth-a", "autoEnumerate": true, "flowAmount": 10}],
            "screens": [{"sections": [{"adapter": "eth-a"}, {"adapter": "eth-a"}, {"adapter": "eth-a"}]}]})");
        HubRecorder recorder;
        ASSERT_TRUE(loadSettingsFile(m.settings, m.root.file("s.json"), m.live));
        ASSERT_EQ(adapter->sections.size(), 3u) << version;
        EXPECT_EQ(adapter->flowAmount, version == 135 ? 120 : 10) << version;
        EXPECT_EQ(count(recorder, VersionDiffers, LogLevel::Caution), version == 67093 ? 0 : 1);
        EXPECT_EQ(count(recorder, OldVersion, LogLevel::Warning), 0);
        EXPECT_FALSE(m.settings.global.videoOnly);
        EXPECT_EQ(m.settings.global.savedVersion, version);
    }
}

// Four times the sections of a large stored amount passes 32 bits; wrapped, it turned negative.
TEST(SettingsFile, FlowAmountScalingOfOldFilesSaturatesInsteadOfOverflowing)
{
    Machine m;
    auto adapter = m.addAdapter("eth-a");
    // 1073741824 × 4 × 3 = 12884901888, past INT32_MAX, so the result is held at INT32_MAX.
    m.write("s.json", R"({"version": 135,
        "adapters": [{"uid": "eth-a", "autoEnumerate": true, "flowAmount": 1073741824}],
        "screens": [{"sections": [{"adapter": "eth-a"}, {"adapter": "eth-a"}, {"adapter": "eth-a"}]}]})");
    ASSERT_TRUE(loadSettingsFile(m.settings, m.root.file("s.json"), m.live));
    ASSERT_EQ(adapter->sections.size(), 3u);
    EXPECT_EQ(adapter->flowAmount, std::numeric_limits<std::int32_t>::max());
}

// The merge copies the saved adapters' (empty) section lists onto the live adapters; without the
// screens' sections derived again, a file that carries adapters but no screens (a script's partial
// load) left the wall's sections without an adapter to send them.
TEST(SettingsFile, AdaptersWithoutScreensKeepTheSectionsOfTheScreensAlreadyLoaded)
{
    Machine m;
    auto adapter = m.addAdapter("eth-a");
    m.write("wall.json", R"({"version": 67093, "adapters": [{"uid": "eth-a", "autoEnumerate": true}],
        "screens": [{"sections": [{"adapter": "eth-a"}, {"adapter": "eth-a"}]}]})");
    // The first load builds two sections on the adapter from the screens.
    ASSERT_TRUE(loadSettingsFile(m.settings, m.root.file("wall.json"), m.live));
    ASSERT_EQ(adapter->sections.size(), 2u);

    m.write("adapters.json",
            R"({"version": 67093, "adapters": [{"uid": "eth-a", "autoEnumerate": true, "flowAmount": 7}]})");
    // A second file with adapters but no screens still updates flowAmount. The adapter's sections
    // and SectionList are rebuilt from the screens already loaded, and the back-links still point
    // at the live adapter.
    ASSERT_TRUE(loadSettingsFile(m.settings, m.root.file("adapters.json"), m.live));
    EXPECT_EQ(adapter->flowAmount, 7);
    ASSERT_EQ(adapter->sections.size(), 2u);
    EXPECT_EQ(adapter->sections[0]->adapterLink.lock(), adapter);
    EXPECT_EQ(SectionList.size(), 2u);
}

TEST(SettingsFile, MergeLogsNewAndMissingDevicesAndKeepsMissingTileNetworks)
{
    Machine m;
    // The live registry has eth0, named "Onboard", and eth1. The saved one has eth1 with settings,
    // eth2 marked as a tile network but not on this machine, and eth3 without auto-enumeration.
    m.addAdapter("eth0", "Onboard");
    auto matched = m.addAdapter("eth1");
    AdapterRegistry saved;
    auto savedTwin = std::make_shared<Adapter>();
    savedTwin->deviceName = "eth1";
    savedTwin->autoEnumerate = true;
    savedTwin->minOctet = 20;
    auto missing = std::make_shared<Adapter>();
    missing->deviceName = "eth2";
    missing->description = "Spare";
    missing->autoEnumerate = true;
    missing->present = true;
    auto unused = std::make_shared<Adapter>();
    unused->deviceName = "eth3";
    saved.adapters = {savedTwin, missing, unused};

    HubRecorder recorder;
    // false means the sets differ. A new device is logged by its friendly name and device name,
    // and a missing one by its description and device name. The missing eth3 is not a tile network
    // and is neither logged nor kept.
    EXPECT_FALSE(mergeAdapters(saved, m.live));
    EXPECT_EQ(count(recorder, "New device detected: Onboard eth0", LogLevel::Warning), 1);
    EXPECT_EQ(count(recorder, "Saved device missing: Spare eth2", LogLevel::Error), 1);
    EXPECT_EQ(recorder.logTexts().size(), 2u);

    ASSERT_EQ(m.live.adapters.size(), 3u);
    // Auto-enumerating adapters (matched, then the kept missing one) come before the others, and
    // index is renumbered to match the new order.
    EXPECT_EQ(m.live.adapters[0], matched); // tile networks first
    EXPECT_EQ(m.live.adapters[1], missing);
    EXPECT_EQ(m.live.adapters[2]->deviceName, "eth0");
    for (std::size_t i = 0; i < m.live.adapters.size(); ++i)
        EXPECT_EQ(m.live.adapters[i]->index, static_cast<std::int32_t>(i));
    // The matched live adapter takes the saved adapter's settings; the kept missing one is marked
    // not present.
    EXPECT_TRUE(matched->autoEnumerate);
    EXPECT_EQ(matched->minOctet, 20);
    EXPECT_FALSE(missing->present);

    AdapterRegistry same;
    auto twin = std::make_shared<Adapter>();
    twin->deviceName = "eth0";
    auto twin1 = std::make_shared<Adapter>();
    twin1->deviceName = "eth1";
    auto twin2 = std::make_shared<Adapter>();
    twin2->deviceName = "eth2";
    same.adapters = {twin, twin1, twin2};
    // Saved adapters with the same device names as the live ones give true.
    EXPECT_TRUE(mergeAdapters(same, m.live));
}

TEST(SettingsFile, SavedDocumentReadsBackWithEveryGroup)
{
    Machine m;
    captureCards().push_back(CaptureCard{"Card 0", {}});
    auto adapter = m.addAdapter("eth-a");
    adapter->autoEnumerate = true;
    adapter->flowAmount = 44;
    m.settings.global.location = "Hall 2";
    m.settings.renderer.width = 1920;
    m.settings.media.dwell = 25.0f;
    m.settings.limits.cpuWarn = 70; // written while there is no monitor, then the monitor's copy wins
    auto display = std::make_shared<ScreenInput>();
    display->destWidth = 321;
    // The nullptr entry is not written, so five inputs give four. On read-back the BlackMagicInput
    // moves from index 3 to 2, and the WindowInput from 4 to 3.
    m.settings.inputs = {display, nullptr, std::make_shared<PatternInput>(),
                         std::make_shared<BlackMagicInput>(0, 2, 0), std::make_shared<WindowInput>()};
    captureSizeX = 1280;
    {
        // Screens are built under the exclusive screen list lock. rebuildSections then derives
        // SectionList and each adapter's sections from them.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        auto screen = createScreen().first;
        screen->name = "Front";
        auto section = std::make_shared<ScreenSection>(screen);
        section->adapterLink = adapter;
        screen->sections.push_back(section);
        auto extra = createScreen().first;
        extra->isExtra = true;
        rebuildSections(m.live);
    }

    const std::string path = m.root.file("settings_v5.json");
    ASSERT_TRUE(saveSettingsFile(m.settings, path, m.live));
    rapidjson::Document doc = parseFile(path);
    // The top-level key order of a saved file. The extra screen is not written, so "screens" holds
    // one entry.
    EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"version", "global", "adapters", "renderer", "media",
                                                     "thresholds", "inputs", "screens"}));
    EXPECT_EQ(doc["thresholds"]["cpu"].GetInt(), 70);
    EXPECT_EQ(doc["inputs"].Size(), 4u);
    EXPECT_EQ(doc["screens"].Size(), 1u);

    // Only the monitor's limits matter to the file: a monitor without I/O stands in for it.
    struct LimitsOnlyMonitor : TileMonitor {
        std::shared_ptr<IoService> ioService() const override { return nullptr; }
        void handleTileReply(AdapterRegistry&, const UdpEndpoint&, const std::uint8_t*, std::size_t) override {}
    };
    // With a monitor present, its limits are written instead of the settings' own: ledError 950
    // and the monitor's cpu 85, not the 70 set earlier.
    m.live.healthMonitor = std::make_unique<LimitsOnlyMonitor>();
    m.live.healthMonitor->limits.ledError = 950;
    ASSERT_TRUE(saveSettingsFile(m.settings, path, m.live));
    doc = parseFile(path);
    EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"version", "global", "adapters", "renderer", "media",
                                                     "thresholds", "inputs", "screens"}));
    EXPECT_EQ(doc["thresholds"]["ledError"].GetInt(), 950);
    EXPECT_EQ(doc["thresholds"]["cpu"].GetInt(), 85);
    // Removed so the monitor does not outlive this test.
    m.live.healthMonitor.reset();

    // A second machine with the same adapter reads it all back.
    Machine other;
    captureCards().push_back(CaptureCard{"Card 0", {}});
    auto otherAdapter = other.addAdapter("eth-a");
    // The second Machine has its own registry and screen guard. The saved adapter is matched to
    // otherAdapter by device name, and the screen's section is linked to it.
    ASSERT_TRUE(loadSettingsFile(other.settings, path, other.live));
    EXPECT_EQ(other.settings.global.location, "Hall 2");
    EXPECT_EQ(other.settings.global.savedVersion, 67093);
    EXPECT_EQ(other.settings.renderer.width, 1920);
    EXPECT_FLOAT_EQ(other.settings.media.dwell, 25.0f);
    EXPECT_EQ(other.settings.limits.ledError, 950);
    EXPECT_EQ(other.settings.limits.cpuWarn, 85);
    ASSERT_EQ(other.settings.inputs.size(), 4u);
    EXPECT_EQ(dynamic_cast<const ScreenInput&>(*other.settings.inputs[0]).destWidth, 321);
    EXPECT_EQ(dynamic_cast<const BlackMagicInput&>(*other.settings.inputs[2]).displayModeIndex, 2);
    EXPECT_EQ(other.settings.inputs[3]->kind, InputKind::Window);
    EXPECT_EQ(captureSizeX.load(), 1280);
    EXPECT_TRUE(otherAdapter->autoEnumerate);
    EXPECT_EQ(otherAdapter->flowAmount, 44);
    ASSERT_EQ(ScreenList.size(), 1u);
    EXPECT_EQ(ScreenList[0]->name, "Front");
    ASSERT_EQ(otherAdapter->sections.size(), 1u);
    EXPECT_EQ(otherAdapter->sections[0]->adapterLink.lock(), otherAdapter);
}

TEST(SettingsFile, OldFileYieldsScreensLinkedToTheAdaptersOfTheMachine)
{
    Machine m;
    auto eth1 = m.addAdapter("eth1");
    auto eth2 = m.addAdapter("eth2");
    // Version 120 files keep one "screen" per adapter. Each becomes its own screen with one
    // section linked to that adapter.
    m.write("old.json", R"({"version": 120, "adapters": [
        {"device_name": "eth1", "auto_enumerate": true, "screen": {"name": "A", "width": 3}},
        {"device_name": "eth2", "auto_enumerate": true, "screen": {"name": "B"}},
        {"device_name": "eth9", "auto_enumerate": true, "name": "Gone", "screen": {"name": "C"}}]})");
    HubRecorder recorder;
    ASSERT_TRUE(loadSettingsFile(m.settings, m.root.file("old.json"), m.live));
    EXPECT_EQ(count(recorder, OldVersion, LogLevel::Warning), 1);
    // The missing device is logged by its saved "name", and it is still added to the registry so
    // the third screen's section has an adapter to link to.
    EXPECT_EQ(count(recorder, "Saved device missing: Gone eth9", LogLevel::Error), 1);
    EXPECT_TRUE(m.settings.global.videoOnly);

    ASSERT_EQ(ScreenList.size(), 3u);
    ASSERT_EQ(SectionList.size(), 3u);
    EXPECT_EQ(ScreenList[0]->sections.at(0)->adapterLink.lock(), eth1);
    EXPECT_EQ(ScreenList[1]->sections.at(0)->adapterLink.lock(), eth2);
    const std::shared_ptr<Adapter> gone = ScreenList[2]->sections.at(0)->adapterLink.lock();
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->deviceName, "eth9");
    EXPECT_EQ(m.live.adapterBySystemName("eth9"), gone);
    EXPECT_TRUE(eth1->autoEnumerate);
    ASSERT_EQ(eth1->sections.size(), 1u);
    EXPECT_EQ(eth1->sections[0]->width, 3);
}

TEST(SettingsFile, SavingLockedLeavesTheFileAlone)
{
    Machine m;
    const std::string path = m.root.file("settings_v5.json");
    m.write("settings_v5.json", "old content");
    // While saving is locked, a save reports success but writes nothing.
    setSavingLocked(true);
    EXPECT_TRUE(saveSettingsFile(m.settings, path, m.live));
    setSavingLocked(false);
    EXPECT_EQ(readAll(path), "old content");
    EXPECT_TRUE(saveSettingsFile(m.settings, path, m.live));
    EXPECT_NE(readAll(path), "old content");
}

TEST(SettingsFile, AFailedSaveReturnsFalseAndIsLoggedAsAnError)
{
    Machine m;
    HubRecorder recorder;
    // A path in a folder that does not exist fails with exactly one record, at Error level.
    EXPECT_FALSE(saveSettingsFile(m.settings, m.root.file("missing/settings_v5.json"), m.live));
    std::vector<LogLevel> levels;
    for (const auto& r : recorder.records())
        levels.push_back(r.level);
    EXPECT_EQ(levels, (std::vector<LogLevel>{LogLevel::Error}));

    // A value that cannot be written as JSON fails the whole save and leaves the file as it was.
    m.write("settings_v5.json", "old content");
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        // An infinite gamma cannot be written as JSON. The whole save fails and the old content is
        // left as it was.
        createScreen().first->gamma = std::numeric_limits<double>::infinity();
    }
    EXPECT_FALSE(saveSettingsFile(m.settings, m.root.file("settings_v5.json"), m.live));
    EXPECT_EQ(readAll(m.root.file("settings_v5.json")), "old content");
}

// A text stored past every bound of the setters (only a test can put it there) would make a file
// that the next start refuses to read and puts aside: the save is refused instead, and the file on
// disk stays whole and readable.
TEST(SettingsFile, ASaveTheNextStartWouldRefuseIsRefusedAndTheFileStaysWhole)
{
    Machine m;
    const std::string path = m.root.file("settings_v5.json");
    auto window = std::make_shared<WindowInput>();
    m.settings.inputs = {window};
    window->title = "Clock";
    ASSERT_TRUE(saveSettingsFile(m.settings, path, m.live));
    const std::string saved = readAll(path);

    // A title of MaxJsonFileBytes characters makes the file larger than the reader accepts.
    window->title.assign(MaxJsonFileBytes, 'x');
    {
        HubRecorder recorder;
        EXPECT_FALSE(saveSettingsFile(m.settings, path, m.live));
        const auto records = recorder.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::Error);
        // The error names the path, followed by ": " and a reason.
        EXPECT_NE(records[0].text.find("Could not write " + path + ": "), std::string::npos) << records[0].text;
    }
    EXPECT_EQ(readAll(path), saved);
    rapidjson::Document document;
    // The file left on disk still passes the same reader the start-up uses.
    EXPECT_TRUE(readSettingsDocument(path, document));

    window->title = "Signage";
    EXPECT_TRUE(saveSettingsFile(m.settings, path, m.live));
    EXPECT_NE(readAll(path).find("\"Signage\""), std::string::npos);
}

TEST(SettingsFile, LoadAndSaveWaitForTheFileMutex)
{
    Machine m;
    m.write("s.json", "{}");
    // Holding the settings' file mutex from the test thread makes both the load and the save wait
    // for it.
    std::unique_lock<std::mutex> held(m.settings.fileMutex);
    auto load = std::async(std::launch::async, [&] { return loadSettingsFile(m.settings, m.root.file("s.json"), m.live); });
    auto save = std::async(std::launch::async, [&] { return saveSettingsFile(m.settings, m.root.file("t.json"), m.live); });
    // The load gets 100 ms to show it is blocked; by then the save has had as long, so a zero wait
    // suffices for it.
    EXPECT_EQ(load.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(save.wait_for(0ms), std::future_status::timeout);
    held.unlock();
    EXPECT_TRUE(load.get());
    EXPECT_TRUE(save.get());
}

namespace {

// Counts log texts that contain part anywhere, for messages that also carry a path or reason.
int countContaining(const HubRecorder& recorder, const std::string& part)
{
    int n = 0;
    for (const auto& text : recorder.logTexts())
        n += text.find(part) != std::string::npos;
    return n;
}

} // namespace

TEST(SettingsFile, EveryBackupIsTriedNewestFirstAndNoneIsDeletedWhileOnAFallback)
{
    Machine m;
    // Only backups 3 and 4 are good; 5 to 9 are cut off, and 7 is empty. Backups are tried from 9
    // down, and 4 is the first that loads.
    m.write("backup_v4_3.json", withLocation("backup 3"));
    m.write("backup_v4_4.json", withLocation("backup 4"));
    for (int n = 5; n <= 9; ++n)
        m.write("backup_v4_" + std::to_string(n) + ".json", n == 7 ? "" : R"({"version": 67093, "global": )");
    m.write("settings_v5.json", "{\"version\": 67093,");
    HubRecorder recorder;
    loadSettingsAtStartup(m.settings, m.live);
    EXPECT_EQ(m.settings.global.location, "backup 4");
    EXPECT_EQ(parseFile(m.root.file("settings_v5.json"))["global"]["location"].GetString(), std::string("backup 4"));
    for (int n = 3; n <= 9; ++n)
        EXPECT_TRUE(m.exists("backup_v4_" + std::to_string(n) + ".json")) << n;
    EXPECT_EQ(count(recorder, ParseError, LogLevel::Warning), 6); // the settings file and backups 9 to 5
    EXPECT_EQ(countContaining(recorder, "backup_v4_7.json not loaded: not JSON"), 1);
    EXPECT_EQ(countContaining(recorder, "Settings loaded from " + m.root.file("backup_v4_4.json")), 1);
}

TEST(SettingsFile, ABackupThatCannotBeDeletedCostsNoOtherBackup)
{
    Machine m;
    // A folder with content under a backup name cannot be deleted as a file.
    fs::create_directories(m.root.file("backup_v4_1.json/inside"));
    for (int n = 2; n <= 7; ++n)
        m.write("backup_v4_" + std::to_string(n) + ".json", withLocation("backup " + std::to_string(n)));
    m.write("settings_v5.json", "broken");
    // The settings file is broken, so backup 7, the newest, is loaded and rewritten as the
    // settings file.
    loadSettingsAtStartup(m.settings, m.live);
    EXPECT_EQ(m.settings.global.location, "backup 7");

    // The next start loads the settings file, keeps five good backups besides the one it cannot
    // delete (which it logs) and writes its own.
    ControllerSettings next;
    nextBackupNumber = 0;
    HubRecorder recorder;
    loadSettingsAtStartup(next, m.live);
    EXPECT_EQ(next.global.location, "backup 7");
    EXPECT_EQ(countContaining(recorder, "backup_v4_1.json could not be deleted"), 1);
    // The second start writes backup 8. Pruning deletes backup 2, leaving 3 to 7 beside the new
    // one, and backup 1 stays because it cannot be deleted.
    EXPECT_EQ(namesStartingWith(m, "backup_v4_"),
              (std::vector<std::string>{"backup_v4_1.json", "backup_v4_3.json", "backup_v4_4.json", "backup_v4_5.json",
                                        "backup_v4_6.json", "backup_v4_7.json", "backup_v4_8.json"}));
}

TEST(SettingsFile, AnUnusableSettingsFileIsKeptAsideBeforeANewOneTakesItsPlace)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        fs::file_type kept;
        bool backup; // a good backup to fall back on; else the defaults
    };
    // Each case makes an unusable settings file of one kind. The expected kind is what is found
    // under the "bad-" name: the symlink itself for the link cases, not what it points to.
    const Case cases[] = {
        {"cut-off text", [](const std::string& p) { std::ofstream(p) << "{\"global\": {"; }, fs::file_type::regular,
         true},
        {"cut-off text, no backup", [](const std::string& p) { std::ofstream(p) << "{\"global\": {"; },
         fs::file_type::regular, false},
        {"folder", [](const std::string& p) { test::makeHostile(test::Hostile::Folder, p); },
         fs::file_type::directory, true},
        {"FIFO", [](const std::string& p) { test::makeHostile(test::Hostile::Fifo, p); }, fs::file_type::fifo, true},
        {"link to /dev/zero", [](const std::string& p) { test::makeHostile(test::Hostile::DevZero, p); },
         fs::file_type::symlink, false},
        {"I/O error", [](const std::string& p) { test::makeHostile(test::Hostile::IoError, p); },
         fs::file_type::symlink, true},
    };
    for (const Case& c : cases) {
        Machine m;
        if (c.backup)
            m.write("backup_v4_2.json", withLocation("backup"));
        c.make(m.root.file("settings_v5.json"));
        loadSettingsAtStartup(m.settings, m.live);
        // Without a good backup the defaults are loaded, whose location is empty.
        EXPECT_EQ(m.settings.global.location, c.backup ? "backup" : "") << c.what;
        // The new settings file is a plain file that loads; the old one waits beside it, untouched.
        EXPECT_EQ(fs::symlink_status(m.root.file("settings_v5.json")).type(), fs::file_type::regular) << c.what;
        ControllerSettings reread;
        EXPECT_TRUE(loadSettingsFile(reread, m.root.file("settings_v5.json"), m.live)) << c.what;
        const std::vector<std::string> kept = namesStartingWith(m, "settings_v5.json.bad-");
        ASSERT_EQ(kept.size(), 1u) << c.what;
        EXPECT_EQ(fs::symlink_status(m.root.file(kept[0])).type(), c.kept) << c.what;
        // A regular file is moved aside with its bytes unchanged.
        if (c.kept == fs::file_type::regular) {
            EXPECT_EQ(readAll(m.root.file(kept[0])), "{\"global\": {") << c.what;
        }
    }
}

TEST(SettingsFile, TemporaryFilesOfAKilledSaveAreRemovedAtStartUp)
{
    Machine m;
    // Leftovers of an interrupted save are a known file name (the settings, a backup or
    // runtime.json) followed by a six-character suffix; these are deleted.
    const std::vector<std::string> stale = {"settings_v5.json.Ab12Cd", "backup_v4_3.json.x9Y8z7", "runtime.json.qwErty"};
    // Kept: another base name, a five-character suffix, a "bad-" name, or the version four file
    // name with a suffix.
    const std::vector<std::string> others = {"notes.json.abcdef", "settings_v5.json.Ab12C", "settings_v5.json.bad-1",
                                             "settings_v4.json.Ab12Cd"};
    for (const std::string& name : stale)
        m.write(name, R"({"global": {"password": "AwI+cthZM3AGTl36Wt8="}})");
    for (const std::string& name : others)
        m.write(name, "{}");
    // A folder with a leftover's name is left in place.
    fs::create_directories(m.root.file("settings_v5.json.Zz9Zz9"));
    m.write("settings_v5.json", withLocation("current"));
    loadSettingsAtStartup(m.settings, m.live);
    for (const std::string& name : stale)
        EXPECT_FALSE(m.exists(name)) << name;
    for (const std::string& name : others)
        EXPECT_TRUE(m.exists(name)) << name;
    EXPECT_TRUE(m.exists("settings_v5.json.Zz9Zz9"));
    EXPECT_EQ(m.settings.global.location, "current");
}

namespace {

unsigned modeOf(const std::string& path)
{
    // lstat reads the entry itself, so for a link it is the link's mode, not the target's.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Only the permission bits are compared.
    return st.st_mode & 07777;
}

} // namespace

// The settings hold the enciphered password, so every file that holds them is the owner's alone.
TEST(SettingsFile, FilesHoldingThePasswordAreTheOwnersAlone)
{
    {
        // A fresh machine: the data folder and the parents made for it are 0700, the files 0600.
        Machine m;
        const std::string fresh = m.root.file("made/data");
        // The data root points at a nested path that does not exist yet, so the start has to
        // create both levels.
        setDataRoot(fresh);
        loadSettingsAtStartup(m.settings, m.live);
        EXPECT_EQ(modeOf(m.root.file("made")), 0700u);
        EXPECT_EQ(modeOf(fresh), 0700u);
        EXPECT_EQ(modeOf(fresh + "/settings_v5.json"), 0600u);
        EXPECT_EQ(modeOf(fresh + "/backup_v4_0.json"), 0600u);
    }
    {
        // Files written before: tightened at start-up; a tighter mode and other files stay as they are.
        Machine m;
        const std::string outside = m.root.file("outside.json");
        m.write("outside.json", withLocation("outside"));
        ::chmod(outside.c_str(), 0644);
        // The mode each file should have after start-up. Files at 0644 are tightened to 0600, a
        // 0400 file keeps 0400, and notes.json is not a settings file and stays 0644.
        const std::vector<std::pair<std::string, unsigned>> files = {
            {"settings_v5.json", 0600}, {"backup_v4_1.json", 0600}, {"backup_v4_2.json", 0400},
            {"settings_v4.json", 0600}, {"settings_v5.json.bad-20260101-000000", 0600}, {"notes.json", 0644}};
        for (const auto& [name, mode] : files) {
            m.write(name, withLocation(name));
            ::chmod(m.root.file(name).c_str(), mode == 0400 ? 0400 : 0644);
        }
        // settings_v3.json is a link to a file outside the data root; tightening must not reach
        // through it.
        fs::create_symlink(outside, m.root.file("settings_v3.json"));
        loadSettingsAtStartup(m.settings, m.live);
        EXPECT_EQ(m.settings.global.location, "settings_v5.json");
        for (const auto& [name, mode] : files)
            EXPECT_EQ(modeOf(m.root.file(name)), mode) << name;
        // backups 1 and 2 exist, so this start writes backup 3, created 0600.
        EXPECT_EQ(modeOf(m.root.file("backup_v4_3.json")), 0600u);
        EXPECT_EQ(modeOf(outside), 0644u) << "a link is not followed";
    }
    {
        // An unusable settings file is kept aside for the owner alone, and its successor is 0600.
        Machine m;
        // A cut-off file that was 0644: the copy kept aside is 0600, as is the settings file
        // written in its place.
        m.write("settings_v5.json", "{\"global\": {\"password\": ");
        ::chmod(m.root.file("settings_v5.json").c_str(), 0644);
        loadSettingsAtStartup(m.settings, m.live);
        const std::vector<std::string> kept = namesStartingWith(m, "settings_v5.json.bad-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(modeOf(m.root.file(kept[0])), 0600u);
        EXPECT_EQ(modeOf(m.root.file("settings_v5.json")), 0600u);
    }
}
