// The Lua modules `net` and `proof` in the real script engine, with the process's own cloud link
// and object-storage settings: the switches and counts without any server, the quiet period,
// transfers to the S3 emulator s3rver, and the storage keys kept out of every echo and log line.
#include "foundation/deferred_saves.h"
#include "foundation/settings_model.h"
#include "model/detached_workers.h"
#include "remote/cloud_link.h"
#include "remote/object_storage.h"
#include "remote/stats_subscription.h"
#include "foundation/secret_redaction.h"
#include "tests/support/local_server.h"
#include "tests/support/s3rver.h"
#include "tests/support/script_fixture.h"
#include "tests/support/sftp_server.h"
#include "tests/support/temp_data_root.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

using namespace tavrel;
using namespace tavrel::test;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so nested paths such as "logs/deeper/d.log" can be written.
// The stream is a temporary, so it closes at the end of the statement and the file is complete
// before any worker reads it.
void writeFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Takes the settings file mutex while it sets the organization and client id. The storage tests
// then expect these two values as the key prefix "org/wall 7/".
void setIdentity(const std::string& org, const std::string& id)
{
    std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
    controllerSettings().global.organization = org;
    controllerSettings().global.clientId = id;
}

// Takes the same mutex as setIdentity. The tests pass an empty QDateTime to mean "never set", and
// in that case net.mq.quiet() reads 0.
void setQuietUntil(const QDateTime& until)
{
    std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
    controllerSettings().gui.quietUntil = until;
}

class NetModule : public ScriptFixture {
protected:
    void TearDown() override
    {
        // Workers started by a test end before the next one changes what they read.
        waitFor([] { return runningDetachedWorkers() == 0; }, std::chrono::seconds(120));
        // The quiet period and the runtime save countdown are reset after the base teardown, so
        // the next test starts with quiet() at 0 and no save armed.
        ScriptFixture::TearDown();
        setQuietUntil({});
        runtimeSaveCountdown = 0;
    }

