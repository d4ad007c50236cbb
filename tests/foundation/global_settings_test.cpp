/*
 * Tests the settings group's JSON reader and writer: defaults, the writer's fixed member order,
 * which spelling of a key wins, clamping, refusal of out-of-range or mistyped values, the
 * enciphered password, and canonical folders. Each test builds a GlobalSettings, runs it through
 * fromJson or globalSettingsToJson by way of the read and toText helpers, and checks fields or the
 * written text. Warnings are observed through a HubRecorder on the message hub. Some tests change
 * process-wide state, the cipher key and the data root. The cipher-key tests set the built-in key
 * again before they end.
 */
#include "foundation/data_root.h"
#include "foundation/global_settings.h"
#include "foundation/message_hub.h"
#include "foundation/settings_cipher.h"
#include "tests/support/hub_recorder.h"

#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <vector>

using namespace tavrel;

namespace {

// True when any log text captured by the recorder contains part, so a warning can be checked
// without matching all of its wording.
bool sawLine(const test::HubRecorder& recorder, const std::string& part)
{
    for (const auto& text : recorder.logTexts())
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

// settings is taken by value, so a caller can pass a starting group whose untouched fields show
// which keys were left alone. A parse error fails the expectation, but fromJson still runs on the
// document.
GlobalSettings read(const std::string& text, GlobalSettings settings = {})
{
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.HasParseError()) << text;
    settings.fromJson(doc);
    return settings;
}

// The Writer emits compact JSON with no spaces, which is why tests can search the result for exact
// pieces such as "minFrame":6,.
std::string toText(const GlobalSettings& settings, int flags = 0)
{
    rapidjson::Document doc;
    rapidjson::Value json = globalSettingsToJson(settings, doc.GetAllocator(), flags);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    json.Accept(writer);
    return buffer.GetString();
}

} // namespace

TEST(GlobalSettings, DefaultsAfterConstruction)
{
    const GlobalSettings s;
    EXPECT_EQ(s.brightness, 1.0f);
    EXPECT_EQ(s.minFrame, 6);
    EXPECT_EQ(s.flowBackoff, 0.0045f);
    EXPECT_EQ(s.flowWindow, 0.0015f);
    EXPECT_TRUE(s.restartOnNewTiles);
    EXPECT_TRUE(s.safeTargetStartup);
    EXPECT_EQ(s.safeTarget, 200);
    EXPECT_TRUE(s.blankAfterStop);
    // The default is one 60 Hz period in double precision; after a write and a read it comes back
    // as the nearest float, as the last check of ClampsOnlyWhereARangeIsListed shows.
    EXPECT_DOUBLE_EQ(s.cycleFrame, 1.0 / 60.0);
    EXPECT_EQ(s.tileErrorAfterSeconds, 30);
    EXPECT_EQ(s.webSocketPort, 8002);
    EXPECT_EQ(s.httpPort, 8080);
    EXPECT_EQ(s.telnetPort, 8021);
    EXPECT_TRUE(s.proofUpload);
    EXPECT_EQ(s.proofThreshold, 2000);
    EXPECT_TRUE(s.detectBlank);
    EXPECT_TRUE(s.detectFrozen);
    EXPECT_EQ(s.frozenThreshold, 60);
    EXPECT_EQ(s.blankThreshold, 300);
    EXPECT_FALSE(s.useLogging);
    EXPECT_TRUE(s.mutedErrors.empty());
    EXPECT_TRUE(s.password.empty());
    EXPECT_EQ(s.savedVersion, 0);
}

