/*
 * Checks how settings reach disk and come back: the threshold block's JSON, file names in the data
 * root, rotation of numbered backups, strict reading that takes only a JSON object, and the pretty
 * CRLF text. It also checks replaceFileContents, which swaps a file's contents without leaving a
 * temporary file, keeps permissions no looser than the owner's read and write, and refuses text
 * over a size bound. The last tests round-trip the gui block through the runtime file.
 * TempDataRoot gives each test its own folder, where the expected paths lie, and HubRecorder
 * captures the log records each step makes.
 */
#include "foundation/settings_model.h"
#include "foundation/settings_storage.h"
#include "foundation/thresholds_record.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/log_files.h"
#include "tests/support/temp_data_root.h"

#include "tests/support/json_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tavrel;
using tavrel::test::parse;
using tavrel::test::keysOf;
using tavrel::test::HubRecorder;
using tavrel::test::readAll;
using tavrel::test::TempDataRoot;

namespace fs = std::filesystem;

namespace {

// Lists the seven limits in struct order, which differs from the JSON key order.
std::vector<int> fieldsOf(const Limits& l)
{
    return {l.cpuWarn, l.netWarn, l.ledWarn, l.ledError, l.localWarn, l.localError, l.tileResetCount};
}

// File names found in a folder, used to show that no temporary or set-aside file was left.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names = tavrel::test::logNames(folder);
    return names;
}

// Counts log texts equal to text exactly, so a longer message that starts the same does not count.
int countLogs(const HubRecorder& recorder, const std::string& text)
{
    int n = 0;
    for (const auto& t : recorder.logTexts())
        n += t == text;
    return n;
}

} // namespace

TEST(Thresholds, WrittenLocalWarnBeforeLedErrorAndReadWithoutBounds)
{
    Limits limits;
    limits.ledError = 950;
    JsonAllocator allocator;
    const rapidjson::Value json = thresholdsToJson(limits, allocator);
    // The written order puts localWarn before ledError, unlike fieldsOf, and the test holds that
    // order.
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"cpu", "net", "ledWarn", "localWarn", "ledError", "localError",
                                                      "tileResetCount"}));
    EXPECT_EQ(json["ledError"].GetInt(), 950);

    Limits read;
    // Only cpu is given, so the other six keep their defaults 90, 800, 900, 1000, 1200 and 1.
    thresholdsFromJson(read, parse(R"({"cpu": 50})"));
    EXPECT_EQ(fieldsOf(read), (std::vector<int>{50, 90, 800, 900, 1000, 1200, 1}));
    // 500 and 5000 are taken with no upper bound.
    thresholdsFromJson(read, parse(R"({"tileResetCount": 500, "localError": 5000})"));
    EXPECT_EQ(read.tileResetCount, 500);
    EXPECT_EQ(read.localError, 5000);
    const Limits before = read;
    // A top-level array is not an object, so nothing changes and its element's cpu is not read.
    thresholdsFromJson(read, parse(R"([{"cpu": 1}])"));
    EXPECT_EQ(fieldsOf(read), fieldsOf(before));
    thresholdsFromJson(read, json);
    EXPECT_EQ(fieldsOf(read), fieldsOf(limits));
}

TEST(SettingsStorage, PathsAreInTheDataRoot)
{
    TempDataRoot root;
    // The backup name takes the counter as it stands, so 12 gives backup_v4_12.json, while
    // settings carry version 5 and backups version 4.
    nextBackupNumber = 12;
    EXPECT_EQ(settingsFilePath(), root.file("settings_v5.json"));
    EXPECT_EQ(backupFilePath(), root.file("backup_v4_12.json"));
    EXPECT_EQ(olderSettingsFilePath(3), root.file("settings_v3.json"));
    EXPECT_EQ(runtimeFilePath(), root.file("runtime.json"));
}

