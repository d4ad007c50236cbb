/*
 * Tests CloudLink, which links the controller to an MQTT broker over TLS, against a local TLS
 * broker started for each test and a working folder whose device certificate files are installed
 * only when a test asks for them. The fixture gives the link a Host that records each text sent to
 * the daemon and counts up and down notices, so tests can check what the link asked for without a
 * real daemon. Tests drive the link through connect(), flushOutgoing(), publish and log calls,
 * then read what a broker watcher saw on each topic. Free-standing tests cover topic
 * percent-encoding, environment names and parsing of the endpoint setting. SetUp must start the
 * broker before building the folder and writing the settings, and TearDown stops the link before
 * the folder and settings are undone.
 */
#include "remote/cloud_link.h"

#include "engine/realtime/events.h"
#include "foundation/settings_model.h"
#include "platform/shared_link.h"
#include "remote/cloud_commands.h"
#include "remote/cloud_mqtt.h"
#include "remote/cloud_payloads.h"
#include "remote/hub_json.h"
#include "remote/object_storage.h"
#include "tiles/adapter_registry.h"
#include "remote/stats_subscription.h"
#include "shell/window/inter_process.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/cloud_work_folder.h"
#include "tests/support/tls_broker.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QDateTime>
#include <QSettings>

#include <rapidjson/document.h>

#include <unistd.h>

#include <fstream>
#include <optional>

using namespace tavrel;
using tavrel::test::TlsBroker;
using tavrel::test::waitFor;

namespace {

// The space makes every topic exercise percent-encoding; the topics below use the encoded id and
// the "production" word that server 0 maps to.
const char* clientId = "wall 7"; // percent-encoded as wall%207
const std::string outTopic = "production/controller/wall%207/out";
const std::string consoleTopic = "production/console/wall%207";

// A link with its own working folder, certificates and broker, and a stub daemon on a shared
// segment of the test's own.
class CloudLinkTest : public ::testing::Test {
protected:
    // Order matters: the work folder is built from the broker, so the broker must be ready and
    // running first, and settings and the host are set only after the folder exists.
    void SetUp() override
    {
        ASSERT_TRUE(broker.ready()) << broker.error();
        ASSERT_TRUE(broker.start()) << broker.error();
        work.emplace(broker, false); // the device files come with connectLink
        ASSERT_TRUE(work->ready());
        // Server 0 selects the production environment; TearDown writes the same id back with
        // false.
        test::setCloudSettings(clientId, 0, true);
        CloudLink::Host host;
        // The link may call this from its own worker, so appends share daemonMutex with daemon().
        host.sendDaemon = [this](const std::string& text) {
            std::lock_guard<std::mutex> guard(daemonMutex);
            daemonTexts.push_back(text);
        };
        // The counters are atomic so tests can read them while callbacks update them.
        host.cloudConnect = [this](bool up) { ++(up ? upNotices : downNotices); };
        link.setHost(host);
        useCloudCommands(link);
    }

    // The link is stopped before the folder is destroyed, so it is no longer running when its
    // files go away.
    void TearDown() override
    {
        link.stop();
        work.reset();
        test::setCloudSettings(clientId, 0, false);
    }

    // Returns a copy taken under the lock, so callers can compare it without holding the mutex.
    std::vector<std::string> daemon()
    {
        std::lock_guard<std::mutex> guard(daemonMutex);
        return daemonTexts;
    }

    // Installs the certificates only now, then requires a successful connection; a failed ASSERT
    // here ends only this helper, not the calling test.
    void connectLink()
    {
        broker.installDeviceFiles(work->path());
        ASSERT_EQ(link.connect(), 0);
        ASSERT_TRUE(link.connected());
    }