TEST(GlobalSettings, WriterEmitsItsMembersInFixedOrderAndLeavesThePasswordOutOfWhatLeavesTheMachine)
{
    const std::vector<std::string> expected = {
        "brightness", "redBrightness", "greenBrightness", "blueBrightness", "captureSkip", "minFrame",
        "vsyncSkips", "flowBackoff", "flowWindow", "videoOnly", "autoFormat", "minimizeToTray", "autoStart",
        "restartOnNewTiles", "displayFences", "useSchedule", "runDaemon", "runTelnetServer", "runHttpServer",
        "runWebSocketServer", "runCloudClient", "guiScaling", "guiTheme", "throttleNetwork", "safeTargetStartup",
        "safeTarget", "longitude", "latitude", "location", "organization", "clientName", "clientId", "password",
        "cloudUrl", "mutedErrors", "blankAfterStop", "cycleFrame", "mainTiming", "tileErrorHandling",
        "tileErrorAfterSeconds", "dedicatedEngineCore", "dedicatedCaptureCore", "webSocketPort", "webSocketOrigins", "httpPort",
        "telnetPort", "useLogging", "useStatsLogging", "useProofLogging", "useProofOfPlay", "proofFolder",
        "unknownFolder", "mediaFolder", "onwebFolder", "proofThreshold", "mqServer", "proofUpload", "proofVerbose",
        "isFileMatching", "isSavingUnknown", "detectBlank", "detectFrozen", "frozenThreshold", "blankThreshold",
        "schedule", "useEmailAlerts", "alertSenderEmail", "alertReceiverEmail", "alertPassword"};
    // Guards the list itself: a name dropped or doubled while editing it is caught here, before
    // the order comparison.
    ASSERT_EQ(expected.size(), 69u);

    rapidjson::Document doc;
    const rapidjson::Value json = globalSettingsToJson(GlobalSettings(), doc.GetAllocator());
    std::vector<std::string> keys;
    // A rapidjson object iterates in insertion order, so this yields the order in which the writer
    // added its members.
    for (const auto& member : json.GetObject())
        keys.emplace_back(member.name.GetString());
    EXPECT_EQ(keys, expected);

    // JSON that leaves the machine carries no password.
    const rapidjson::Value outward = globalSettingsToJson(GlobalSettings(), doc.GetAllocator(), GlobalJsonOmitPassword);
    std::vector<std::string> outwardKeys;
    for (const auto& member : outward.GetObject())
        outwardKeys.emplace_back(member.name.GetString());
    std::vector<std::string> withoutPassword = expected;
    // Only the single "password" entry is removed; every other key must keep its place in the
    // outward JSON.
    withoutPassword.erase(std::find(withoutPassword.begin(), withoutPassword.end(), "password"));
    EXPECT_EQ(outwardKeys, withoutPassword);
}

TEST(GlobalSettings, WriterWidensFloatsAndTypesEachMember)
{
    GlobalSettings s;
    s.brightness = 0.9f;
    s.mutedErrors = {0x2005, 7};
    const std::string text = toText(s);
    // 0.9f widened to double prints as 0.8999999761581421, so the writer stores the float's exact
    // value, not the decimal it came from.
    EXPECT_NE(text.find("\"brightness\":0.8999999761581421"), std::string::npos) << text;
    EXPECT_NE(text.find("\"minFrame\":6,"), std::string::npos);
    // 0x2005 is 8197; the set writes in ascending order, so 7 comes first although it was given
    // second.
    EXPECT_NE(text.find("\"mutedErrors\":[7,8197]"), std::string::npos);
    rapidjson::Document parsed;
    parsed.Parse(text.c_str());
    // cycleFrame is written at full double precision, so its default of 1/60 parses back exactly,
    // unlike the float brightness.
    EXPECT_EQ(parsed["cycleFrame"].GetDouble(), 1.0 / 60.0);
    // The alert members close the object and carry fixed empty values.
    EXPECT_NE(text.find("\"useEmailAlerts\":false,\"alertSenderEmail\":\"\",\"alertReceiverEmail\":\"\","
                        "\"alertPassword\":\"\"}"),
              std::string::npos);
}

