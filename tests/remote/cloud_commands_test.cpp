// Commands from the cloud through a real broker: a client's feed and object commands, the
// console's Lua batches, the controller's own commands and their errors, the update handed to a
// stub daemon (files from a Python HTTP server) and the upload request.

#include "remote/cloud_commands.h"

#include "engine/sources/input.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/gui_task_queue.h"
#include "foundation/global_settings.h"
#include "foundation/secret_redaction.h"
#include "foundation/settings_model.h"
#include "model/screen_operations.h"
#include "platform/shared_link.h"
#include "remote/cloud_link.h"
#include "remote/health_monitor.h"
#include "remote/hub_json.h"
#include "remote/object_storage.h"
#include "remote/socket_server.h"
#include "remote/stats_subscription.h"
#include "remote/telnet_server.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/settings_shunt.h"
#include "shell/window/inter_process.h"
#include "tests/support/cloud_monitor_hooks.h"
#include "tests/support/cloud_work_folder.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/input_settings_guard.h"
#include "tests/support/local_server.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tls_broker.h"
#include "tests/support/wait_for.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSettings>
#include <QTemporaryDir>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

using namespace tavrel;
using tavrel::test::TlsBroker;
using tavrel::test::waitFor;
namespace fs = std::filesystem;

namespace {

const std::string outTopic = "staging/controller/cmd%20wall/out";
const std::string inTopic = "staging/controller/cmd%20wall/in";
const std::string consoleTopic = "staging/console/cmd%20wall";

void writeFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool anyContains(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& text : texts)
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

// A connected link with its own working folder, broker and data root.
class CloudCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.ready()) << broker.error();
        ASSERT_TRUE(broker.start()) << broker.error();
        folder = std::make_unique<test::CloudWorkFolder>(broker);
        ASSERT_TRUE(folder->ready());
        test::setCloudSettings("cmd wall", 1, true);
        useCloudCommands(link);
        ASSERT_EQ(link.connect(), 0);
        watcher = broker.watch("staging/#");
        ASSERT_TRUE(watcher);
    }

    void TearDown() override
    {
        drainGuiTaskQueue();
        link.stop();
        folder.reset();
        test::setCloudSettings("cmd wall", 1, false);
        test::takeQueuedScripts();
    }

    // Flushes and waits for a line holding every part.
    bool seen(std::initializer_list<std::string> parts, double seconds = 30)
    {
        return waitFor(
            [&] {
                drainGuiTaskQueue();
                link.flushOutgoing();
                for (const std::string& line : watcher->lines()) {
                    bool all = true;
                    for (const std::string& part : parts)
                        all = all && line.find(part) != std::string::npos;
                    if (all)
                        return true;
                }
                return false;
            },
            seconds, 100);
    }

    // The texts queued for the script thread once there are at least `count` (or 30 s passed).
    static std::vector<std::string> awaitQueuedScripts(std::size_t count)
    {
        std::vector<std::string> queued;
        waitFor(
            [&] {
                for (const std::string& text : test::takeQueuedScripts())
                    queued.push_back(text);
                return queued.size() >= count;
            },
            30);
        return queued;
    }

    TlsBroker broker{"device"};
    std::unique_ptr<test::CloudWorkFolder> folder;
    test::TempDataRoot root;
    CloudLink link;
    std::unique_ptr<TlsBroker::Watcher> watcher;
};

} // namespace

TEST(CloudCommandTexts, JsonEscapeAndTheUpgradeCommand)
{
    EXPECT_EQ(jsonEscape(std::string("a\"b\\c\n\x01\x1f\xc3\xa9/", 11)), "a\\u0022b\\u005cc\\u000a\\u0001\\u001f\xc3\xa9/");
    EXPECT_EQ(upgradeCommand("C:\\a/cargo.7z", "/opt/t", "/d/backup/cargo.7z", 1, 6, 8),
              "{\n\"command\" : \"upgrade\",\n\"cargo\" : \"C:\\u005ca/cargo.7z\",\n\"dest\" : \"/opt/t\",\n"
              "\"backup\" : \"/d/backup/cargo.7z\",\n\"major\" : 1,\n\"minor\" : 6,\n\"revision\" : 8\n}");
    EXPECT_EQ(cargoPrefix(1, 6), "cargo.");
    EXPECT_EQ(cargoPrefix(1, 7), "cargo_full.");
    EXPECT_EQ(cargoPrefix(2, 0), "cargo_full.");
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x"})
        EXPECT_FALSE(safeCloudFileName(bad)) << bad;
    EXPECT_FALSE(safeCloudFileName(std::string("a\0b", 3)));
    EXPECT_TRUE(safeCloudFileName("clip..mp4"));
}