TEST(SettingsStorage, RotationKeepsTheNewestFiveAndCountsOn)
{
    TempDataRoot root;
    for (int n = 3; n <= 9; ++n)
        std::ofstream(root.file("backup_v4_" + std::to_string(n) + ".json")) << "{}";
    // Not backups: other names, other extensions, a sign, a number out of range.
    for (const char* other : {"backup_v4_x.json", "backup_v4_50.json.bak", "backup_v3_60.json", "backup_v4_-70.json",
                              "backup_v4_99999999999.json", "settings_v5.json"})
        std::ofstream(root.file(other)) << "{}";

    // Of the seven backups 3 to 9, the newest five by number are kept, 3 and 4 are deleted, and
    // the counter moves one past the highest kept, to 10. Had any other name counted, it would
    // show in the set or push the counter higher.
    const std::set<std::int32_t> kept = rotateSettingsBackups();
    EXPECT_EQ(kept, (std::set<std::int32_t>{5, 6, 7, 8, 9}));
    EXPECT_EQ(nextBackupNumber.load(), 10);
    EXPECT_FALSE(fs::exists(root.file("backup_v4_3.json")));
    EXPECT_FALSE(fs::exists(root.file("backup_v4_4.json")));
    EXPECT_TRUE(fs::exists(root.file("backup_v4_5.json")));
    // A name with a further extension is not a backup and survives rotation.
    EXPECT_TRUE(fs::exists(root.file("backup_v4_50.json.bak")));
    EXPECT_EQ(backupFilePath(), root.file("backup_v4_10.json"));
}

TEST(SettingsStorage, RotationReadsSpacedNamesAndLeavesTheCounterWithoutBackups)
{
    TempDataRoot root;
    nextBackupNumber = 4;
    // With no backups the set is empty and the counter keeps 4 rather than resetting.
    EXPECT_TRUE(rotateSettingsBackups().empty());
    EXPECT_EQ(nextBackupNumber.load(), 4);

    // A space before the name and one before the number are tolerated, so this file counts as 21
    // and the counter follows to 22.
    std::ofstream(root.file(" backup_v4_ 21.json")) << "{}";
    EXPECT_EQ(rotateSettingsBackups(), (std::set<std::int32_t>{21}));
    EXPECT_EQ(nextBackupNumber.load(), 22);
    // A space before the extension too, so 23 joins 21 and the counter becomes 24.
    std::ofstream(root.file("backup_v4_23 .json")) << "{}";
    EXPECT_EQ(rotateSettingsBackups(), (std::set<std::int32_t>{21, 23}));
    EXPECT_EQ(nextBackupNumber.load(), 24);

    // A data root that does not exist throws rather than reading as no backups.
    setDataRoot(root.file("missing"));
    EXPECT_THROW(rotateSettingsBackups(), fs::filesystem_error);
}

TEST(SettingsStorage, StrictReadingRefusesAnythingButAJsonObjectSinceNoGroupCanBeFoundInIt)
{
    TempDataRoot root;
    struct Case {
        const char* text;
        bool ok;
    };
    // Only a single JSON object with ordinary whitespace passes. Trailing commas, comments, a
    // second value, NaN, an array and a leading form feed are each refused.
    const Case cases[] = {
        {"{\r\n\t\"a\": 1\r\n}\r\n", true},
        {"{}", true},
        {"", false},
        {"{\"a\": 1,}", false},
        {"{\"a\": 1} // note", false},
        {"/* note */ {}", false},
        {"{} {}", false},
        {"{\"a\": NaN}", false},
        {"[1, 2]", false}, // JSON, but not a settings document
        {"\f{}", false},
    };
    const std::string path = root.file("s.json");
    for (const Case& c : cases) {
        // Binary and trunc write each case's bytes exactly, CRLF included, with nothing left of an
        // earlier, longer case.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        HubRecorder recorder;
        rapidjson::Document doc;
        EXPECT_EQ(readSettingsDocument(path, doc), c.ok) << c.text;
        const auto records = recorder.records();
        // Success logs nothing, and each refusal logs exactly one warning with the same fixed
        // text.
        if (c.ok) {
            EXPECT_TRUE(records.empty()) << c.text;
        } else {
            ASSERT_EQ(records.size(), 1u) << c.text;
            EXPECT_EQ(records[0].text, "Parsing error loading setting file");
            EXPECT_EQ(records[0].level, LogLevel::Warning);
        }
    }
    HubRecorder recorder;
    rapidjson::Document doc;
    // A missing file is reported with that same parse warning, once.
    EXPECT_FALSE(readSettingsDocument(root.file("absent.json"), doc));
    EXPECT_EQ(countLogs(recorder, "Parsing error loading setting file"), 1);
}