TEST(GlobalSettings, CamelCaseIsReadAfterSnakeCaseAndWins)
{
    // When both spellings are present the camelCase one decides; the snake_case one is read only
    // as a fallback.
    EXPECT_EQ(read(R"({"red_brightness": 0.2, "redBrightness": 0.7})").redBrightness, 0.7f);
    EXPECT_EQ(read(R"({"red_brightness": 0.2})").redBrightness, 0.2f);
    // clientId has three spellings, in this priority: clientId, then client_id, then uid.
    EXPECT_EQ(read(R"({"uid": "a", "client_id": "b", "clientId": "c"})").clientId, "c");
    EXPECT_EQ(read(R"({"uid": "a", "client_id": "b"})").clientId, "b");
    EXPECT_EQ(read(R"({"uid": "a"})").clientId, "a");
    EXPECT_EQ(read(R"({"min_frame": 3, "minFrame": 4})").minFrame, 4);
    EXPECT_EQ(read(R"({"web_socket_port": 9001})").webSocketPort, 9001);
    EXPECT_EQ(read(R"({"proof_threshold": 3000, "proofThreshold": 4000})").proofThreshold, 4000);

    // Booleans follow the same rule, and each key is read in both spellings.
    const GlobalSettings flags = read(R"({"useLogging": true, "useStatsLogging": false})");
    EXPECT_TRUE(flags.useLogging);
    EXPECT_FALSE(flags.useStatsLogging);
    const GlobalSettings snake = read(R"({"use_logging": false, "use_stats_logging": true})");
    EXPECT_FALSE(snake.useLogging);
    EXPECT_TRUE(snake.useStatsLogging);
}

TEST(GlobalSettings, BooleanIsTrueOnlyForTheLiteralTrue)
{
    GlobalSettings start;
    start.autoStart = true;
    start.runDaemon = true;
    start.detectBlank = true;
    // The starting group has these fields true, so a false result shows that the key was read, not
    // skipped. 1, the string "true" and null all give false.
    const GlobalSettings s = read(R"({"autoStart": 1, "runDaemon": "true", "detectBlank": null, "useSchedule": true})",
                                  start);
    EXPECT_FALSE(s.autoStart);
    EXPECT_FALSE(s.runDaemon);
    EXPECT_FALSE(s.detectBlank);
    EXPECT_TRUE(s.useSchedule);
}

TEST(GlobalSettings, AbsentKeysKeepTheirValues)
{
    GlobalSettings start;
    start.safeTarget = 1234;
    start.location = "Lobby";
    start.mutedErrors = {1, 2};
    start.cycleFrame = 0.02;
    start.webSocketPort = 9100;
    start.mediaFolder = "/srv/media";
    // A key the reader does not know is ignored and changes no field.
    const GlobalSettings s = read(R"({"unrelated": 5})", start);
    EXPECT_EQ(s.safeTarget, 1234);
    EXPECT_EQ(s.location, "Lobby");
    EXPECT_EQ(s.mutedErrors, (std::set<std::int32_t>{1, 2}));
    EXPECT_EQ(s.cycleFrame, 0.02);
    EXPECT_EQ(s.webSocketPort, 9100);
    EXPECT_EQ(s.mediaFolder, "/srv/media");

    // A group that is not an object leaves everything as it was.
    EXPECT_EQ(read("[1, 2, 3]", start).safeTarget, 1234);
}