TEST_F(CloudCommands, EveryRejectedControllerCommandPublishesItsOneError)
{
    const struct {
        const char* payload;
        const char* message;
    } cases[] = {
        {"not json", "json parse error..."},
        {"[1]", "Error Parsing Request: expected object"},
        {R"({"x":1})", "Error Parsing Request: missing commmand field"},
        {R"({"command":""})", "Error Parsing Request: unknown commmand field"},
        {R"({"command":"StatFeed"})", "Error Parsing Request: unknown commmand field"},
        {R"({"command":5})", "Error Parsing Request: command field is not string"},
        {R"({"command":"accessResponse"})", "accessResponse missing accessKey"},
        {R"({"command":"accessResponse","accessKey":"k"})", "accessResponse accessKey has the wrong type"},
        {R"({"command":"accessResponse","accessKey":{"secretAccessKey":"s","sessionToken":"t"}})",
         "accessKey missing accessKeyId"},
        {R"({"command":"accessResponse","accessKey":{"accessKeyId":"i","sessionToken":"t"}})",
         "accessKey missing secretAccessKey"},
        {R"({"command":"accessResponse","accessKey":{"accessKeyId":"i","secretAccessKey":"s"}})",
         "accessKey missing sessionToken"},
        {R"({"command":"mediaFileChanged"})", "mediaFileChanged missing accessKey"},
        {R"({"command":"mediaFileChanged","accessKey":{}})", "mediaFileChanged missing action"},
        {R"({"command":"mediaFileChanged","accessKey":{},"action":"add"})", "mediaFileChanged missing bucket"},
        {R"({"command":"mediaFileChanged","accessKey":{},"action":"add","bucket":"b"})",
         "mediaFileChanged missing file"},
        {R"({"command":"mediaFileChanged","accessKey":{"accessKeyId":"i","secretAccessKey":"s","sessionToken":"t"},)"
         R"("action":"add","bucket":"b","file":{"prefix":"p"}})",
         "mediaFileChanged file missing name"},
        {R"({"command":"mediaFileChanged","accessKey":{"accessKeyId":"i","secretAccessKey":"s","sessionToken":"t"},)"
         R"("action":"add","bucket":"b","file":{"name":"n"}})",
         "mediaFileChanged file missing prefix"},
        {R"({"command":"mediaFileChanged","accessKey":{"accessKeyId":"i","secretAccessKey":"s","sessionToken":"t"},)"
         R"("action":"add","bucket":"b","file":{"name":"n","prefix":"p"}})",
         "mediaFileChanged file missing size"},
        {R"({"command":"mediaFileChanged","accessKey":{"accessKeyId":"i","secretAccessKey":"s","sessionToken":"t"},)"
         R"("action":"delete","bucket":"b","file":{"name":"..","prefix":"p"}})",
         "mediaFileChanged file name refused"},
        {R"({"command":"statFeed","screenId":"s","subscriptionKey":"k"})", "statFeed missing stat"},
        {R"({"command":"statFeed","screenId":"s","stat":"x","subscriptionKey":"+"})",
         "statFeed subscriptionKey refused"},
        {R"({"command":"eventFeed","subscriptionKey":"k"})", "eventFeed missing timeout"},
        {R"({"command":"eventFeed","timeout":30})", "eventFeed missing subscriptionKey"},
        {R"({"command":"eventFeed","timeout":"30","subscriptionKey":"k"})", "eventFeed timeout has the wrong type"},
        {R"({"command":"folderDetail"})", "folderDetail missing folder"},
        {R"({"command":"requestUpload","URL":"u","filename":"f"})", "requestUpload missing signedURL"},
        {R"({"command":"requestUpload","signedURL":"s","filename":"f"})", "requestUpload missing URL"},
        {R"({"command":"requestUpload","signedURL":"s","URL":"u"})", "requestUpload missing filename"},
        {R"({"command":"tavrelUpdate","runImmediately":true,"version":"1"})", "tavrelUpdate: files missing "},
        {R"({"command":"tavrelUpdate","files":{},"version":"1"})", "tavrelUpdate: runImmediately missing "},
        {R"({"command":"tavrelUpdate","files":{},"runImmediately":true})", "tavrelUpdate: version missing "},
        {R"({"command":"tavrelUpdate","files":{"cargo.7z":3},"runImmediately":1,"version":"1.6.1"})",
         "tavrelUpdate files has the wrong type"},
        {R"({"command":"eventReadProperty"})", "payload missing "},
        {R"({"command":"eventReadProperty","payload":{"object":"global"}})", "eventReadProperty missing property"},
        {R"({"command":"eventInvoke","payload":{"object":"global","function":"f","args":{}}})",
         "eventInvoke args is not array"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(link.handleControllerCommand(c.payload), -1) << c.payload;
    for (const char* quiet : {R"({"command":"hashDetail"})", R"({"command":"hashReceived","hash":"ab"})"})
        EXPECT_EQ(link.handleControllerCommand(quiet), 0);
    for (const auto& c : cases)
        EXPECT_TRUE(seen({outTopic + " {\"command\":\"error\"", std::string("\"message\":\"") + c.message + "\"}"}))
            << c.message;
    link.flushOutgoing();
    EXPECT_EQ(watcher->countContaining("\"command\":\"error\""), static_cast<int>(std::size(cases)));
    // A key that came with a later failure stays stored.
    EXPECT_EQ(link.accessCredentials().secretKey, "s");
}

TEST_F(CloudCommands, ClientFeedCommandsThroughTheBroker)
{
    test::ScreenListGuard screens;
    auto screen = std::make_shared<Screen>();
    screen->uid = "cmd-screen";
    auto section = std::make_shared<ScreenSection>(screen);
    auto tile = test::freshTile();
    tile->id = 1;
    section->tiles.push_back(tile);
    screen->sections.push_back(section);
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList.push_back(screen);
    }
    HealthMonitor monitor;
    monitor.setHooks(test::cloudMonitorHooks(link));
    CloudLink::Host host;
    host.healthMonitor = [&] { return &monitor; };
    link.setHost(host);

    // Both feeds of client abc, started on the controller's in topic.
    ASSERT_TRUE(broker.publish(inTopic, R"({"command":"statFeed","screenId":"cmd-screen","stat":"dropped",)"
                                        R"("subscriptionKey":"abc","timeout":300})"));
    ASSERT_TRUE(broker.publish(inTopic, R"({"command":"eventFeed","subscriptionKey":"abc","timeout":300})"));
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> guard(monitor.feedMutex);
            const auto it = monitor.feeds.find("abc");
            return link.clientFeedsActive() && it != monitor.feeds.end() && it->second->eventFeedOn;
        },
        30));
    ASSERT_TRUE(link.waitForWorkers(30000));
    std::shared_ptr<StatsSubscription> feed;
    MonitorTime seenBefore = 0;
    {
        std::lock_guard<std::mutex> guard(monitor.feedMutex);
        feed = monitor.feeds["abc"];
        seenBefore = feed->lastSeen;
    }
    const std::string clientOut = "staging/client/abc/out";
    ASSERT_TRUE(waitFor(
        [&] {
            broker.publish(clientOut, R"({"command":"ping"})");
            std::lock_guard<std::mutex> guard(monitor.feedMutex);
            return feed->lastSeen > seenBefore;
        },
        30, 500));

    ASSERT_TRUE(broker.publish(clientOut, R"({"command":"statChange","stat":"vsyncDrops"})"));
    EXPECT_TRUE(seen({"staging/client/abc/in {\"command\":\"statUpdate\"", "\"stat\":\"vsyncDrops\""}, 60));

    ASSERT_TRUE(broker.publish(clientOut, R"({"command":"eventReadProperty","payload":{"object":"nothing",)"
                                          R"("property":"p"}})"));
    ASSERT_TRUE(broker.publish(clientOut, R"({"command":"eventInvoke","payload":{"object":"global",)"
                                          R"("function":"version","args":[1,2,3,4],"return":"QString"}})"));
    ASSERT_TRUE(broker.publish(clientOut, R"({"command":"requestObject","payload":{"object":"status"}})"));
    ASSERT_TRUE(broker.publish(clientOut, R"({"command":5})"));
    ASSERT_TRUE(broker.publish(clientOut, R"({"command":"foo"})"));
    EXPECT_TRUE(seen({"staging/client/abc/in {\"command\":\"eventProperty\"", R"("object":"nothing")"}));
    EXPECT_TRUE(seen({"staging/client/abc/in {\"command\":\"eventInvokeResult\"", R"("function":"version")"}));
    EXPECT_TRUE(seen({"staging/client/abc/in {\"command\":\"requestReply\"", R"("object":"status")"}));
    EXPECT_TRUE(seen({outTopic, R"("message":"Json Parsing: command field is not string")"}));
    EXPECT_TRUE(seen({outTopic, R"("message":"payload missing ")"}));
    // Errors go to the controller's out topic only.
    EXPECT_EQ(watcher->countContaining("staging/client/abc/in {\"command\":\"error\""), 0);

    // One stop keeps the client; the second drops it.
    ASSERT_TRUE(broker.publish(clientOut, R"({"command":"stopStatFeed"})"));
    ASSERT_TRUE(waitFor([&] { return !feed->statFeedOn; }, 30));
    EXPECT_TRUE(link.clientFeedsActive());
    ASSERT_TRUE(broker.publish(clientOut, R"({"command":"stopEventFeed"})"));
    ASSERT_TRUE(waitFor([&] { return !link.clientFeedsActive(); }, 30));
    {
        std::lock_guard<std::mutex> guard(monitor.feedMutex);
        EXPECT_EQ(monitor.feeds.count("abc"), 0u);
    }
    monitor.stopThreads();
    link.setHost({});
}