TEST(SettingsStorage, TextIsPrettyWithFourSpacesAndCrLf)
{
    const rapidjson::Document doc = parse(R"({"a": {"b": [1, 2]}, "text": "two\nlines"})");
    const std::string text = settingsDocumentText(doc);
    // Each level indents by four more spaces with CRLF between lines, while the newline inside the
    // string stays an escape.
    EXPECT_EQ(text, "{\r\n    \"a\": {\r\n        \"b\": [\r\n            1,\r\n            2\r\n        ]\r\n    },"
                    "\r\n    \"text\": \"two\\nlines\"\r\n}");

    rapidjson::Document bad(rapidjson::kObjectType);
    bad.AddMember("x", std::numeric_limits<double>::quiet_NaN(), bad.GetAllocator());
    // NaN has no JSON form, so making the text throws instead of returning text the strict reader
    // would refuse.
    EXPECT_THROW(settingsDocumentText(bad), std::runtime_error);
}

TEST(SettingsStorage, ReplacingAFileKeepsItsModeAndLeavesNoTemporaryFile)
{
    TempDataRoot root;
    const std::string path = root.file("settings_v5.json");
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0600);
    // After the replace the file keeps its 0600 mode, and the folder holds only the target, with
    // no temporary file.
    EXPECT_TRUE(replaceFileContents(path, "new text"));
    EXPECT_EQ(readAll(path), "new text");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(namesIn(root.path()), (std::vector<std::string>{"settings_v5.json"}));
}

TEST(SettingsStorage, ARewriteIsNeverLooserThanTheOwnersAlone)
{
    struct Case {
        int before; // -1: no file yet
        unsigned after;
    };
    // Each expected mode is the old one cut to the owner's read and write bits. So 0644, 0666,
    // 0640 and 0755 become 0600, 0400 stays 0400, and a new file gets 0600. Masking with 07777
    // also shows that no set-id or sticky bit is kept.
    const Case cases[] = {{-1, 0600}, {0644, 0600}, {0666, 0600}, {0640, 0600}, {0755, 0600}, {0400, 0400}, {0600, 0600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        TempDataRoot root;
        const std::string path = root.file("backup_v4_3.json");
        if (c.before >= 0) {
            std::ofstream(path) << "old";
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.before)), 0);
        }
        EXPECT_TRUE(replaceFileContents(path, "{\"password\": \"x\"}"));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
    }
}

TEST(SettingsStorage, AFailedReplaceIsReportedAndRemovesItsTemporaryFile)
{
    TempDataRoot root;
    // A directory where the file should be: the new text is complete but cannot take its place.
    const std::string path = root.file("settings_v5.json");
    fs::create_directory(path);
    {
        HubRecorder recorder;
        // The replace fails and logs one error naming the path. Checked after the block, the
        // directory stays and no temporary file is left beside it.
        EXPECT_FALSE(replaceFileContents(path, "text"));
        const auto records = recorder.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::Error);
        EXPECT_NE(records[0].text.find(path), std::string::npos) << records[0].text;
    }
    EXPECT_EQ(namesIn(root.path()), (std::vector<std::string>{"settings_v5.json"}));
    EXPECT_TRUE(fs::is_directory(path));

    HubRecorder recorder;
    // A missing folder also fails, with one log record.
    EXPECT_FALSE(replaceFileContents(root.file("no/such/folder.json"), "text"));
    EXPECT_EQ(recorder.records().size(), 1u);
}