TEST(GlobalSettings, ClampsOnlyWhereARangeIsListed)
{
    // Each case reads one key and fetches one field as a double, so int and float fields share one
    // table. Float fields are compared after widening, which is why bounds such as 0.007f are
    // written as floats.
    struct Case {
        const char* json;
        std::function<double(const GlobalSettings&)> field;
        double expected;
    };
    // Bounds shown here: safeTarget 0 to 5000, tileErrorAfterSeconds 30 to 300, frozenThreshold at
    // least 60, blankThreshold at most 3600, minFrame at most 10, captureSkip at most 2,
    // vsyncSkips at least 0, mainTiming at most 3, proofThreshold at least 1000, flowBackoff
    // 0.0035 to 0.007, flowWindow at least 0.001, brightness 0 to 1. cycleFrame is clamped in
    // single precision. guiTheme, mqServer, latitude and longitude come back unchanged.
    const Case cases[] = {
        {R"({"safeTarget": 9000})", [](auto& s) { return s.safeTarget; }, 5000},
        {R"({"safe_target": -5})", [](auto& s) { return s.safeTarget; }, 0},
        {R"({"tileErrorAfterSeconds": 5})", [](auto& s) { return s.tileErrorAfterSeconds; }, 30},
        {R"({"tile_error_after_seconds": 301})", [](auto& s) { return s.tileErrorAfterSeconds; }, 300},
        {R"({"frozenThreshold": 10})", [](auto& s) { return s.frozenThreshold; }, 60},
        {R"({"blankThreshold": 4000})", [](auto& s) { return s.blankThreshold; }, 3600},
        {R"({"minFrame": 11})", [](auto& s) { return s.minFrame; }, 10},
        {R"({"captureSkip": 3})", [](auto& s) { return s.captureSkip; }, 2},
        {R"({"vsyncSkips": -1})", [](auto& s) { return s.vsyncSkips; }, 0},
        {R"({"mainTiming": 7})", [](auto& s) { return s.mainTiming; }, 3},
        {R"({"proofThreshold": 500})", [](auto& s) { return s.proofThreshold; }, 1000},
        {R"({"flowBackoff": 0.01})", [](auto& s) { return s.flowBackoff; }, 0.007f},
        {R"({"flowBackoff": 0.001})", [](auto& s) { return s.flowBackoff; }, 0.0035f},
        {R"({"flowWindow": 0.0})", [](auto& s) { return s.flowWindow; }, 0.001f},
        {R"({"brightness": 1.5})", [](auto& s) { return s.brightness; }, 1.0},
        {R"({"blueBrightness": -0.5})", [](auto& s) { return s.blueBrightness; }, 0.0},
        {R"({"greenBrightness": 0})", [](auto& s) { return s.greenBrightness; }, 0.0},
        {R"({"brightness": 0.9})", [](auto& s) { return s.brightness; }, 0.9f},
        {R"({"cycleFrame": 0.01})", [](auto& s) { return s.cycleFrame; }, 0.01666666753590107},
        {R"({"cycle_frame": 0.05})", [](auto& s) { return s.cycleFrame; }, 0.04171881452202797},
        {R"({"cycleFrame": 0.02})", [](auto& s) { return s.cycleFrame; }, 0.019999999552965164},
        {R"({"guiTheme": 99})", [](auto& s) { return s.guiTheme; }, 99},
        {R"({"mqServer": 42})", [](auto& s) { return s.mqServer; }, 42},
        {R"({"latitude": 123.5})", [](auto& s) { return s.latitude; }, 123.5},
        {R"({"longitude": -200})", [](auto& s) { return s.longitude; }, -200},
    };
    // Each case is read into a fresh default group, so it sees only its own key.
    for (const Case& c : cases)
        EXPECT_EQ(c.field(read(c.json)), c.expected) << c.json;

    // The default frame period comes back in single precision.
    EXPECT_EQ(read(toText(GlobalSettings())).cycleFrame, 0.01666666753590107);
}

// Kept against the written reader, which takes any port: the servers take its low 16 bits, so
// 70000 would open port 4464 and 0 any free port.
TEST(GlobalSettings, PortsOutside1To65535KeepThePreviousPortSinceTheServersWouldTakeTheirLow16Bits)
{
    // The recorder captures the warnings, so the test can check which ports were refused.
    test::HubRecorder recorder("settings warnings", true);
    GlobalSettings start;
    start.httpPort = 8181;
    // webSocketPort 70000 is refused and keeps the default 8002. For httpPort the camelCase -1
    // decides and is refused, so the starting 8181 stays.
    const GlobalSettings s = read(R"({"webSocketPort": 70000, "http_port": 0, "httpPort": -1, "telnetPort": 2323})",
                                  start);
    EXPECT_EQ(s.webSocketPort, 8002);
    EXPECT_EQ(s.httpPort, 8181);
    EXPECT_EQ(s.telnetPort, 2323);
    EXPECT_TRUE(sawLine(recorder, "\"webSocketPort\": port 70000 outside"));
    EXPECT_TRUE(sawLine(recorder, "\"httpPort\": port -1 outside"));
    // Both ends of 1 to 65535 are accepted.
    EXPECT_EQ(read(R"({"telnetPort": 65535, "httpPort": 1})").telnetPort, 65535);
}