TEST_F(CloudCommands, ConsoleBatchesQueueTheirLuaTexts)
{
    test::takeQueuedScripts();
    ASSERT_TRUE(broker.publish(consoleTopic, R"([{"remoteCommand":"?"},{"remoteCommand":"?x"}])"));
    const std::vector<std::string> queued = awaitQueuedScripts(2);
    EXPECT_EQ(queued, (std::vector<std::string>{"stats( )", "print(x)"}));

    const struct {
        const char* payload;
        int result;
        std::vector<std::string> queued;
    } cases[] = {
        {R"j([{"remoteCommand":"a()"},3,{"remoteCommand":"b()"}])j", -1, {"a()"}},
        {R"j({"remoteCommand":"a()"})j", -1, {}},
        {"[", -1, {}},
        // The controller's own log batch comes back on the console topic.
        {R"([{"command":"log","payload":{"message":"x","level":2}}])", 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(link.handleConsoleMessage(consoleTopic, c.payload, nullptr), c.result) << c.payload;
        EXPECT_EQ(test::takeQueuedScripts(), c.queued) << c.payload;
    }
}

TEST_F(CloudCommands, AClientFeedReachesNeitherCodeNorFilesNorTheCipher)
{
    std::vector<std::string> ran;
    GlobalShunt::instance().consoleLineHandler = [&](std::string line) { ran.push_back(std::move(line)); };
    auto record = makeStatsSubscription("abc");
    record->eventFeedOn = true;
    ASSERT_EQ(link.subscribeClient(record), 0);
    const std::string clientOut = "staging/client/abc/out";
    const struct {
        const char* command;
        const char* refusal;
    } cases[] = {
        {R"({"command":"eventInvoke","payload":{"object":"global","function":"lua","args":["x=1"]}})",
         "eventInvoke function refused"},
        {R"({"command":"eventSignal","payload":{"object":"global","function":"consoleLine","args":["x=1"]}})",
         "eventSignal function refused"},
        {R"({"command":"eventInvoke","payload":{"object":"global","function":"decrypt","args":["x"],)"
         R"("return":"QString"}})",
         "eventInvoke function refused"},
        {R"({"command":"eventInvoke","payload":{"object":"global","function":"readString","args":["/etc/hosts"],)"
         R"("return":"QString"}})",
         "eventInvoke function refused"},
        {R"({"command":"eventWriteProperty","payload":{"object":"settings","property":"saveFolder","value":"/"}})",
         "eventWriteProperty property refused"},
        {R"({"command":"eventWriteProperty","payload":{"object":"section:0","property":"mapFile",)"
         R"("value":"/etc/hosts"}})",
         "eventWriteProperty property refused"},
        {R"({"command":"eventSignal","payload":{"object":"global","function":"deleteLater","args":[]}})",
         "eventSignal function refused"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(broker.publish(clientOut, c.command));
        EXPECT_TRUE(seen({outTopic, std::string("\"message\":\"") + c.refusal + "\""})) << c.command;
    }
    // Its members that reach nothing of the kind still answer.
    ASSERT_TRUE(broker.publish(clientOut, R"({"command":"eventInvoke","payload":{"object":"global",)"
                                          R"("function":"version","args":[],"return":"QString"}})"));
    EXPECT_TRUE(seen({"staging/client/abc/in {\"command\":\"eventInvokeResult\"", R"("value":"Tavrel )"}));
    // The controller's own topic keeps them.
    ASSERT_TRUE(broker.publish(inTopic, R"({"command":"eventSignal","payload":{"object":"global",)"
                                        R"("function":"lua","args":["y=2"]}})"));
    EXPECT_TRUE(waitFor(
        [&] {
            drainGuiTaskQueue();
            return !ran.empty();
        },
        30));
    EXPECT_EQ(ran, std::vector<std::string>{"y=2"});
    EXPECT_EQ(watcher->countContaining("refused"), static_cast<int>(std::size(cases)));
    link.unsubscribeClient(record);
    GlobalShunt::instance().consoleLineHandler = nullptr;
}

namespace {

std::string settingsSnapshot()
{
    rapidjson::Document document;
    const GlobalSettings& settings = controllerSettings().global;
    return jsonToString(globalSettingsToJson(settings, document.GetAllocator(), GlobalJsonOmitPassword)) + "|" +
           settings.password;
}

// Whether a terminal reaches the port from another loopback address than 127.0.0.1: only a
// server listening on every address answers there.
bool answersBeyondLoopback(std::uint16_t port)
{
    test::TcpClient client;
    return client.connect(port, "127.0.0.2");
}

} // namespace

TEST_F(CloudCommands, AClientFeedChangesNothingThatDecidesWhoConnectsOrRunsCode)
{
    const std::uint16_t telnetPort = test::freeTcpPort();
    ASSERT_TRUE(startTelnetServer(telnetPort, ""));
    const std::uint16_t socketPort = test::freeTcpPort();
    ASSERT_TRUE(startSocketServer(socketPort, ""));
    std::size_t adapterSets = 0;
    {
        std::shared_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterSets = adapterRegistry().adapterSets.size();
    }
    const std::size_t screenSets = ScreenSetStack.size();
    const std::string before = settingsSnapshot();

    auto record = makeStatsSubscription("abc");
    record->eventFeedOn = true;
    ASSERT_EQ(link.subscribeClient(record), 0);
    const std::string clientOut = "staging/client/abc/out";
    const auto write = [](const char* object, const char* property, const char* value) {
        return std::string(R"({"command":"eventWriteProperty","payload":{"object":")") + object +
               R"(","property":")" + property + R"(","value":)" + value + "}}";
    };
    const auto call = [](const char* command, const char* object, const char* function, const char* args) {
        return std::string(R"({"command":")") + command + R"(","payload":{"object":")" + object +
               R"(","function":")" + function + R"(","args":)" + args + R"(,"return":"QString"}})";
    };
    const std::string refused[] = {
        // The password, then telnet: the servers would move to every address with it.
        write("settings", "key", R"("chosen")"),
        write("global_settings", "key", R"("chosen")"),
        write("settings", "useTelnet", "true"),
        write("settings", "useSocketServer", "true"),
        // The cloud: its switch, server and the ids that name its topics.
        write("settings", "useCloud", "false"),
        write("settings", "server", R"("mqtt.example")"),
        write("settings", "uid", R"("other")"),
        write("settings", "mqServer", R"({"type":"int","value":3})"),
        write("settings", "clientName", R"("other")"),
        write("settings", "organization", R"("other")"),
        // Ports, origins, the technician phrase and the cipher key are no members: still refused.
        write("settings", "telnetPort", R"({"type":"int","value":23})"),
        write("settings", "webSocketPort", R"({"type":"int","value":80})"),
        write("settings", "allowedOrigins", R"(["http://evil.example"])"),
        write("settings", "technicianPhrase", R"("x")"),
        write("settings", "settingsCipherKey", R"("x")"),
        write("global", "savingLocked", "true"),
        // The stacks, the wizards' lock, code and the cipher.
        call("eventInvoke", "global", "pushAdapters", "[]"),
        call("eventSignal", "global", "popAdapters", "[]"),
        call("eventInvoke", "global", "discardAdapters", "[]"),
        call("eventInvoke", "global", "pushScreens", "[]"),
        call("eventSignal", "global", "popScreens", "[]"),
        call("eventInvoke", "global", "discardScreens", "[]"),
        call("eventInvoke", "global", "clearScreens", "[]"),
        call("eventInvoke", "global", "lock", "[]"),
        call("eventInvoke", "global", "encrypt", R"(["x"])"),
        call("eventInvoke", "global", "decrypt", R"(["x"])"),
        call("eventInvoke", "global", "lua", R"j(["os.execute('true')"])j"),
        call("eventSignal", "schedule", "addEvent", "[]"),
        // A change signal would tell the pages and remote clients of a change that never was.
        call("eventSignal", "settings", "useTelnetChanged", "[true]"),
        call("eventSignal", "settings", "keyChanged", "[]"),
    };
    for (const std::string& command : refused)
        ASSERT_TRUE(broker.publish(clientOut, command));
    EXPECT_TRUE(waitFor(
        [&] {
            drainGuiTaskQueue();
            link.flushOutgoing();
            return watcher->countContaining("refused") >= static_cast<int>(std::size(refused));
        },
        30));
    // What the allow-list grants still arrives after them.
    const bool scheduled = controllerSettings().global.useSchedule;
    ASSERT_TRUE(broker.publish(clientOut, write("settings", "useSchedule", scheduled ? "false" : "true")));
    EXPECT_TRUE(waitFor(
        [&] {
            drainGuiTaskQueue();
            return controllerSettings().global.useSchedule != scheduled;
        },
        30));
    SettingsShunt::instance().setUseSchedule(scheduled);
    EXPECT_EQ(watcher->countContaining("refused"), static_cast<int>(std::size(refused)));

    EXPECT_EQ(settingsSnapshot(), before);
    EXPECT_FALSE(answersBeyondLoopback(telnetPort));
    EXPECT_FALSE(answersBeyondLoopback(socketPort));
    test::TcpClient local;
    EXPECT_TRUE(local.connect(telnetPort));
    EXPECT_TRUE(local.connect(socketPort));
    {
        std::shared_lock<std::shared_mutex> guard(adapterRegistry().lock);
        EXPECT_EQ(adapterRegistry().adapterSets.size(), adapterSets);
    }
    EXPECT_EQ(ScreenSetStack.size(), screenSets);
    link.unsubscribeClient(record);
}