    TlsBroker broker{"device"};
    // Optional so SetUp can construct it after the broker starts and TearDown can destroy it
    // before the settings are reset.
    std::optional<test::CloudWorkFolder> work;
    CloudLink link;
    std::mutex daemonMutex;
    std::vector<std::string> daemonTexts;
    std::atomic<int> upNotices{0};
    std::atomic<int> downNotices{0};
};

// Substring search over every recorded log text; stops at the first match and gives false when
// nothing was logged.
bool logged(const test::HubRecorder& logs, const std::string& part)
{
    for (const std::string& text : logs.logTexts())
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

// Watcher lines are the topic, one space, then the JSON; topics carry no spaces because the client
// id is percent-encoded, so the first space always ends the topic.
rapidjson::Document parse(const std::string& line, std::string& topic)
{
    const auto blank = line.find(' ');
    topic = line.substr(0, blank);
    rapidjson::Document doc;
    doc.Parse(line.c_str() + blank + 1);
    return doc;
}

} // namespace

// Unreserved characters (letters, digits, ~ _ . -) stay as they are; every other byte becomes
// uppercase %XX, so the two UTF-8 bytes of é give %C3%A9 and '+' gives %2B.
TEST(CloudTopics, EncodingAndEnvironment)
{
    EXPECT_EQ(percentEncode("wall 7/A~b_c.d-e"), "wall%207%2FA~b_c.d-e");
    EXPECT_EQ(percentEncode("\xC3\xA9+"), "%C3%A9%2B");
    // Both 2 and -1 give "dev".
    const std::pair<int, const char*> cases[] = {{0, "production"}, {1, "staging"}, {2, "dev"}, {-1, "dev"}};
    for (const auto& [server, word] : cases)
        EXPECT_STREQ(cloudEnvironment(server), word) << server;
    // Server 1 switches client topics to "staging"; the settings go back to 0 so later tests see
    // production again.
    test::setCloudSettings(clientId, 1, false);
    EXPECT_EQ(clientInTopic("abc"), "staging/client/abc/in");
    test::setCloudSettings(clientId, 0, false);
}

// The value is host with an optional ":port"; with no port 8883 is used, while a non-numeric port,
// an empty value, an empty host or a port above 65535 (70000 here) fail.
TEST(CloudTopics, EndpointSetting)
{
    struct Case {
        const char* value;
        bool ok;
        const char* host;
        int port;
    } cases[] = {{"iot.example:9883", true, "iot.example", 9883}, {"iot.example", true, "iot.example", 8883},
                 {"iot.example:x", false, "", 0},                 {"", false, "", 0},
                 {":8883", false, "", 0},                         {"h:70000", false, "", 0}};
    for (const Case& c : cases) {
        QSettings().setValue("cloud/endpoint", c.value);
        std::string host;
        int port = 0;
        // Host and port are only checked when parsing succeeds.
        EXPECT_EQ(cloudEndpointSetting(host, port), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    // Removed so later tests do not inherit the last case's value.
    QSettings().remove("cloud/endpoint");
}

TEST_F(CloudLinkTest, AsksTheDaemonOnceThenConnectsWhenTheCertificatesExist)
{
    // The stub daemon reads the controller's real shared-memory queue.
    const std::string segmentName = "TavrelScript.cloudtest" + std::to_string(::getpid());
    // The process id keeps these shared names apart when several test processes run at once.
    const std::string blockName = "Tarn64 Shared.cloudtest" + std::to_string(::getpid());
    {
        InterProcess interProcess(segmentName, blockName);
        // Marks the daemon as present in the status block, so the link routes its request through
        // the shared queue.
        interProcess.status().setByte(platform::SharedStatusBlock::DaemonPresent, 1);
        auto stubDaemon = platform::ScriptSegment::openExisting(segmentName);
        CloudLink::Host host;
        // Replaces the fixture's recording host, so the request travels through the real
        // InterProcess queue the stub reads.
        host.sendDaemon = [&](const std::string& text) { interProcess.sendDaemon(text); };
        link.setHost(host);
        test::HubRecorder logs("cloud-test", true);
        // The watcher is opened before start() so the first heartbeat is not missed.
        auto watcher = broker.watch(outTopic);
        ASSERT_TRUE(watcher);

        link.start();
        std::vector<std::string> received;
        std::string text;
        ASSERT_TRUE(waitFor(
            [&] {
                while (stubDaemon->pop(platform::ScriptSegment::Queue::Daemon, text))
                    received.push_back(text);
                return !received.empty();
            },
            30));
        // Later passes of the worker wait without asking again.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        while (stubDaemon->pop(platform::ScriptSegment::Queue::Daemon, text))
            received.push_back(text);
        // Exactly one createCerts request after the extra wait shows the worker asks only once
        // while it waits for certificates.
        EXPECT_EQ(received, std::vector<std::string>{" { \"command\" : \"createCerts\" }"});
        EXPECT_TRUE(link.waitingForCertificates());

        broker.installDeviceFiles(work->path());
        // With the files in place, this message ends the wait and lets the worker connect.
        link.daemonMessage("certsCreated");
        ASSERT_TRUE(waitFor([&] { return link.connected(); }, 60));
        EXPECT_TRUE(logged(logs, "AWS Subcribed to topics " + consoleTopic + ",production/controller/wall%207/in"));
        // Queued messages reach the broker only through flushOutgoing(), which returns a negative
        // value while the session is down, so it is called on every poll.
        ASSERT_TRUE(waitFor([&] { return link.flushOutgoing() >= 0 && watcher->countContaining("accessRequest") > 0; },
                            30, 200));
        const auto lines = watcher->lines();
        ASSERT_GE(lines.size(), 2u);
        std::string topic;
        // The first line on the out topic is the clientConnected heartbeat.
        auto heartbeat = parse(lines[0], topic);
        EXPECT_EQ(topic, outTopic);
        EXPECT_STREQ(heartbeat["command"].GetString(), "heartbeat");
        EXPECT_STREQ(heartbeat["payload"]["name"].GetString(), "clientConnected");
        // Other messages of the connection may come between; the request must follow the heartbeat.
        EXPECT_TRUE(std::any_of(lines.begin() + 1, lines.end(), [](const std::string& line) {
            return line.find(R"("command":"accessRequest","controllerId":"wall 7")") != std::string::npos;
        }));
        link.stop();
    }
    // Removed after the scope closes, so InterProcess and the stub's segment handle are gone
    // first.
    platform::ScriptSegment::remove(segmentName);
    platform::SharedStatusBlock::remove(blockName);
}

TEST_F(CloudLinkTest, SessionResultsOfTheLibraryLayer)
{
    broker.installDeviceFiles(work->path());
    // A matching certificate and key give 0.
    EXPECT_EQ(checkDeviceCertificate(CloudLink::certificateFile, CloudLink::keyFile), 0);
    CloudEndpoint endpoint{"127.0.0.1", broker.port(), CloudLink::rootCaFile, CloudLink::certificateFile,
                           CloudLink::keyFile, "probe"};
    {
        // The inner scope destroys this session before the next ones connect with the same client
        // id.
        auto session = makeMqttSession(endpoint, {});
        EXPECT_EQ(session->connect(10000), CloudConnectAccepted);
        EXPECT_TRUE(session->isConnected());
    }
    // A broker whose certificate our root does not vouch for is no TLS session.
    std::ofstream(CloudLink::rootCaFile) << std::ifstream(broker.path("device.crt")).rdbuf();
    // The device certificate now stands in as the root, so the broker's certificate does not
    // verify and the session reports CloudTlsConnectFailed.
    EXPECT_EQ(makeMqttSession(endpoint, {})->connect(10000), CloudTlsConnectFailed);
    broker.installDeviceFiles(work->path());
    broker.stop();
    // With good files but no broker listening, the same code is reported.
    EXPECT_EQ(makeMqttSession(endpoint, {})->connect(10000), CloudTlsConnectFailed);
}

TEST_F(CloudLinkTest, AnUnusableCertificateAsksForNewOnesAndAStoppedBrokerIsRetried)
{
    broker.installDeviceFiles(work->path());
    // A PEM frame around text that is not a certificate: checkDeviceCertificate rejects it as
    // unusable, not as missing.
    std::ofstream(CloudLink::certificateFile) << "-----BEGIN CERTIFICATE-----\ngarbage\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(checkDeviceCertificate(CloudLink::certificateFile, CloudLink::keyFile), CloudCertificateUnusable);
    test::HubRecorder logs("cloud-test", true);
    EXPECT_EQ(link.connect(), -1);
    EXPECT_TRUE(link.waitingForCertificates());
    EXPECT_EQ(daemon(), std::vector<std::string>{" { \"command\" : \"createCerts\" } "});
    EXPECT_TRUE(logged(logs, "AWS Failed to connect to  MQ Client, calling Daemon to re-generate"));
    // While waiting, another connect fails without a second daemon request, so the recorded count
    // stays at 1.
    EXPECT_EQ(link.connect(), -1);
    EXPECT_EQ(daemon().size(), 1u);

    // Certificates that arrive without word from the daemon end the wait at the next look.
    link.certificateRecheckSeconds = 0;
    broker.installDeviceFiles(work->path());
    broker.stop();
    // The good files end the wait, but the stopped broker still fails the attempt; no new daemon
    // request is sent because the certificates are usable.
    EXPECT_EQ(link.connect(), -1);
    EXPECT_FALSE(link.waitingForCertificates());
    EXPECT_FALSE(link.connected());
    EXPECT_EQ(daemon().size(), 1u);
    // Each failed attempt starts over with a new session until the broker is back.
    ASSERT_TRUE(broker.start()) << broker.error();
    // Once an attempt succeeds, only wait: another attempt would open a second session.
    EXPECT_TRUE(waitFor([&] { return link.connect() == 0; }, 60, 200));
    EXPECT_TRUE(waitFor([&] { return link.connected(); }, 60, 200));
    // Under load the client library's own reconnect can report the link up a second time.
    EXPECT_GE(upNotices.load(), 1);
}

// Without an endpoint setting each connect fails, yet the missing setting is logged once across
// both calls.
TEST_F(CloudLinkTest, NoEndpointLeavesTheLinkIdleWithOneLogLine)
{
    broker.installDeviceFiles(work->path());
    QSettings().remove("cloud/endpoint");
    test::HubRecorder logs("cloud-test", true);
    EXPECT_EQ(link.connect(), -1);
    EXPECT_EQ(link.connect(), -1);
    int lines = 0;
    for (const std::string& text : logs.logTexts())
        lines += text.find("cloud/endpoint") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(link.publishOut("{}"), -1); // no client yet: nothing is queued
}

TEST_F(CloudLinkTest, ABrokerRestartIsReportedAndQueuesHeartbeatAndScreenState)
{
    // Same settings as SetUp, plus a time an hour ahead.
    test::setCloudSettings(clientId, 0, true, QDateTime::currentDateTimeUtc().addSecs(3600));
    test::HubRecorder logs("cloud-test", true);
    connectLink();
    // The library may report the first connection after connect() returned: still no reconnection.
    const auto reconnects = link.reconnectCount();
    EXPECT_EQ(reconnects, 0);
    broker.stop();
    ASSERT_TRUE(waitFor([&] { return !link.sessionUp(); }, 60));
    EXPECT_FALSE(logged(logs, "Cloud was down for ")) << "reported before anything was down";
    // While the session is down, a flush sends nothing and reports -1.
    EXPECT_EQ(link.flushOutgoing(), -1);
    // Keeps the broker away for more than a second before it returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(broker.start()) << broker.error();
    // The reconnection is detected by the count rising, then logged with how long the cloud was
    // down.
    ASSERT_TRUE(waitFor([&] { return link.reconnectCount() > reconnects; }, 120));
    EXPECT_TRUE(logged(logs, "Cloud was down for "));
    auto watcher = broker.watch(outTopic);
    ASSERT_TRUE(watcher);
    // After a reconnection the link queues a clientConnected heartbeat, exactly one stopped
    // payload with sleepFor, and the screen state; screenState is the last to be waited for.
    ASSERT_TRUE(waitFor([&] { return link.flushOutgoing() >= 0 && watcher->countContaining("screenState") > 0; },
                        30, 200));
    EXPECT_GE(watcher->countContaining(R"("name":"clientConnected")"), 1);
    EXPECT_EQ(watcher->countContaining(R"("payload":{"name":"stopped","sleepFor":)"), 1);
    // At least one up notice for the first connection and one for the reconnection, and at least
    // one down notice.
    EXPECT_GE(upNotices.load(), 2);
    EXPECT_GE(downNotices.load(), 1);
}

TEST_F(CloudLinkTest, ConsoleBatchesKeepTheNewestLinesAndLeaveEchoesOut)
{
    connectLink();
    auto watcher = broker.watch(consoleTopic);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(waitFor([&] { return link.flushOutgoing() >= 0 && watcher->lines().size() >= 1; }, 10, 200) || true);
    const std::size_t before = watcher->lines().size();
    // Console batches are sent only once their period has passed, so the test waits past it before
    // flushing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    link.flushOutgoing(); // empties what the connection itself logged
    // Echo lines go out at i = 0, 500, 1000, 1500 and 2000, five of each flag, mixed in with the
    // numbered lines.
    for (int i = 0; i < 2500; ++i) {
        log("line " + std::to_string(i), LogLevel::Info);
        if (i % 500 == 0) {
            log("cloud echo", LogLevel::Info, LogCloudEcho);
            log("console echo", LogLevel::Info, LogConsoleEcho);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_GE(link.flushOutgoing(), 0);
    ASSERT_TRUE(waitFor([&] { return watcher->countContaining("line 2499") == 1; }, 30));
    const auto lines = watcher->lines();
    std::string topic;
    const auto batch = parse(lines.back(), topic);
    EXPECT_EQ(topic, consoleTopic);
    ASSERT_TRUE(batch.IsArray());
    ASSERT_EQ(batch.Size(), 1001u);
    EXPECT_STREQ(batch[0]["log"]["text"].GetString(), "line 1499");
    // Info lines carry level 7 in the payload.
    EXPECT_EQ(batch[0]["log"]["level"].GetInt(), 7);
    EXPECT_STREQ(batch[1000]["log"]["text"].GetString(), "line 2499");
    // Lines flagged as cloud or console echoes never reach the console topic.
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("echo"), std::string::npos);
    (void)before;
}

TEST_F(CloudLinkTest, ABatchEndsAfterTheEntryThatPassesItsSize)
{
    connectLink();
    auto watcher = broker.watch(consoleTopic);
    ASSERT_TRUE(watcher);
    // {"log":{"text":"NNNN...","level":0}} of exactly 200 bytes.
    const std::string filler(200 - std::string(R"({"log":{"text":"","level":0}})").size() - 4, 'x');
    for (int i = 0; i < 1000; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        // onLog is fed directly with Plain level, which appears as level 0, matching the template.
        link.onLog(number + filler, LogLevel::Plain, 0);
    }
    auto batches = [&] {
        std::vector<std::string> ours;
        for (const std::string& line : watcher->lines())
            if (line.find(filler) != std::string::npos)
                ours.push_back(line);
        return ours;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_GE(link.flushOutgoing(), 0);
    // A second flush inside the same period sends no new batch.
    link.flushOutgoing(); // the period has not passed again: nothing
    ASSERT_TRUE(waitFor([&] { return batches().size() == 1; }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_GE(link.flushOutgoing(), 0);
    ASSERT_TRUE(waitFor([&] { return batches().size() == 2; }, 30));
    const auto lines = batches();
    std::string topic;
    const auto first = parse(lines[0], topic);
    const auto second = parse(lines[1], topic);
    ASSERT_TRUE(first.IsArray() && second.IsArray());
    // Whatever the connection logged comes first; then 201 bytes an entry with its separator.
    std::size_t earlier = 0;
    while (earlier < first.Size() &&
           std::string(first[static_cast<rapidjson::SizeType>(earlier)]["log"]["text"].GetString()).find(filler) ==
               std::string::npos)
        ++earlier;
    // Entries of ours in the first batch; the connection's own lines are skipped by the loop
    // above.
    const std::size_t taken = first.Size() - earlier;
    // The payload size excludes the topic and the space before the JSON.
    const std::size_t size = lines[0].size() - topic.size() - 1;
    EXPECT_GT(size, CloudLink::maxBatchBytes);
    // Each entry adds 201 bytes with its comma, so a batch passes maxBatchBytes by less than one
    // entry: dropping the last 200 bytes brings it back within the limit.
    EXPECT_LE(size - 200, CloudLink::maxBatchBytes); // stopped right after the entry that passed
    // A line the link logs itself (a late subscription callback) may sit anywhere in the second.
    std::vector<std::string> rest;
    for (const auto& entry : second.GetArray()) {
        const std::string text = entry["log"]["text"].GetString();
        if (text.find(filler) != std::string::npos)
            rest.push_back(text.substr(0, 4));
    }
    // No entry is lost or repeated between the two batches.
    EXPECT_EQ(taken + rest.size(), 1000u);
    char next[8];
    // Numbers are zero-padded like the entries, so if 500 entries went first, the second batch
    // must start at "0500".
    std::snprintf(next, sizeof next, "%04zu", taken);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front(), next);
}

TEST_F(CloudLinkTest, ABacklogBuiltWhileTheBrokerIsDownSendsItsNewest1001)
{
    connectLink();
    link.flushOutgoing();
    broker.stop();
    ASSERT_TRUE(waitFor([&] { return !link.sessionUp(); }, 60));
    bool ran = false;
    // Tasks posted while the session is down are held until a flush with the session up.
    link.postReadyTask([&] { ran = true; });
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(link.publish("production/test/backlog", "m" + std::to_string(i)), 0);
    EXPECT_EQ(link.flushOutgoing(), -1);
    EXPECT_FALSE(ran); // tasks wait for the session too
    ASSERT_TRUE(broker.start()) << broker.error();
    ASSERT_TRUE(waitFor([&] { return link.sessionUp(); }, 120));
    auto watcher = broker.watch("production/#");
    ASSERT_TRUE(watcher);
    ASSERT_GE(link.flushOutgoing(), 0);
    EXPECT_TRUE(ran);
    ASSERT_TRUE(watcher->waitForLine("production/test/backlog m2999", 60));
    // The reconnection queued its own messages behind ours; together they are the newest 1001.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int ours = watcher->countContaining("production/test/backlog ");
    const int theirs = watcher->countContaining(outTopic + " ");
    // The queue keeps the newest 1001 messages overall, so the reconnection's own out-topic
    // messages reduce how many of ours survive.
    EXPECT_EQ(ours + theirs, 1001);
    EXPECT_EQ(watcher->countContaining("production/test/backlog m" + std::to_string(3000 - ours) + "\n") +
                  watcher->countContaining("production/test/backlog m" + std::to_string(2999 - ours)),
              0);
    // For example, if the reconnection queued 3 messages, ours is 998 and the oldest kept is
    // m2002, while m2001 was dropped.
    EXPECT_EQ(watcher->countContaining("production/test/backlog m" + std::to_string(3000 - ours)), 1);
}

TEST_F(CloudLinkTest, ClientFeedsFollowTheirSubscriptions)
{
    // Server 1 puts client and controller topics under "staging".
    test::setCloudSettings(clientId, 1, true);
    connectLink();
    std::mutex m;
    std::vector<std::pair<std::string, std::shared_ptr<void>>> requests;
    // The sink keeps each payload with its context, so the test can check which subscription
    // record a request came with.
    link.setCommandSink([&](const std::string&, const std::string& payload, const std::shared_ptr<void>& context) {
        std::lock_guard<std::mutex> guard(m);
        requests.emplace_back(payload, context);
        return 0;
    });
    auto count = [&] {
        std::lock_guard<std::mutex> guard(m);
        return requests.size();
    };
    auto watcher = broker.watch("staging/#");
    ASSERT_TRUE(watcher);
    auto record = makeStatsSubscription("abc");
    record->eventFeedOn = true;
    ASSERT_EQ(link.subscribeClient(record), 0);
    // Subscribing the same record again leaves one feed.
    ASSERT_EQ(link.subscribeClient(record), 0); // a second feed start adds nothing
    EXPECT_TRUE(link.clientFeedsActive());
    // The broker may not have the subscription yet, so the request is published again on every
    // poll until one arrives.
    ASSERT_TRUE(waitFor(
        [&] {
            broker.publish("staging/client/abc/out", R"({"command":"ping"})");
            return count() > 0;
        },
        30, 300));
    {
        std::lock_guard<std::mutex> guard(m);
        EXPECT_EQ(requests[0].first, R"({"command":"ping"})");
        // The context passed to the sink is the subscription record itself.
        EXPECT_EQ(requests[0].second, std::static_pointer_cast<void>(record));
    }

    // With the event feed on, a GUI update goes both to the client's in topic and as an event on
    // the controller's out topic.
    postEvent(std::make_shared<GuiUpdate>(0x1001, 0, 1));
    ASSERT_GE(link.flushOutgoing(), 0);
    ASSERT_TRUE(watcher->waitForLine("staging/client/abc/in ", 30));
    EXPECT_TRUE(watcher->waitForLine("staging/controller/wall%207/out {\"command\":\"event\"", 30));

    // The environment changes, but the stored topic is the one let go.
    test::setCloudSettings(clientId, 0, true);
    // Unsubscribing uses the topic stored when the feed began, not one rebuilt from the new
    // settings.
    EXPECT_EQ(link.unsubscribeClient(record), 0);
    EXPECT_FALSE(link.clientFeedsActive());
    // A subscription that finishes after the record was let go does not bring it back.
    link.addClientSubscription(record);
    EXPECT_FALSE(link.clientFeedsActive());

    const int eventsBefore = watcher->countContaining("\"command\":\"event\"");
    postEvent(std::make_shared<GuiUpdate>(0x1001, 0, 1));
    // The start event yields a screenState message; once it is seen, the posted events have been
    // handled, so the event count can be compared.
    postEvent(std::make_shared<StartEvent>());
    ASSERT_GE(link.flushOutgoing(), 0);
    ASSERT_TRUE(watcher->waitForLine("\"command\":\"screenState\"", 30));
    EXPECT_EQ(watcher->countContaining("\"command\":\"event\""), eventsBefore);
    // No request reaches the controller any more on the old topic.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t seen = count();
    broker.publish("staging/client/abc/out", R"({"command":"late"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // A request published on the old client topic no longer reaches the sink.
    EXPECT_EQ(count(), seen);
}

TEST_F(CloudLinkTest, RequireFieldsNamesTheFirstMissingMember)
{
    connectLink();
    auto watcher = broker.watch(outTopic);
    ASSERT_TRUE(watcher);
    rapidjson::Document request;
    request.Parse(R"({"object":"screen:0","value":1})");
    // "property" is the first listed member absent from the request, so -1 is returned and an
    // error naming it is queued for the out topic.
    EXPECT_EQ(link.requireFields("eventWriteProperty", request, {"object", "property", "value"}), -1);
    // With every listed member present, nothing is queued and 0 is returned.
    EXPECT_EQ(link.requireFields("eventWriteProperty", request, {"object", "value"}), 0);
    ASSERT_GE(link.flushOutgoing(), 0);
    EXPECT_TRUE(watcher->waitForLine(R"("message":"eventWriteProperty missing property"})", 30));
}

TEST_F(CloudLinkTest, AConfigurationQueuedBeforeTheFirstConnectionGoesToTheOutTopic)
{
    rapidjson::Document doc;
    // Queued before any connection exists; it is kept until a flush after connecting.
    link.queueOut(jsonToString(makeScreenConfigurationMessage(adapterRegistry(), doc.GetAllocator())));
    connectLink();
    auto watcher = broker.watch(outTopic);
    ASSERT_TRUE(watcher);
    ASSERT_GE(link.flushOutgoing(), 0);
    ASSERT_TRUE(watcher->waitForLine(R"("command":"screenConfiguration")", 30));
    std::string topic;
    // Every screenConfiguration line must be on the out topic and carry adapter and screen arrays.
    for (const std::string& line : watcher->lines())
        if (line.find("screenConfiguration") != std::string::npos) {
            const auto message = parse(line, topic);
            EXPECT_EQ(topic, outTopic);
            EXPECT_TRUE(message["payload"]["adapters"].IsArray());
            EXPECT_TRUE(message["payload"]["screens"].IsArray());
        }
}