TEST(GlobalSettings, WrongTypesKeepTheFieldAndAreReportedRatherThanReadAsGarbage)
{
    test::HubRecorder recorder("settings warnings", true);
    GlobalSettings start;
    start.safeTarget = 321;
    start.location = "Hall";
    start.latitude = 51.5f;
    // minFrame 2.5 is a number but not an integer, so it is refused like the strings, and minFrame
    // keeps its default of 6.
    const GlobalSettings s = read(R"({"safeTarget": "9000", "location": 7, "latitude": "north", "minFrame": 2.5})",
                                  start);
    EXPECT_EQ(s.safeTarget, 321);
    EXPECT_EQ(s.location, "Hall");
    EXPECT_EQ(s.latitude, 51.5f);
    EXPECT_EQ(s.minFrame, 6);
    EXPECT_TRUE(sawLine(recorder, "\"safeTarget\": not a 32-bit integer"));
    EXPECT_TRUE(sawLine(recorder, "\"location\": not a string"));
}

TEST(GlobalSettings, NumbersBeyondFloatRangeAreRefusedSoTheGroupStaysWritable)
{
    test::HubRecorder recorder("settings warnings", true);
    GlobalSettings start;
    start.longitude = 13.4f;
    start.latitude = 52.5f;
    // 3.5e38 is past the largest float and -1e300 is far beyond it; both keep the starting value
    // instead of becoming an infinity.
    const GlobalSettings s = read(R"({"longitude": 3.5e38, "latitude": -1e300})", start);
    EXPECT_EQ(s.longitude, 13.4f);
    EXPECT_EQ(s.latitude, 52.5f);
    EXPECT_TRUE(sawLine(recorder, "\"longitude\": outside the range of the setting, value kept"));
    EXPECT_TRUE(sawLine(recorder, "\"latitude\": outside the range"));
    // Infinity in the group made every later save fail ("a value cannot be written as JSON").
    rapidjson::Document doc;
    const rapidjson::Value json = globalSettingsToJson(s, doc.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Accept returns false when the writer meets a non-finite number, so true shows that no
    // infinity reached the group.
    EXPECT_TRUE(json.Accept(writer));
    // Up to the largest float, numbers still read.
    EXPECT_EQ(read(R"({"longitude": 3.4e38})").longitude, 3.4e38f);
}

// Only the unclamped floats have to refuse them: in a clamped field the infinity a float makes of
// such a number is brought to the bound like any other value past it.
TEST(GlobalSettings, NumbersBeyondFloatRangeInAClampedFieldTakeTheNearestBound)
{
    test::HubRecorder recorder("settings warnings", true);
    GlobalSettings start;
    start.brightness = 0.5f;
    start.redBrightness = 0.5f;
    start.flowBackoff = 0.005f;
    start.flowWindow = 0.002f;
    // Each of these values would become plus or minus infinity as a float. The clamp brings it to
    // the bound of its range, so nothing is logged, as the empty record list below shows.
    const GlobalSettings s = read(R"({"brightness": 1e39, "redBrightness": -1e39, "flowBackoff": 4e38,
                                      "flowWindow": -1e300, "cycleFrame": 1e39})",
                                  start);
    EXPECT_EQ(s.brightness, 1.0f);
    EXPECT_EQ(s.redBrightness, 0.0f);
    EXPECT_EQ(s.flowBackoff, 0.007f);
    EXPECT_EQ(s.flowWindow, 0.001f);
    EXPECT_EQ(s.cycleFrame, 0.04171881452202797);
    EXPECT_TRUE(recorder.logTexts().empty());
}