TEST_F(CloudCommands, DeepJsonIsRefusedOnEveryTopic)
{
    // Two megabytes: more than a command line carries, so straight to the handlers.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    EXPECT_EQ(link.handleCommand("staging/client/abc/out", deep, makeStatsSubscription("abc")), -1);
    EXPECT_TRUE(seen({outTopic, R"("message":"Json Parsing")"}));
    EXPECT_EQ(link.handleConsoleMessage(inTopic, deep, nullptr), -1);
    EXPECT_TRUE(seen({outTopic, R"("message":"json parse error...")"}));
    EXPECT_EQ(link.handleConsoleMessage(consoleTopic, deep, nullptr), -1);
    EXPECT_TRUE(test::takeQueuedScripts().empty());
}

namespace {

std::string titleWrite(const std::string& title)
{
    return R"({"command":"eventWriteProperty","payload":{"object":"inputs","property":"windowTitle","value":")" +
           title + "\"}}";
}

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
std::uint64_t statusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stoull(line.substr(field.size()));
    return 0;
}

// A window input titled "Clock" and the client feed "abc", which may write its title.
struct TitleFeed {
    explicit TitleFeed(CloudLink& cloud) : link(cloud)
    {
        window->title = "Clock";
        controllerSettings().inputs = {window};
        record->eventFeedOn = true;
        subscribed = link.subscribeClient(record) == 0;
    }
    ~TitleFeed() { link.unsubscribeClient(record); }
    TitleFeed(const TitleFeed&) = delete;
    TitleFeed& operator=(const TitleFeed&) = delete;

