// The daemon's settings file and the upgrade command's manifest.
#include "daemon/daemon_settings.h"

#include "tests/daemon/daemon_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::daemon;
using namespace tavrel::test;

namespace {

// The exact text that a failed load leaves on disk: CRLF line ends, four-space indents, members in
// this order, flags and counts as integers, and an empty url. The tests compare the file with it
// byte for byte.
const char* const defaultFile =
    "{\r\n"
    "    \"global\": {\r\n"
    "        \"autostart\": 1,\r\n"
    "        \"monitor\": 1,\r\n"
    "        \"restart\": 0,\r\n"
    "        \"reboot\": 0,\r\n"
    "        \"tavrel_version\": 0,\r\n"
    "        \"args\": \"--daemon\",\r\n"
    "        \"download_updates\": 1,\r\n"
    "        \"url\": \"\",\r\n"
    "        \"install\": 1\r\n"
    "    }\r\n"
    "}";

void writeText(const std::string& path, const std::string& text)
{
    // Binary mode keeps the CRLF and byte-order-mark bytes exactly as given, and the unnamed
    // stream is flushed and closed at the end of this statement, before any load opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

// The caller's part: a failed load saves the values it has.
DaemonSettings loadOrWrite(const std::string& path, bool* parsed = nullptr)
{
    // Starts from the defaults, so a failed load saves the defaults. With the broken files below,
    // restart stays 0 even where the file gave 2.
    DaemonSettings settings;
    const bool ok = loadDaemonSettings(path, settings);
    if (!ok)
        saveDaemonSettings(path, settings);
    // The out-parameter is optional. With null, the load's result is dropped and only the returned
    // settings show it.
    if (parsed)
        *parsed = ok;
    return settings;
}

} // namespace

// A missing file (the first run) is said to be missing, not to hold a parsing error.
TEST(DaemonSettings, MissingOrBrokenFilesAreReplacedByTheDefaults)
{
    // The empty string means no file is written. The others are a valid object with trailing text,
    // a lone comma, and a trailing comma, and each one is a parsing error.
    for (const char* content : {"", "{\"global\": {}} x", "{,}", "{\"global\": {\"restart\": 2,}}"}) {
        SCOPED_TRACE(*content ? content : "no file");
        QTemporaryDir dir;
        const std::string path = dir.filePath("settings.json").toStdString();
        if (*content)
            writeText(path, content);
        // The log's length before the load, so only this pass's lines are searched.
        const auto before = daemonLogText().size();
        bool parsed = true;
        const DaemonSettings settings = loadOrWrite(path, &parsed);
        EXPECT_FALSE(parsed);
        EXPECT_EQ(settings.restart, 0);
        EXPECT_EQ(readText(QString::fromStdString(path)), defaultFile);
        const std::string log = daemonLogText().substr(before);
        // The parsing-error line must appear exactly when a file was written, and the missing-file
        // line exactly when none was.
        EXPECT_EQ(log.find(": Parsing error loading setting file\n") != std::string::npos, *content != '\0') << log;
        EXPECT_EQ(log.find(": No setting file yet: " + path + "; the defaults apply\n") != std::string::npos,
                  *content == '\0')
            << log;
    }
}

TEST(DaemonSettings, ReadingRules)
{
    struct Case {
        const char* file;
        DaemonSettings expected;
    };
    auto with = [](auto change) {
        DaemonSettings settings;
        change(settings);
        return settings;
    };
    // Traced cases: restart 7 comes back as 2, and reboot -3 leaves 0. A bool autostart stops
    // reading before monitor. The string restart stops it before reboot 2. Install 1.5 leaves 1,
    // yet the url after it is still read. A restart of 2^32 leaves every default. A global that is
    // an array, no global, or an array at the top all parse but change nothing.
    const std::vector<Case> cases = {
        {R"({"global": {"restart": 7, "reboot": -3}})", with([](auto& s) { s.restart = 2; })},
        // The first value of the wrong kind ends the reading.
        {R"({"global": {"autostart": true, "monitor": 0}})", with([](auto&) {})},
        {R"({"global": {"monitor": 0, "restart": "5", "reboot": 2}})", with([](auto& s) { s.monitor = false; })},
        {R"({"global": {"autostart": 0, "install": 1.5, "url": "u"}})",
         with([](auto& s) { s.autostart = false; s.url = "u"; })},
        {R"({"global": {"restart": 4294967296}})", with([](auto&) {})},
        // Any order, unknown members ignored; "tavrel_version" kept as it is.
        {R"({"global": {"install": 3, "extra": [1], "tavrel_version": 7, "args": "-x", "download_updates": 0}})",
         with([](auto& s) { s.install = 3; s.tavrel_version = 7; s.args = "-x"; s.download_updates = false; })},
        {R"({"global": [1, 2]})", with([](auto&) {})},
        {R"({"other": {"restart": 1}})", with([](auto&) {})},
        {R"([{"global": {"restart": 1}}])", with([](auto&) {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QTemporaryDir dir;
        const std::string path = dir.filePath("settings.json").toStdString();
        writeText(path, c.file);
        bool parsed = false;
        const DaemonSettings s = loadOrWrite(path, &parsed);
        // Every case is valid JSON, so the load reports success even when no member was taken.
        EXPECT_TRUE(parsed);
        EXPECT_EQ(s.autostart, c.expected.autostart);
        EXPECT_EQ(s.monitor, c.expected.monitor);
        EXPECT_EQ(s.restart, c.expected.restart);
        EXPECT_EQ(s.reboot, c.expected.reboot);
        EXPECT_EQ(s.tavrel_version, c.expected.tavrel_version);
        EXPECT_EQ(s.args, c.expected.args);
        EXPECT_EQ(s.download_updates, c.expected.download_updates);
        EXPECT_EQ(s.url, c.expected.url);
        EXPECT_EQ(s.install, c.expected.install);
        // A file that parsed is left as it was.
        EXPECT_EQ(readText(QString::fromStdString(path)), c.file);
    }
}

// A file an editor saved with a UTF-8 byte-order mark is read, not replaced by the defaults: the
// settings in it are not lost.
TEST(DaemonSettings, AByteOrderMarkIsSkippedSoNoSettingIsLost)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("settings.json").toStdString();
    const std::string file = "\xEF\xBB\xBF{\"global\": {\"reboot\": 1, \"args\": \"-x\"}}";
    writeText(path, file);
    bool parsed = false;
    const DaemonSettings settings = loadOrWrite(path, &parsed);
    EXPECT_TRUE(parsed);
    EXPECT_EQ(settings.reboot, 1);
    EXPECT_EQ(settings.args, "-x");
    // The file keeps its mark, because a successful load writes nothing back.
    EXPECT_EQ(readText(QString::fromStdString(path)), file);
}

TEST(DaemonSettings, SavedValuesReadBackUnchanged)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("settings.json").toStdString();
    DaemonSettings saved;
    // Quotes and a backslash in args, and a non-ASCII character in url, must survive escaping on
    // save and unescaping on load.
    saved.args = "--data \"C:\\wall\" --gui";
    saved.tavrel_version = 7;
    saved.url = "https://example.invalid/u?a=1&b=\u00e9";
    saved.monitor = false;
    ASSERT_TRUE(saveDaemonSettings(path, saved));
    // The saved text holds args escaped as JSON, followed by a comma, so another member comes
    // after it.
    EXPECT_NE(readText(QString::fromStdString(path)).find(R"("args": "--data \"C:\\wall\" --gui",)"), std::string::npos);
    DaemonSettings read;
    // Set to the opposite of the saved false, so only the file can make it false again.
    read.monitor = true;
    ASSERT_TRUE(loadDaemonSettings(path, read));
    EXPECT_EQ(read.args, saved.args);
    EXPECT_EQ(read.url, saved.url);
    EXPECT_EQ(read.tavrel_version, 7);
    EXPECT_FALSE(read.monitor);
}

TEST(DaemonSettings, AFailedSaveSaysSo)
{
    QTemporaryDir dir;
    // A folder where the file should be: the new file cannot replace it.
    const std::string path = dir.filePath("settings.json").toStdString();
    // mkdir returns 0 on success, and the directory then occupies the exact path the save targets.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    const auto before = daemonLogText().size();
    EXPECT_FALSE(saveDaemonSettings(path, DaemonSettings{}));
    EXPECT_NE(daemonLogText().find(": Error saving settings file\n", before), std::string::npos);
    // Only regular files are listed, so the directory itself does not count, and any file the
    // failed save created must be gone.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0) << "no temporary file left behind";
}

TEST(UpdateManifest, ReadInPlaceByEveryCommand)
{
    UpdateManifest manifest;
    rapidjson::Document command;
    command.Parse(R"({"command": "upgrade", "major": 1, "minor": 7, "revision": 2, "cargo": "u.7z", "dest": "/opt/t"})");
    updateManifestFromJson(manifest, command);
    // These three integers give 67330. The third command below changes only revision, from 2 to 3,
    // and raises it by one.
    EXPECT_EQ(manifest.encodedVersion(), 67330u);
    EXPECT_EQ(manifest.cargo, "u.7z");
    EXPECT_EQ(manifest.dest, "/opt/t");
    EXPECT_EQ(manifest.backup, "");

    // A later command without a key keeps the earlier value; a string "major" reads nothing.
    command.Parse(R"({"command": "upgrade", "major": "2", "minor": 9, "backup": "b.7z"})");
    // The string major ends the reading here: minor 9 and backup b.7z are not applied either, so
    // the version and backup stay as they were.
    updateManifestFromJson(manifest, command);
    EXPECT_EQ(manifest.encodedVersion(), 67330u);
    EXPECT_EQ(manifest.backup, "");
    command.Parse(R"({"command": "upgrade", "revision": 3, "cargo": "v.7z", "backup": "b.7z", "dest": 5})");
    // With no major or minor, those parts stay. Revision, cargo and backup are read, and the
    // number given for dest is skipped, keeping /opt/t.
    updateManifestFromJson(manifest, command);
    EXPECT_EQ(manifest.encodedVersion(), 67331u);
    EXPECT_EQ(manifest.cargo, "v.7z");
    EXPECT_EQ(manifest.backup, "b.7z");
    EXPECT_EQ(manifest.dest, "/opt/t");
}