TEST(GlobalSettings, MutedErrorsReadAsASetAndWriteAscending)
{
    std::set<std::int32_t> set{99};
    rapidjson::Document doc;
    doc.Parse("[5, 3, 5]");
    // The set comes back as {3, 5}: the 99 it held is gone, and the duplicate 5 appears only once.
    intSetFromJson(set, doc);
    EXPECT_EQ(set, (std::set<std::int32_t>{3, 5}));

    const GlobalSettings s = read(R"({"mutedErrors": [5, 3, 5]})");
    EXPECT_EQ(s.mutedErrors, (std::set<std::int32_t>{3, 5}));
    EXPECT_NE(toText(s).find("\"mutedErrors\":[3,5]"), std::string::npos);

    // A camelCase key of the wrong type still decides: the result is empty, not the snake_case {1,
    // 2}.
    EXPECT_TRUE(read(R"({"muted_errors": [1, 2], "mutedErrors": "none"})").mutedErrors.empty());
    EXPECT_EQ(read(R"({"muted_errors": [1, 2]})").mutedErrors, (std::set<std::int32_t>{1, 2}));
    // Non-integer elements are skipped one by one, and the rest of the array is still read.
    EXPECT_EQ(read(R"({"mutedErrors": [4, "x", 6]})").mutedErrors, (std::set<std::int32_t>{4, 6}));
}

TEST(GlobalSettings, PasswordIsStoredEncipheredAndReadBack)
{
    GlobalSettings s;
    s.password = "Pa55 wört";
    // Two writes of the same password are checked separately below. Each must decipher to the
    // original, so nothing depends on the two texts being equal.
    const std::string first = toText(s);
    // The plain password must not show anywhere in the output.
    EXPECT_EQ(first.find("Pa55"), std::string::npos);
    const std::string second = toText(s);
    EXPECT_EQ(read(first).password, s.password);
    EXPECT_EQ(read(second).password, s.password);

    // The older plain "key" counts unless an enciphered password is present.
    EXPECT_EQ(read(R"({"key": "plain"})").password, "plain");
    rapidjson::Document doc;
    doc.Parse(first.c_str());
    doc.AddMember("key", "plain", doc.GetAllocator());
    // The document holds both the enciphered password and the plain key, and the enciphered one
    // wins.
    GlobalSettings both;
    both.fromJson(doc);
    EXPECT_EQ(both.password, s.password);

    // One that does not decipher gives an empty password.
    GlobalSettings start;
    start.password = "old";
    EXPECT_EQ(read(R"({"password": "bm90IGEgY2lwaGVy"})", start).password, "");
    // An empty password is written enciphered too (5 bytes, 8 Base64 characters).
    rapidjson::Document out;
    const rapidjson::Value json = globalSettingsToJson(GlobalSettings(), out.GetAllocator());
    EXPECT_EQ(json["password"].GetStringLength(), 8u);
    EXPECT_EQ(read(toText(GlobalSettings())).password, "");
}

TEST(GlobalSettings, PasswordFollowsTheConfiguredSettingsKey)
{
    GlobalSettings s;
    s.password = "site key";
    // The cipher key is process-wide: text written under one key reads back empty under another.
    // The built-in key is set again before the last read, so later tests see the default.
    setSettingsCipherKey(0x0102030405060708ULL);
    const std::string text = toText(s);
    EXPECT_EQ(read(text).password, "site key");
    setSettingsCipherKey(SettingsCipher::builtInKey);
    EXPECT_EQ(read(text).password, "");
}