    CloudLink& link;
    test::InputSettingsGuard savedInputs;
    std::shared_ptr<WindowInput> window = std::make_shared<WindowInput>();
    std::shared_ptr<StatsSubscription> record = makeStatsSubscription("abc");
    bool subscribed = false;
    const std::string topic = "staging/client/abc/out";
};

} // namespace

// A client feed may point the window input at a window by its title, but only by a title of a sane
// length: one over 4,096 bytes is refused with an error on the out topic and one log line.
TEST_F(CloudCommands, AClientsTextOverItsFieldsBoundIsRefusedWithAnError)
{
    TitleFeed feed(link);
    ASSERT_TRUE(feed.subscribed);
    const std::shared_ptr<WindowInput>& window = feed.window;
    const std::string& clientOut = feed.topic;

    test::HubRecorder recorder;
    ASSERT_TRUE(broker.publish(clientOut, titleWrite(std::string(4097, 'x'))));
    EXPECT_TRUE(seen({outTopic, R"("message":"eventWriteProperty value too long")"}));
    EXPECT_EQ(window->title, "Clock");
    int refusals = 0;
    for (const std::string& text : recorder.logTexts())
        refusals += text == "windowTitle refused: a text of 4097 bytes, more than the 4096 it may hold";
    EXPECT_EQ(refusals, 1);

    ASSERT_TRUE(broker.publish(clientOut, titleWrite(std::string(4096, 'y'))));
    EXPECT_TRUE(waitFor(
        [&] {
            drainGuiTaskQueue();
            return window->title == std::string(4096, 'y');
        },
        30));
}

// A message far over any the cloud sends (as the 200 MB window title a client once sent) is
// refused before it is copied or parsed: one log line names the topic and the size, nothing is
// written, and the message costs memory of the order of its own size (the MQTT library's own
// copies of it, three), not many times it. More within the minute are counted, not logged.
TEST_F(CloudCommands, AnOversizedMessageIsRefusedBeforeItIsParsed)
{
    TitleFeed feed(link);
    ASSERT_TRUE(feed.subscribed);
    const std::shared_ptr<WindowInput>& window = feed.window;
    const std::string& clientOut = feed.topic;
    const std::string file = folder->path() + "/oversized.json";
    writeFile(file, titleWrite(std::string(std::size_t{64} << 20, 'x')));
    const std::uint64_t bytes = fs::file_size(file);
    const std::string refusal = "Cloud message on " + clientOut + " refused: " + std::to_string(bytes) +
                                " bytes, more than the 1048576 a message may have";

    test::HubRecorder recorder;
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
    const std::uint64_t before = statusKiB("VmRSS:");
    ASSERT_TRUE(broker.publishFile(clientOut, file));
    EXPECT_TRUE(waitFor([&] { return anyContains(recorder.logTexts(), "Cloud message on "); }, 60));
    drainGuiTaskQueue();
    const std::uint64_t peak = statusKiB("VmHWM:");
    EXPECT_LT((peak - before) * 1024, 4 * bytes) << "peak " << peak << " KiB, " << before << " KiB before";
    EXPECT_EQ(window->title, "Clock");

    // In order on one topic: once the small write after it is applied, the second one was refused.
    ASSERT_TRUE(broker.publishFile(clientOut, file));
    ASSERT_TRUE(broker.publish(clientOut, titleWrite("Signage")));
    EXPECT_TRUE(waitFor(
        [&] {
            drainGuiTaskQueue();
            return window->title == "Signage";
        },
        60));
    int lines = 0;
    for (const std::string& text : recorder.logTexts())
        lines += text.find("Cloud message on ") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(anyContains(recorder.logTexts(), refusal)) << ::testing::PrintToString(recorder.logTexts());
}