// A file is never written that its reader would refuse: the save is refused, said once as an
// error, and the old file stays whole.
TEST(SettingsStorage, ASaveOverTheReadBoundIsRefusedAndTheOldFileStaysWhole)
{
    TempDataRoot root;
    const std::string path = root.file("settings_v5.json");
    struct Case {
        std::size_t bytes;
        std::size_t bound;
        bool written;
    };
    // Text exactly at the bound is written, while one byte over is refused, keeping the old
    // content with one error and no temporary file. This holds at 16 bytes and at
    // MaxJsonFileBytes.
    const Case cases[] = {{16, 16, true}, {17, 16, false}, {MaxJsonFileBytes, MaxJsonFileBytes, true},
                          {MaxJsonFileBytes + 1, MaxJsonFileBytes, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Each case starts from the same small file, so a refused case can be compared with it.
        ASSERT_TRUE(replaceFileContents(path, "{\"old\": true}"));
        HubRecorder recorder;
        EXPECT_EQ(replaceFileContents(path, std::string(c.bytes, ' '), c.bound), c.written);
        if (c.written) {
            EXPECT_EQ(fs::file_size(path), c.bytes);
            EXPECT_TRUE(recorder.records().empty());
            continue;
        }
        EXPECT_EQ(readAll(path), "{\"old\": true}");
        const auto records = recorder.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::Error);
        EXPECT_EQ(records[0].text, "Could not write " + path + ": " + std::to_string(c.bytes) + " bytes, more than the " +
                                       std::to_string(c.bound) + " it may have to be read again; the old file is kept");
        EXPECT_EQ(namesIn(root.path()), (std::vector<std::string>{"settings_v5.json"}));
    }
}

TEST(GuiState, RoundTripsThroughTheRuntimeFileAndANullTimeStaysNullRatherThanAQuietPeriodUntil2106)
{
    TempDataRoot root;
    ControllerSettings settings;
    settings.gui.consoleFolder = "/scripts";
    settings.gui.currentPage = 3;
    settings.gui.currentScreen = 2;
    // Only lastScheduleTime gets a time, so quietUntil stays null.
    settings.gui.lastScheduleTime = QDateTime::fromSecsSinceEpoch(1700000000);
    ASSERT_TRUE(saveGuiState(settings, runtimeFilePath()));

    const std::string text = readAll(runtimeFilePath());
    // A null quietUntil is written as 4294967295, the largest unsigned 32-bit number, indented
    // eight spaces inside gui. The document holds only the gui key, whose five members come in
    // this order.
    EXPECT_NE(text.find("\r\n        \"quietUntil\": 4294967295\r\n"), std::string::npos) << text;
    const rapidjson::Document doc = parse(text);
    EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"gui"}));
    EXPECT_EQ(keysOf(doc["gui"]), (std::vector<std::string>{"consoleFolder", "currentPage", "currentScreen",
                                                             "lastScheduleTime", "quietUntil"}));

    ControllerSettings back;
    // Set to 5 before loading, so a null read back is the loader's work and not a leftover
    // default.
    back.gui.quietUntil = QDateTime::fromSecsSinceEpoch(5);
    ASSERT_TRUE(loadGuiState(back, runtimeFilePath()));
    EXPECT_EQ(back.gui.consoleFolder, "/scripts");
    EXPECT_EQ(back.gui.currentPage, 3);
    EXPECT_EQ(back.gui.currentScreen, 2);
    EXPECT_EQ(back.gui.lastScheduleTime.toSecsSinceEpoch(), 1700000000);
    // Never set stays never set: a date in 2106 would start a quiet period without end.
    EXPECT_TRUE(back.gui.quietUntil.isNull());

    ASSERT_TRUE(saveGuiState(back, runtimeFilePath()));
    // Saving what was loaded gives the same text byte for byte.
    EXPECT_EQ(readAll(runtimeFilePath()), text);
}