TEST(GlobalSettings, APasswordThatDoesNotDecipherIsWrittenBackAsStored)
{
    // Enciphered under another key, a damaged ciphertext, one too short to be a ciphertext.
    GlobalSettings other;
    other.password = "site key";
    setSettingsCipherKey(0x0102030405060708ULL);
    rapidjson::Document otherDoc;
    // The stored form of a password enciphered under a different key, taken while that key is set.
    const std::string otherStored = globalSettingsToJson(other, otherDoc.GetAllocator())["password"].GetString();
    setSettingsCipherKey(SettingsCipher::builtInKey);

    for (const std::string& stored : {otherStored, std::string("bm90IGEgY2lwaGVy"), std::string("AQI=")}) {
        SCOPED_TRACE(stored);
        test::HubRecorder recorder;
        const GlobalSettings s = read("{\"password\": \"" + stored + "\"}");
        EXPECT_EQ(s.password, "");
        bool logged = false;
        // An Error-level line must mention the password, but never include the stored text itself.
        for (const auto& r : recorder.records())
            if (r.kind == test::HubRecord::Log && r.level == LogLevel::Error && r.text.find("password") != std::string::npos) {
                logged = true;
                EXPECT_EQ(r.text.find(stored), std::string::npos) << "the stored text is not logged";
            }
        EXPECT_TRUE(logged);

        rapidjson::Document out;
        // The text that failed to decipher is kept in undecipheredPassword and written back
        // unchanged, so a save under the wrong key keeps the stored password.
        EXPECT_EQ(std::string(globalSettingsToJson(s, out.GetAllocator())["password"].GetString()), stored);

        // A new password replaces it.
        GlobalSettings changed = s;
        changed.password = "new";
        // Both fields change together here: a new password is set and the kept stored text is
        // cleared, and the new one is what reads back.
        changed.undecipheredPassword.clear();
        EXPECT_EQ(read(toText(changed)).password, "new");
    }
    // Under the right key again, the kept text is the password it always was.
    setSettingsCipherKey(0x0102030405060708ULL);
    const GlobalSettings back = read("{\"password\": \"" + otherStored + "\"}");
    setSettingsCipherKey(SettingsCipher::builtInKey);
    EXPECT_EQ(back.password, "site key");
    // A successful decipher leaves nothing in undecipheredPassword.
    EXPECT_TRUE(back.undecipheredPassword.empty());
}

TEST(GlobalSettings, EveryFieldSurvivesAWriteAndRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Folders are made canonical on read, so they are built under the canonical temporary path in
    // order to compare equal after the round trip.
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();

    GlobalSettings s;
    s.brightness = 0.5f;
    s.redBrightness = 0.25f;
    s.greenBrightness = 0.75f;
    s.blueBrightness = 0.125f;
    s.captureSkip = 1;
    s.minFrame = 9;
    s.vsyncSkips = 2;
    s.flowBackoff = 0.005f;
    s.flowWindow = 0.002f;
    s.videoOnly = s.autoFormat = s.minimizeToTray = s.autoStart = true;
    s.restartOnNewTiles = false;
    s.displayFences = s.useSchedule = s.runDaemon = s.runTelnetServer = s.runHttpServer = true;
    s.runWebSocketServer = s.runCloudClient = true;
    s.safeTargetStartup = false;
    s.safeTarget = 4000;
    s.guiScaling = 2;
    s.guiTheme = 1;
    s.cloudUrl = "mqtt.example.net";
    s.location = "Hall \"A\"";
    s.password = "pw";
    s.clientId = "ctl-7";
    s.clientName = "Front wall";
    s.organization = "org-1";
    s.longitude = -0.1276f;
    s.latitude = 51.5072f;
    s.blankAfterStop = false;
    s.cycleFrame = 0.02f;
    s.mainTiming = 3;
    s.tileErrorHandling = true;
    s.tileErrorAfterSeconds = 120;
    s.dedicatedEngineCore = s.dedicatedCaptureCore = true;
    s.webSocketPort = 9002;
    s.webSocketOrigins = {"http://wall.local:8080", "https://panel.example"};
    s.httpPort = 9080;
    s.telnetPort = 9023;
    s.useLogging = s.useStatsLogging = s.useProofLogging = s.useProofOfPlay = true;
    s.proofUpload = false;
    s.isFileMatching = s.isSavingUnknown = s.proofVerbose = true;
    s.proofThreshold = 5000;
    s.detectBlank = s.detectFrozen = false;
    s.frozenThreshold = 120;
    s.blankThreshold = 900;
    s.throttleNetwork = true;
    s.onwebFolder = root + "/web";
    s.mediaFolder = root + "/m";
    s.proofFolder = root + "/p";
    s.unknownFolder = root + "/u";
    s.mqServer = 2;
    s.schedule = "night.json";
    s.mutedErrors = {0x2003, 0x4001};

    const GlobalSettings back = read(toText(s));
    // Compared without the password, because each write enciphers it again; the password is
    // checked on its own below.
    EXPECT_EQ(toText(back, GlobalJsonOmitPassword), toText(s, GlobalJsonOmitPassword));
    EXPECT_EQ(back.password, "pw");
    EXPECT_EQ(back.webSocketOrigins, s.webSocketOrigins);
}