TEST_F(CloudCommands, TheConsoleEchoHidesSecrets)
{
    test::HubRecorder hub;
    test::takeQueuedScripts();
    ASSERT_TRUE(broker.publish(consoleTopic, R"j([{"remoteCommand":"KEEN SET"},)j"
                                             R"j({"remoteCommand":"proof.credentials(\"id\", \"s3cret\")"},)j"
                                             R"j({"remoteCommand":"local c=proof.credentials c(\"id\",\"s4cret\")"}])j"));
    // All still run.
    EXPECT_EQ(awaitQueuedScripts(3).size(), 3u);
    int echoed = 0;
    for (const std::string& text : hub.logTexts()) {
        EXPECT_EQ(text.find("KEEN SET"), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(text.find("s4cret"), std::string::npos) << text;
        echoed += text == kHiddenConsoleLine;
    }
    EXPECT_EQ(echoed, 2) << ::testing::PrintToString(hub.logTexts());
}

TEST_F(CloudCommands, RequestObjectAnswersOnTheOutTopic)
{
    ASSERT_TRUE(broker.publish(inTopic, R"({"command":"requestObject","payload":{"object":"status"}})"));
    EXPECT_TRUE(seen({outTopic + " {\"command\":\"requestReply\"", R"("payload":{"object":"status","result":)"}));
    ASSERT_TRUE(broker.publish(inTopic, R"({"command":"requestObject","payload":{"setting":"status"}})"));
    EXPECT_TRUE(seen({outTopic, R"("message":"Error Parsing Request: no setting/object field found")"}));
}

TEST_F(CloudCommands, FolderDetailHandsTheFolderToTheHashPublisher)
{
    std::mutex mutex;
    std::vector<std::string> folders;
    CloudLink::Host host;
    host.folderHashes = [&](const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex);
        folders.push_back(name);
    };
    link.setHost(host);
    ASSERT_TRUE(broker.publish(inTopic, R"({"command":"folderDetail","folder":"/media/ads"})"));
    EXPECT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> guard(mutex);
            return !folders.empty();
        },
        30, 50));
    link.stop();
    link.setHost({});
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(folders, std::vector<std::string>{"/media/ads"});
}

TEST(CloudBrokerRules, AClientKeyPublishesOnlyOnItsOwnOutTopic)
{
    TlsBroker broker("device");
    ASSERT_TRUE(broker.ready()) << broker.error();
    ASSERT_TRUE(broker.addClient("abc", "topic write staging/client/abc/out\ntopic read staging/client/abc/in"));
    ASSERT_TRUE(broker.start()) << broker.error();
    test::CloudWorkFolder folder(broker);
    ASSERT_TRUE(folder.ready());
    test::setCloudSettings("cmd wall", 1, true);
    {
        CloudLink link;
        useCloudCommands(link);
        ASSERT_EQ(link.connect(), 0);
        std::atomic<int> arrived{0};
        auto record = makeStatsSubscription("abc");
        record->eventFeedOn = true;
        ASSERT_EQ(link.subscribeClient(record), 0);
        link.setCommandSink([&](const std::string&, const std::string&, const std::shared_ptr<void>&) {
            ++arrived;
            return 0;
        });
        test::takeQueuedScripts();
        // The client's own out topic reaches the controller; the console topic never does.
        ASSERT_TRUE(broker.publishAs("abc", consoleTopic, R"j([{"remoteCommand":"print(1)"}])j"));
        ASSERT_TRUE(waitFor(
            [&] {
                broker.publishAs("abc", "staging/client/abc/out", R"({"command":"ping"})");
                return arrived.load() > 0;
            },
            30, 300));
        ASSERT_TRUE(broker.publishAs("abc", inTopic, R"({"command":"accessResponse","accessKey":{"accessKeyId":"i",)"
                                                   R"("secretAccessKey":"s","sessionToken":"t"}})"));
        ASSERT_TRUE(broker.publish(consoleTopic, R"j([{"remoteCommand":"print(2)"}])j"));
        std::vector<std::string> queued;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const std::string& text : test::takeQueuedScripts())
                    queued.push_back(text);
                return !queued.empty();
            },
            30));
        EXPECT_EQ(queued, std::vector<std::string>{"print(2)"});
        EXPECT_FALSE(link.accessKeyHeld());
        link.stop();
    }
    test::setCloudSettings("cmd wall", 1, false);
}