    bool logged(const std::string& text, LogLevel level)
    {
        // Polls rather than checks once, because a detached worker can log after runText has
        // returned. It returns false if no line with the text at that level shows up before
        // waitFor gives up.
        return waitFor([&] { return logCount(text, level) > 0; });
    }
    bool anyLogContains(const std::string& part) const
    {
        // A plain substring scan over every log text at any level, with no waiting. Negative
        // checks that depend on a worker's output therefore wait for the workers first.
        for (const auto& text : hub.logTexts())
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// The uptime too: before a connection it is 0, not the seconds since 1970.
TEST_F(NetModule, WithoutServersOrCloudEveryCountAndTheUptimeIsZeroAndNothingFails)
{
    EXPECT_EQ(eval("net.clientCount()"), "0");
    EXPECT_EQ(eval("net.telnetCount()"), "0");
    // Sending to an empty name and to an unknown client must pass quietly, with no warning that
    // carries the text.
    script.runText("net.sendClient('hello', '') net.sendClient('hello', 'nobody')");
    EXPECT_EQ(logCount("hello", LogLevel::Warning), 0u);
    EXPECT_EQ(eval("net.mq.connected()"), "false");
    EXPECT_EQ(eval("net.mq.reconnectCount()"), "0");
    // The process's link has never connected: no connection time to count from.
    if (!cloudLink().connected()) {
        EXPECT_EQ(eval("net.mq.uptime()"), "0");
    }
    // With no connection, the mute request does not hold: the getter reads false right after
    // mute(true).
    script.runText("net.mq.mute(true)");
    EXPECT_EQ(eval("net.mq.mute()"), "false");
    // The script environment must also expose the globals `event` and `co` as tables.
    EXPECT_EQ(eval("type(event) == 'table' and type(co) == 'table'"), "true");
}

TEST_F(NetModule, SwitchesReadBackWhatWasSet)
{
    for (const char* value : {"true", "false"}) {
        // Each round sets both switches to the same value, so a switch left true by the first
        // round must read false after the second. Debug is also mirrored into the atomic
        // cloudDebug.
        script.runText(std::string("net.mq.sendEvents(") + value + ") net.mq.debug(" + value + ")");
        EXPECT_EQ(eval("net.mq.sendEvents()"), value);
        EXPECT_EQ(eval("net.mq.debug()"), value);
        EXPECT_EQ(cloudDebug.load(), std::string(value) == "true");
    }
}

TEST_F(NetModule, DebugEventArrivesAsACloudCommandOnTheOutTopicWithAFreshSubscription)
{
    std::vector<std::string> seen;
    std::shared_ptr<StatsSubscription> subscription;
    // The sink captures locals by reference, so it is removed right after the single call. A later
    // call through the link then cannot reach this test's frame.
    cloudLink().setCommandSink([&](const std::string& topic, const std::string& payload, const std::shared_ptr<void>& context) {
        seen = {topic, payload};
        // The context arrives as shared_ptr<void>, and the cast assumes the object handed over for
        // a debug event is a StatsSubscription. The checks below then require a fresh one: empty
        // key, period 2, interval 10, timeout 300.
        subscription = std::static_pointer_cast<StatsSubscription>(context);
        return 0;
    });
    script.runText(R"(net.mq.debugEvent('{"command":"ping"}'))");
    cloudLink().setCommandSink({});
    // The payload must go out byte for byte on the link's own out topic.
    EXPECT_EQ(seen, (std::vector<std::string>{cloudLink().outTopic(), R"({"command":"ping"})"}));
    ASSERT_TRUE(subscription);
    EXPECT_EQ(subscription->key, "");
    EXPECT_EQ(subscription->period, 2);
    EXPECT_EQ(subscription->interval, 10);
    EXPECT_EQ(subscription->timeout, 300);
}

TEST_F(NetModule, QuietSetsTheEndOfTheQuietPeriodAndArmsTheRuntimeSave)
{
    setQuietUntil({});
    EXPECT_EQ(eval("net.mq.quiet()"), "0"); // never set
    runtimeSaveCountdown = 0;
    script.runText("net.mq.quiet(3600)");
    // The window of 3590 to 3600 seconds allows up to ten seconds between setting the period and
    // reading it back.
    const int left = std::stoi(eval("net.mq.quiet()"));
    EXPECT_GE(left, 3590);
    EXPECT_LE(left, 3600);
    // Starting from 0, setting a quiet period arms the runtime save with the full
    // kDeferredSaveTicks.
    EXPECT_EQ(runtimeSaveCountdown.load(), kDeferredSaveTicks);

    // A countdown already running is left alone.
    runtimeSaveCountdown = 5;
    script.runText("net.mq.quiet(0)");
    const int now = std::stoi(eval("net.mq.quiet()"));
    // quiet(0) puts the end at the present moment. The reading is 0, or -1 if a second boundary
    // passed in between, so the getter returns signed seconds that remain.
    EXPECT_TRUE(now == 0 || now == -1) << now;
    EXPECT_EQ(runtimeSaveCountdown.load(), 5);
    // A negative value puts the end in the past. A limit of -99 or less leaves one second of slack
    // for the read.
    script.runText("net.mq.quiet(-100)");
    EXPECT_LE(std::stoi(eval("net.mq.quiet()")), -99);
}

TEST_F(NetModule, AMissingFileIsReportedAndNothingIsUploaded)
{
    script.runText("net.mq.upload('/nonexistent/folder/x.txt')");
    EXPECT_TRUE(logged("File not found", LogLevel::Caution));
    // No "Uploading " line means no transfer was started for the missing path.
    EXPECT_FALSE(anyLogContains("Uploading "));
}

TEST_F(NetModule, AnUnknownTileGivesTheZeroAddressInBothForms)
{
    // For an unknown tile the string form must match mac() called with no arguments, and one
    // Caution line is logged.
    EXPECT_EQ(eval("tostring(net.requestMac(987654))"), eval("tostring(mac())"));
    EXPECT_EQ(logCount("no such tile", LogLevel::Caution), 1u);
    for (const char* flag : {"true", "false"}) {
        // With a second boolean argument, either true or false, the call returns no values at all
        // and logs at Plain level instead. That gives two Plain lines for the two calls.
        EXPECT_EQ(eval(std::string("select('#', net.requestMac(987654, ") + flag + "))"), "0");
    }
    EXPECT_EQ(logCount("no such tile", LogLevel::Plain), 2u);
}

TEST_F(NetModule, ProofQueriesOfAnUnknownHashFindNothing)
{
    // The temporary data root gives an empty proof database, so an unknown hash yields the empty
    // string.
    TempDataRoot root;
    EXPECT_EQ(eval("proof.filename('00ff')"), "");
}

TEST_F(NetModule, AnErrorInALineWithAKeyNamesTheLineWithoutTheSecret)
{
    // The key is passed in two ways: by direct call, and through a table lookup stored in a local.
    // Either way the error "stop" is still reported, but the console line carrying the secret is
    // shown as kHiddenConsoleLine.
    script.runText("proof.credentials('AKIA', 'hunter2') error('stop')");
    script.runText("local c = proof['credentials'] c('AKIA', 'hunter3') error('stop')");
    EXPECT_TRUE(anyLogContains("stop"));
    EXPECT_FALSE(anyLogContains("hunter2"));
    EXPECT_FALSE(anyLogContains("hunter3"));
    EXPECT_TRUE(anyLogContains(kHiddenConsoleLine));
}

TEST_F(NetModule, ProofUploadFileGoesBySftpToAHostWhoseKeyIsKnown)
{
    // The test is skipped, not failed, on machines without an ssh daemon.
    if (!SftpServer::available())
        GTEST_SKIP() << "no /usr/sbin/sshd (openssh-server)";
    SftpServer sftp;
    ASSERT_TRUE(sftp.start()) << sftp.output();
    writeFile(sftp.dir + "/day.proof", "proof lines");
    script.runText("proof.uploadFile('" + sftp.dir + "/day.proof', '" + sftp.url(sftp.dir + "/remote.proof") + "')");
    // The Progress line naming the local file is the only sign of success, so the test waits for
    // it before it reads the remote copy.
    ASSERT_TRUE(logged("file: " + sftp.dir + "/day.proof uploaded", LogLevel::Progress)) << sftp.output();
    EXPECT_EQ(readWholeFile(sftp.dir + "/remote.proof"), "proof lines");

    // A host whose key is not the one accepted earlier gets nothing.
    writeFile(sftp.dir + "/known_hosts", "");
    script.runText("proof.uploadFile('" + sftp.dir + "/day.proof', '" + sftp.url(sftp.dir + "/other.proof") + "')");
    // A refused upload leaves no line to wait for, so the test waits for every detached worker to
    // end before it checks that nothing arrived.
    ASSERT_TRUE(waitFor([] { return runningDetachedWorkers() == 0; }, std::chrono::seconds(120)));
    EXPECT_FALSE(fs::exists(sftp.dir + "/other.proof"));
}

// ---- transfers to s3rver ----

class NetStorage : public NetModule {
protected:
    // The three buckets are created once for the whole suite, on one shared s3rver.
    static void SetUpTestSuite() { s3.start({"tavrel-uploads", "tavrel-logfiles", "other"}); }
    static void TearDownTestSuite() { s3.stop(); }

    void SetUp() override
    {
        // The skip comes before the base SetUp and before any settings are written.
        if (!s3.running())
            GTEST_SKIP() << test::SuiteS3rver::missing;
        NetModule::SetUp();
        // The storage endpoint points at the emulator's local port, with path-style addressing.
        QSettings().setValue("storage/endpoint", QString("http://127.0.0.1:%1").arg(s3.server->port()));
        QSettings().setValue("storage/addressing", "path");
        setIdentity("org", "wall 7");
        // Credentials are set through the script, the same way a user script would set them.
        script.runText("proof.credentials('S3RVER', 'S3RVER')");
    }
    void TearDown() override
    {
        NetModule::TearDown();
        QSettings().remove("storage");
    }

    // Lists through a new client that uses the emulator credentials, and sorts the keys so that
    // listing order does not matter. The error is not checked, so a failed listing shows up as
    // missing keys.
    static std::vector<std::string> keys(const std::string& bucket, const std::string& prefix)
    {
        std::vector<StorageObject> objects;
        StorageError error;
        StorageClient({"S3RVER", "S3RVER", ""}).listAll(bucket, prefix, objects, error);
        std::vector<std::string> names;
        for (const auto& o : objects)
            names.push_back(o.key);
        std::sort(names.begin(), names.end());
        return names;
    }
    bool workersDone() { return waitFor([] { return runningDetachedWorkers() == 0; }, std::chrono::seconds(120)); }

    // static inline gives one emulator instance that the static suite setup and teardown share.
    // The data root, by contrast, is made fresh for each test.
    static inline test::SuiteS3rver s3;
    TempDataRoot root;
};

TEST_F(NetStorage, FolderUploadsPutEachFileUnderItsKey)
{
    // Only a.log and b.log should go up from logs. c.txt, the hidden file and the subfolder file
    // are written so that their absence from the bucket can be checked.
    writeFile(root.file("logs/a.log"), "first");
    writeFile(root.file("logs/b.log"), "second");
    writeFile(root.file("logs/c.txt"), "not a log");
    writeFile(root.file("logs/.hidden.log"), "hidden");
    writeFile(root.file("logs/deeper/d.log"), "below");
    writeFile(root.file("proof/day.proof"), "proof");
    writeFile(root.file("settings_v5.json"), "{}");
    fs::create_directories(root.file("stats")); // empty: a worker that uploads nothing
    script.runText("net.mq.uploadLogs() net.mq.uploadStats() net.mq.uploadProof() net.mq.uploadSettings()");
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(keys("tavrel-logfiles", "org/wall 7/"),
              (std::vector<std::string>{"org/wall 7/logs/a.log", "org/wall 7/logs/b.log", "org/wall 7/proof/day.proof"}));
    // Settings go to the uploads bucket under "settings/", while logs and proof go to the logfiles
    // bucket.
    EXPECT_EQ(keys("tavrel-uploads", "org/wall 7/settings/"),
              (std::vector<std::string>{"org/wall 7/settings/settings_v5.json"}));

    // One file from anywhere: its bare name after the prefix.
    writeFile(root.file("deep/er/x.txt"), "x");
    script.runText("net.mq.upload('" + root.file("deep/er/x.txt") + "')");
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(keys("tavrel-uploads", "org/wall 7/x"), (std::vector<std::string>{"org/wall 7/x.txt"}));
}

TEST_F(NetStorage, ProofTransfersListAndADownloadThatFailsLeavesTheFileAlone)
{
    writeFile(root.file("up.bin"), "payload");
    // The first upload relies on the credentials set in SetUp, the second passes them explicitly.
    // Both must reach the bucket "other".
    script.runText("proof.uploadFileS3('" + root.file("up.bin") + "', 'pre/one.bin', 'other')"
                   " proof.uploadFileS3('" + root.file("up.bin") + "', 'else/two.bin', 'other', 'S3RVER', 'S3RVER')");
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(keys("other", ""), (std::vector<std::string>{"else/two.bin", "pre/one.bin"}));

    // The log is cleared so that the counts below include only listing output.
    hub.clear();
    // "other/pre" is read as the bucket "other" plus the prefix "pre", so only pre/one.bin is
    // listed.
    script.runText("proof.listS3('other/pre')");
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(logCount("* pre/one.bin", LogLevel::Plain), 1u);
    EXPECT_EQ(logCount("* else/two.bin", LogLevel::Plain), 0u);
    script.runText("proof.listS3('other', 'S3RVER', 'S3RVER')");
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(logCount("* else/two.bin", LogLevel::Plain), 1u);

    script.runText("proof.downloadFileS3('" + root.file("down.bin") + "', 'pre/one.bin', 'other')");
    writeFile(root.file("kept.bin"), "old");
    // The key does not exist, so the download fails and kept.bin must keep its old bytes.
    script.runText("proof.downloadFileS3('" + root.file("kept.bin") + "', 'pre/missing.bin', 'other', 'S3RVER', 'S3RVER')");
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(readWholeFile(root.file("down.bin")), "payload");
    EXPECT_EQ(readWholeFile(root.file("kept.bin")), "old");
    // The credential text appears in no log line, whether it came from SetUp or from explicit
    // arguments.
    EXPECT_FALSE(anyLogContains("S3RVER"));
}

} // namespace