TEST(GlobalSettings, FoldersAreStoredInCanonicalForm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    // proof_folder2 is read into unknownFolder. The . and .. segments and the doubled slash are
    // collapsed.
    const GlobalSettings s =
        read(R"({"proof_folder": ")" + root + R"(/a/./b/../c", "proof_folder2": ")" + root + R"(/x/../u",)" +
             R"("mediaFolder": ")" + root + R"(//media/"})");
    EXPECT_EQ(s.proofFolder, root + "/a/c");
    EXPECT_EQ(s.unknownFolder, root + "/u");
    // Only the prefix is checked here, so the trailing slash is not pinned down.
    EXPECT_EQ(s.mediaFolder.rfind(root + "/media", 0), 0u) << s.mediaFolder;
}

TEST(GlobalSettings, EmptyFoldersGetTheirDefaultsUnderTheDataRoot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // setDataRoot sets process state that the default folders are built from.
    setDataRoot(root);

    const GlobalSettings s = read("{}");
    EXPECT_EQ(s.unknownFolder, canonicalPath(root + "/unknown"));
    EXPECT_EQ(s.mediaFolder, canonicalPath(root + "/media"));
    EXPECT_EQ(s.onwebFolder, canonicalPath(root + "/onweb_media"));
    // proofFolder has no default and stays empty.
    EXPECT_EQ(s.proofFolder, "");

    // A non-empty folder is kept, while an empty one is treated as absent and gets its default.
    const GlobalSettings kept = read(R"({"mediaFolder": "/srv/clips", "onwebFolder": ""})");
    EXPECT_EQ(kept.mediaFolder, "/srv/clips");
    EXPECT_EQ(kept.onwebFolder, canonicalPath(root + "/onweb_media"));
}

TEST(GlobalSettings, AFolderThatCannotBeResolvedIsKeptAndTheRestIsStillRead)
{
    test::HubRecorder recorder("settings warnings", true);
    // A 300-character path component is longer than a file name may be, so resolving the path
    // fails.
    const std::string unresolvable = "/tmp/" + std::string(300, 'n') + "/proof";
    const GlobalSettings s = read(R"({"proofFolder": ")" + unresolvable +
                                  R"(", "mqServer": 1, "schedule": "weekend", "mutedErrors": [9]})");
    // The folder that fails to resolve is kept as written, and the keys after it are still read.
    EXPECT_EQ(s.proofFolder, unresolvable);
    EXPECT_EQ(s.mqServer, 1);
    EXPECT_EQ(s.schedule, "weekend");
    EXPECT_EQ(s.mutedErrors, (std::set<std::int32_t>{9}));
    EXPECT_FALSE(s.mediaFolder.empty());
    EXPECT_TRUE(sawLine(recorder, "\"proofFolder\": cannot be resolved, kept as written"));
}

TEST(GlobalSettings, AlertMembersAreNeverReadAndAlwaysWrittenEmpty)
{
    // The alert keys in the input are ignored. location, given alongside them, shows that the rest
    // of the group is still read.
    const GlobalSettings s =
        read(R"({"useEmailAlerts": true, "alertSenderEmail": "a@b", "alertPassword": "x", "location": "Dock"})");
    const std::string text = toText(s);
    EXPECT_NE(text.find("\"useEmailAlerts\":false,\"alertSenderEmail\":\"\",\"alertReceiverEmail\":\"\","
                        "\"alertPassword\":\"\"}"),
              std::string::npos)
        << text;
    EXPECT_EQ(s.location, "Dock");
}