TEST_F(CloudCommands, KeysAreStoredAndNeverLogged)
{
    cloudDebug = true;
    test::HubRecorder hub;
    ASSERT_TRUE(broker.publish(inTopic, R"({"command":"accessResponse","accessKey":{"accessKeyId":"KEYID",)"
                                        R"("secretAccessKey":"TOPSECRET","sessionToken":"TOKENTEXT"}})"));
    ASSERT_TRUE(waitFor([&] { return link.accessCredentials().secretKey == "TOPSECRET"; }, 30));
    EXPECT_TRUE(link.storageClient() != nullptr);
    ASSERT_EQ(link.handleControllerCommand(
                  R"({"command":"mediaFileChanged","accessKey":{"accessKeyId":"K2","secretAccessKey":"SECRET2",)"
                  R"("sessionToken":"T2"},"action":"rename","bucket":"b","file":{"name":"n","prefix":"p"}})"),
              0);
    EXPECT_EQ(link.accessCredentials().secretKey, "SECRET2");
    link.flushOutgoing();
    cloudDebug = false;
    for (const std::string& text : hub.logTexts())
        for (const char* secret : {"TOPSECRET", "TOKENTEXT", "SECRET2"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

// ---- the update and the upload ----

namespace {

std::string md5Of(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

} // namespace

class CloudUpdate : public CloudCommands {
protected:
    void SetUp() override
    {
        CloudCommands::SetUp();
        ASSERT_TRUE(files.isValid());
        served = files.filePath("served").toStdString();
        fs::create_directories(served);
        const int port = test::freeLoopbackPort();
        ASSERT_TRUE(http.start({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                "--directory", served},
                               files.filePath("http.out").toStdString(), port))
            << "the Python HTTP server did not start";
        block = platform::SharedStatusBlock::openOrCreate(blockName);
        daemon = std::make_unique<InterProcess>(segmentName, blockName);
        stub = platform::ScriptSegment::openExisting(segmentName);
        CloudLink::Host host;
        host.sendDaemonChecked = [this](const std::string& text) {
            return daemon->sendDaemon(text) == InterProcess::SendResult::Sent;
        };
        host.closeWindow = [this] { ++closes; };
        link.setHost(host);
        upgradePending = false;
    }
    void TearDown() override
    {
        link.setHost({});
        upgradePending = false;
        stub.reset();
        daemon.reset();
        block.reset();
        platform::ScriptSegment::remove(segmentName);
        platform::SharedStatusBlock::remove(blockName);
        CloudCommands::TearDown();
    }
    std::string url(const std::string& name) const
    {
        return "http://127.0.0.1:" + std::to_string(http.port()) + "/" + name;
    }
    std::vector<std::string> daemonTexts()
    {
        std::vector<std::string> texts;
        std::string text;
        while (stub->pop(platform::ScriptSegment::Queue::Daemon, text))
            texts.push_back(text);
        return texts;
    }
    void update(const std::string& files, const std::string& version)
    {
        ASSERT_EQ(link.handleControllerCommand(R"({"command":"tavrelUpdate","runImmediately":true,"files":)" + files +
                                               R"(,"version":")" + version + "\"}"),
                  0);
        ASSERT_TRUE(link.waitForWorkers(60000));
    }

    const std::string segmentName = "TavrelScriptCmdTest" + std::to_string(::getpid());
    const std::string blockName = "TavrelSharedCmdTest" + std::to_string(::getpid());
    QTemporaryDir files;
    std::string served;
    test::LocalServer http;
    std::unique_ptr<platform::SharedStatusBlock> block;
    std::unique_ptr<InterProcess> daemon;
    std::unique_ptr<platform::ScriptSegment> stub;
    std::atomic<int> closes{0};
};

TEST_F(CloudUpdate, TheCheckedCargoGoesToTheDaemonAndTheWindowCloses)
{
    const std::string cargo = "seven zip bytes";
    writeFile(served + "/c1.bin", cargo);
    writeFile(served + "/c1.md5", md5Of(cargo) + "  cargo.7z\n");
    block->setByte(platform::SharedStatusBlock::DaemonPresent, 1);
    test::HubRecorder hub;
    update(R"({"cargo.7z":")" + url("c1.bin") + R"(","cargo.7z.md5":")" + url("c1.md5") +
               R"(","cargo_full.7z":")" + url("none") + R"("})",
           "build-1.6.010");
    const std::string archive = root.path() + "/archive/";
    EXPECT_EQ(readFile(archive + "cargo.7z"), cargo);
    EXPECT_FALSE(fs::exists(archive + "cargo_full.7z"));
    // "dest": the folder the controller runs in.
    EXPECT_EQ(daemonTexts(), (std::vector<std::string>{upgradeCommand(archive + "cargo.7z", folder->path(),
                                                                      root.path() + "/backup/cargo.7z", 1, 6, 8)}));
    EXPECT_TRUE(upgradePending.load());
    EXPECT_EQ(closes.load(), 1);
    EXPECT_TRUE(anyContains(hub.logTexts(), "Downloading file cargo.7z.md5"));

    // Another version takes the full cargo, matched ignoring case.
    upgradePending = false;
    writeFile(served + "/full.bin", "full");
    writeFile(served + "/full.md5", md5Of("full"));
    update(R"({"Cargo_Full.7z":")" + url("full.bin") + R"(","cargo_full.7z.md5":")" + url("full.md5") + R"("})",
           "2.0.3");
    EXPECT_EQ(readFile(archive + "cargo_full.7z"), "full");
    const auto texts = daemonTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("\"cargo\" : \"" + jsonEscape(archive) + "cargo_full.7z\""), std::string::npos);
    EXPECT_NE(texts[0].find("\"revision\" : 3\n}"), std::string::npos);
    EXPECT_EQ(closes.load(), 2);
}