TEST(GuiState, LaterSpellingsWinAndChangesAreSignalledOnce)
{
    int pages = 0;
    int screens = 0;
    guiStateHooks().currentPageChanged = [&] { ++pages; };
    guiStateHooks().currentScreenChanged = [&] { ++screens; };
    GuiState state;
    // In each pair of spellings the later one wins, giving page 5 and folder b. The page hook runs
    // once though two page keys were read, and the screen hook not at all, since 0 equals the
    // current screen.
    guiStateFromJson(state, parse(R"({"current_page": 2, "currentPage": 5, "currentscreen": 0,
                                      "console_folder": "a", "consoleFolder": "b", "last_schedule_time": 10})"));
    EXPECT_EQ(state.currentPage, 5);
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(screens, 0); // unchanged
    EXPECT_EQ(state.consoleFolder, "b");
    EXPECT_EQ(state.lastScheduleTime.toSecsSinceEpoch(), 10);
    guiStateFromJson(state, parse(R"({"current_screen": 1, "currentscreen": 4})"));
    EXPECT_EQ(state.currentScreen, 4);
    // One change signal, although both screen keys were read.
    EXPECT_EQ(screens, 1);
    // The hooks are process-wide and capture this test's locals by reference, so they are reset
    // before those locals go away.
    guiStateHooks() = GuiStateHooks{};
}

TEST(GuiState, RuntimeFileWithoutGuiLoadsAndChangesNothing)
{
    TempDataRoot root;
    std::ofstream(runtimeFilePath()) << R"({"other": {"currentPage": 4}})";
    ControllerSettings settings;
    settings.gui.currentPage = 1;
    // A runtime file without gui loads and leaves the page at 1, and the other object's
    // currentPage is not read.
    EXPECT_TRUE(loadGuiState(settings, runtimeFilePath()));
    EXPECT_EQ(settings.gui.currentPage, 1);

    HubRecorder recorder;
    std::ofstream(runtimeFilePath(), std::ios::trunc) << "{";
    // An unterminated object fails and logs the parse warning once.
    EXPECT_FALSE(loadGuiState(settings, runtimeFilePath()));
    EXPECT_EQ(countLogs(recorder, "Parsing error loading setting file"), 1);
}

TEST(GuiState, ARuntimeFileThatCannotBeUsedIsKeptAsideAndNamedInTheLog)
{
    TempDataRoot root;
    ControllerSettings settings;
    HubRecorder recorder;
    // Missing: nothing to keep, nothing to say but the parse error.
    EXPECT_FALSE(loadGuiState(settings, runtimeFilePath()));
    EXPECT_EQ(namesIn(root.path()), std::vector<std::string>{});

    std::ofstream(runtimeFilePath()) << R"({"gui": {"currentPage": 3)";
    EXPECT_FALSE(loadGuiState(settings, runtimeFilePath()));
    const std::vector<std::string> names = namesIn(root.path());
    ASSERT_EQ(names.size(), 1u);
    // The broken file is renamed with the runtime.json.bad- prefix, with its content unchanged.
    EXPECT_EQ(names[0].rfind("runtime.json.bad-", 0), 0u) << names[0];
    EXPECT_EQ(readAll(root.file(names[0])), R"({"gui": {"currentPage": 3)");
    // rfind at position 0 checks only the start of each text, since the message goes on after the
    // words not JSON.
    int named = 0;
    for (const std::string& text : recorder.logTexts())
        named += text.rfind("Runtime file " + runtimeFilePath() + " not loaded: not JSON", 0) == 0;
    EXPECT_EQ(named, 1);
    // A second line names both the old path and the new one, exactly once.
    EXPECT_EQ(countLogs(recorder, "Kept the unusable " + runtimeFilePath() + " as " + root.file(names[0])), 1);
}