// Without its ".md5" the cargo goes on unchecked; its name is matched ignoring case and the
// daemon gets the name the command gives.
TEST_F(CloudUpdate, ACargoWithoutItsDigestGoesToTheDaemon)
{
    writeFile(served + "/full.bin", "full");
    block->setByte(platform::SharedStatusBlock::DaemonPresent, 1);
    test::HubRecorder hub;
    update(R"({"Cargo_Full.7z":")" + url("full.bin") + R"("})", "2.0.0");
    const std::string archive = root.path() + "/archive/";
    EXPECT_TRUE(anyContains(hub.logTexts(), "Downloading file Cargo_Full.7z"));
    EXPECT_EQ(readFile(archive + "cargo_full.7z"), "full");
    EXPECT_EQ(daemonTexts(), (std::vector<std::string>{upgradeCommand(archive + "cargo_full.7z", folder->path(),
                                                                      root.path() + "/backup/cargo_full.7z", 2, 0, 0)}));
    EXPECT_TRUE(upgradePending.load());
    EXPECT_EQ(closes.load(), 1);
}

TEST_F(CloudUpdate, NothingGoesToTheDaemonWhenACheckFails)
{
    writeFile(served + "/c.bin", "cargo");
    writeFile(served + "/c.md5", md5Of("cargo"));
    writeFile(served + "/bad.md5", md5Of("other"));
    const std::string good = R"({"cargo.7z":")" + url("c.bin") + R"(","cargo.7z.md5":")" + url("c.md5") + R"("})";
    const struct {
        std::string files;
        std::string version;
        bool daemon;
        std::string logged;
    } cases[] = {
        {good, "release", true, "Version number not found: release"},
        {good, "1.6", true, "Could not parse version number from version: 1.6"},
        {good, "2.0.0", true, "Cargo file was not found: cargo_full."},
        {"{}", "1.6.1", true, "Cargo file was not found: cargo."},
        {R"({"cargo.7z.md5":")" + url("c.md5") + R"("})", "1.6.1", true, "Cargo file was not found: cargo."},
        {R"({"cargo.7z":")" + url("c.bin") + R"(","cargo.7z.md5":")" + url("bad.md5") + R"("})", "1.6.1", true,
         "Update refused: the MD5 of cargo.7z does not match cargo.7z.md5"},
        {R"({"cargo.7z":")" + url("missing") + R"("})", "1.6.1", true, "File download failed (0) cargo.7z"},
        {R"({"cargo./x":")" + url("c.bin") + R"("})", "1.6.1", true, "Update file name refused: cargo./x"},
        {good, "1.6.1", false, "Update not handed over: the daemon is not running or its queue is full"},
    };
    for (const auto& c : cases) {
        block->setByte(platform::SharedStatusBlock::DaemonPresent, c.daemon ? 1 : 0);
        test::HubRecorder hub;
        update(c.files, c.version);
        EXPECT_TRUE(anyContains(hub.logTexts(), c.logged)) << c.logged;
        EXPECT_TRUE(daemonTexts().empty()) << c.logged;
        EXPECT_FALSE(upgradePending.load()) << c.logged;
    }
    EXPECT_EQ(closes.load(), 0);
}

TEST_F(CloudUpdate, NothingGoesToTheDaemonWhenTheWorkingFolderCannotBeRead)
{
    writeFile(served + "/c.bin", "cargo");
    writeFile(served + "/c.md5", md5Of("cargo"));
    block->setByte(platform::SharedStatusBlock::DaemonPresent, 1);
    const std::string gone = folder->path() + "/gone";
    fs::create_directories(gone);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    fs::remove(gone);
    test::HubRecorder hub;
    update(R"({"cargo.7z":")" + url("c.bin") + R"(","cargo.7z.md5":")" + url("c.md5") + R"("})", "1.6.1");
    ASSERT_EQ(::chdir(folder->path().c_str()), 0);
    EXPECT_TRUE(anyContains(hub.logTexts(), "Update refused: the working folder cannot be read"));
    EXPECT_TRUE(daemonTexts().empty());
    EXPECT_FALSE(upgradePending.load());
    EXPECT_EQ(closes.load(), 0);
}

TEST_F(CloudUpdate, AnUploadIsPutThenDescribed)
{
    test::LocalServer peer;
    const std::string log = files.filePath("put.log").toStdString();
    ASSERT_TRUE(peer.start({"python3", std::string(TAV_SOURCE_DIR) + "/tests/support/web_peer.py", "files", log},
                           files.filePath("peer.out").toStdString()));
    const std::string media = files.filePath("media").toStdString();
    writeFile(media + "/clip.mp4", "video bytes");
    {
        std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
        controllerSettings().global.mediaFolder = media;
    }
    const std::string signedUrl = "http://127.0.0.1:" + std::to_string(peer.port()) + "/up/clip.mp4?sig=1";
    ASSERT_EQ(link.handleControllerCommand(R"({"command":"requestUpload","signedURL":")" + signedUrl +
                                           R"(","URL":"https://cdn/clip.mp4","filename":"clip.mp4","hash":"h1"})"),
              0);
    ASSERT_EQ(link.handleControllerCommand(R"({"command":"requestUpload","signedURL":")" + signedUrl +
                                           R"(","URL":"u","filename":"none.mp4"})"),
              0);
    ASSERT_TRUE(link.waitForWorkers(60000));
    EXPECT_EQ(readFile(log + ".body"), "video bytes");
    EXPECT_TRUE(seen({outTopic + " {\"command\":\"hashDetail\"", R"("hash":"h1")", R"("filename":"clip.mp4")",
                      R"("URL":"https://cdn/clip.mp4")"}));
    EXPECT_TRUE(seen({outTopic, R"("message":"requestUpload filename not found")"}));
    {
        std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
        controllerSettings().global.mediaFolder.clear();
    }
}
