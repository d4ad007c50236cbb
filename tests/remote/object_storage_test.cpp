// Object storage against real servers on 127.0.0.1: a stand-in that checks every request's
// signature (tests/support/sigv4_stub.py), and the S3 emulator s3rver for listings, transfers and
// the media and firmware mirrors.
#include "remote/object_storage.h"

#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "remote/cloud_link.h"
#include "remote/cloud_payloads.h"
#include "remote/web_transfers.h"
#include "foundation/program_options.h"
#include "tests/support/hostile_files.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/local_server.h"
#include "tests/support/s3rver.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;
namespace fs = std::filesystem;

namespace {

// Key id, secret and an empty session token, as accepted by the emulator.
const StorageCredentials emulatorKey{"S3RVER", "S3RVER", ""};
// The adhoc prefix built from the organization and client id that setIdentity writes: "org" and
// "wall 7".
const std::string adhoc = "org/controllers/wall 7/adhoc";

// Creates missing parent folders. The ofstream truncates, so an existing file is replaced.
void writeFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Lowercase hex digest, the form compared against playlistHash() and the hub log text.
std::string md5(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

int countOf(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// Writes into the "storage" settings group that each fixture's TearDown removes. Path addressing
// puts the bucket in the URL path, as the AddressingStyles test shows.
void pointStorageAt(int port)
{
    QSettings().setValue("storage/endpoint", QString("http://127.0.0.1:%1").arg(port));
    QSettings().setValue("storage/addressing", "path");
}

// Held under fileMutex while writing. The tests below use mqServer to pick the environment, with 1
// for the staging bucket and 2 for the dev bucket.
void setIdentity(int mqServer, const std::string& onweb)
{
    std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
    controllerSettings().global.clientId = "wall 7";
    controllerSettings().global.organization = "org";
    controllerSettings().global.mqServer = mqServer;
    controllerSettings().global.onwebFolder = onweb;
}

} // namespace

// ---- signatures ----

class SignedRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        log = folder.filePath("requests.log").toStdString();
        // The script gets the key id, secret and log path. Its own output goes to stub.out and is
        // printed if start fails.
        ASSERT_TRUE(stub.start({"python3", std::string(TAV_SOURCE_DIR) + "/tests/support/sigv4_stub.py", "KEYID",
                                "s3cr3t/Key+", log},
                               folder.filePath("stub.out").toStdString()))
            << stub.output();
        pointStorageAt(stub.port());
    }
    void TearDown() override { QSettings().remove("storage"); }

    // The script's log of every request, read after the calls are made.
    std::string requests() const { return readWholeFile(log); }

    QTemporaryDir folder;
    std::string log;
    LocalServer stub;
};

TEST_F(SignedRequests, ListPutAndGetCarryAValidSignatureForTheRegion)
{
    const StorageClient client({"KEYID", "s3cr3t/Key+", "session token 1"});
    StoragePage page;
    StorageError error;
    // Two query parameters: the signature needs them in canonical order.
    EXPECT_TRUE(client.listPage("bucket", "a b/c", "a b/c/x", page, error)) << error.name << " " << error.message;
    const std::string local = folder.filePath("up.bin").toStdString();
    writeFile(local, std::string(100000, 'x'));
    // A key with a space and a plus, 100000 bytes long.
    EXPECT_TRUE(client.putFromFile(local, "bucket", "dir/na me+.bin", error)) << error.name << " " << error.message;
    const std::string back = folder.filePath("back.bin").toStdString();
    EXPECT_TRUE(client.getToFile("bucket", "dir/na me+.bin", back, error)) << error.name << " " << error.message;
    EXPECT_EQ(readWholeFile(back), std::string(100000, 'x'));

    const std::string text = requests();
    // No "fault" entry means the script accepted every signature. The session token must arrive as
    // given, and the region used for signing is eu-west-1.
    EXPECT_EQ(text.find(R"("fault": ")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("token": "session token 1")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("region": ["eu-west-1"])"), std::string::npos) << text;
}

TEST_F(SignedRequests, AWrongSecretIsRefusedWithTheServiceErrorCode)
{
    const StorageClient client({"KEYID", "other", ""});
    StoragePage page;
    StorageError error;
    EXPECT_FALSE(client.listPage("bucket", "", "", page, error));
    // The error name and message are the service's own, taken from its response.
    EXPECT_EQ(error.name, "SignatureDoesNotMatch");
    EXPECT_EQ(error.message, "signature mismatch");
}

TEST_F(SignedRequests, TheVerboseTraceShowsNoSecret)
{
    const std::string traceFile = folder.filePath("trace.txt").toStdString();
    // Flushed before fd 2 is redirected, so output buffered earlier does not land in the trace
    // file, and again before the restore.
    std::fflush(stderr);
    // Saves the real stderr so it can be put back once both calls have run.
    const int saved = ::dup(2);
    const int trace = ::open(traceFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(trace, 0);
    ::dup2(trace, 2);
    // Verbose tracing is on only for the two calls below.
    programOptions().verbose = true;
    const StorageClient client({"KEYID", "s3cr3t/Key+", "session-token-9"});
    StoragePage page;
    StorageError error;
    const bool listed = client.listPage("bucket", "", "", page, error);
    // A signed URL's signature sits in its query.
    const std::string local = folder.filePath("up.bin").toStdString();
    writeFile(local, "x");
    // The upload's result is ignored, because only its trace is checked.
    httpUploadFile(local, "http://127.0.0.1:" + std::to_string(stub.port()) + "/b/k?X-Amz-Signature=feedface99");
    programOptions().verbose = false;
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(trace);
    EXPECT_TRUE(listed) << error.name << " " << error.message;

    const std::string text = readWholeFile(traceFile);
    EXPECT_NE(text.find("GET /bucket HTTP/1.1"), std::string::npos) << text;
    // The Authorization header is traced but masked.
    EXPECT_NE(text.find("Authorization: [hidden]"), std::string::npos) << text;
    // None of the token, the query signature or the secret appears anywhere in the trace.
    for (const char* secret : {"session-token-9", "Signature=", "feedface99", "s3cr3t"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
}

TEST(ObjectUrls, AddressingStyles)
{
    // With no endpoint given, the URL is virtual-hosted: the bucket goes in the host name with
    // region eu-west-1, a space becomes %20, and an empty key with a query gives "/?prefix=org".
    const StorageClient virtualHost({}, StorageEndpoint{});
    EXPECT_EQ(virtualHost.objectUrl("tavrel-media", "org/a b.mp4"),
              "https://tavrel-media.s3.eu-west-1.amazonaws.com/org/a%20b.mp4");
    EXPECT_EQ(virtualHost.objectUrl("tavrel-media", "", "prefix=org"),
              "https://tavrel-media.s3.eu-west-1.amazonaws.com/?prefix=org");
    // With path addressing, the bucket is the first path segment, and an empty key puts '?'
    // straight after the bucket.
    const StorageClient path({}, StorageEndpoint{"http://127.0.0.1:9000", true});
    EXPECT_EQ(path.objectUrl("b", "k/x"), "http://127.0.0.1:9000/b/k/x");
    EXPECT_EQ(path.objectUrl("b", "", "prefix=k"), "http://127.0.0.1:9000/b?prefix=k");
}

TEST(StorageNames, FileNamesThatCannotBecomeLocalFiles)
{
    const struct {
        const char* key;
        const char* name;
        bool unsafe;
    } cases[] = {{"a/b/c.mp4", "c.mp4", false}, {"a/b/", "", true}, {"a/..", "..", true},
                 {"a/.", ".", true},            {"top.json", "top.json", false}};
    for (const auto& c : cases) {
        // The name is the text after the last '/', so "a/b/" gives an empty name, and an empty
        // name, "." or ".." is unsafe.
        EXPECT_EQ(storageFileName(c.key), c.name) << c.key;
        EXPECT_EQ(unsafeStorageFileName(storageFileName(c.key)), c.unsafe) << c.key;
    }
}

// ---- the emulator ----

class Emulator : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One emulator serves every test in the suite, with the three media buckets and the
        // firmware bucket.
        s3.start({"tavrel-media", "tavrel-media-staging", "tavrel-media-dev", "tavrel-firmware"});
    }
    static void TearDownTestSuite() { s3.stop(); }

    void SetUp() override
    {
        // Each test is skipped when the emulator could not start.
        if (!s3.running())
            GTEST_SKIP() << test::SuiteS3rver::missing;
        pointStorageAt(s3.server->port());
        ASSERT_TRUE(local.isValid());
        onweb = local.filePath("onweb").toStdString();
        // Environment 1, so these tests sync from the staging bucket.
        setIdentity(1, onweb);
        // Cleared so the playlist each test uploads counts as a change.
        setPlaylistHash({});
    }
    void TearDown() override
    {
        QSettings().remove("storage");
        // Drains queued GUI tasks so none of them runs during the next test.
        drainGuiTaskQueue();
    }

    static void put(const std::string& bucket, const std::string& key, const std::string& bytes)
    {
        static std::atomic<int> n{0};
        // The atomic counter gives each upload its own file, so the four writer threads in the
        // paging test never share one.
        const std::string file = s3.data->filePath(QString("upload-%1").arg(n++)).toStdString();
        writeFile(file, bytes);
        StorageError error;
        ASSERT_TRUE(StorageClient(emulatorKey).putFromFile(file, bucket, key, error))
            << key << ": " << error.name << " " << error.message;
        fs::remove(file);
    }

    static inline test::SuiteS3rver s3;
    QTemporaryDir local;
    std::string onweb;
};

// Staging objects are mirrored flat into onweb, so deeper/b.jpg lands as b.jpg. A file whose size
// differs is replaced, and one of equal size is kept. A local file that is not listed is deleted,
// and so is an empty folder, while a folder with content stays. The production bucket is not read.
TEST_F(Emulator, MediaSyncMirrorsTheAdhocPrefixAndReloadsAChangedPlaylist)
{
    const std::string playlist =
        R"({"transitionTime":1.5,"dwellTime":17,"transitionType":"wipe","media":[{"file":"a.mp4"}]})";
    put("tavrel-media-staging", adhoc + "/a.mp4", "new video");
    put("tavrel-media-staging", adhoc + "/deeper/b.jpg", "picture");
    put("tavrel-media-staging", adhoc + "/same.bin", "12345");
    put("tavrel-media-staging", adhoc + "/adhoc.json", playlist);
    put("tavrel-media", adhoc + "/production-only.mp4", "elsewhere");
    writeFile(onweb + "/a.mp4", "old");
    writeFile(onweb + "/same.bin", "abcde"); // same size: kept although different
    writeFile(onweb + "/stale.txt", "gone");
    writeFile(onweb + "/full/x.txt", "kept");
    fs::create_directories(onweb + "/empty");

    HubRecorder hub;
    CloudLink link;
    // Without a key the request is parked, so the wait returns true while stale.txt is still
    // present.
    link.requestMediaSync(); // no key: parked until one arrives
    EXPECT_TRUE(link.waitForStorage(1000));
    EXPECT_TRUE(fs::exists(onweb + "/stale.txt"));
    // Giving a key and refreshing the client lets the parked sync run.
    link.setAccessCredentials("S3RVER", "S3RVER", "");
    link.refreshStorageClient();
    ASSERT_TRUE(link.waitForStorage(60000));

    EXPECT_EQ(readWholeFile(onweb + "/a.mp4"), "new video");
    EXPECT_EQ(readWholeFile(onweb + "/b.jpg"), "picture");
    EXPECT_EQ(readWholeFile(onweb + "/same.bin"), "abcde");
    EXPECT_FALSE(fs::exists(onweb + "/stale.txt"));
    EXPECT_FALSE(fs::exists(onweb + "/empty"));
    EXPECT_TRUE(fs::exists(onweb + "/full/x.txt"));
    EXPECT_FALSE(fs::exists(onweb + "/production-only.mp4"));

    // The log names the new playlist's digest exactly once.
    EXPECT_EQ(countOf(hub.logTexts(), "Media playlist change detected: " + md5(playlist)), 1);
    EXPECT_EQ(countOf(hub.logTexts(), "Media playlist changed"), 1);
    EXPECT_EQ(playlistHash(), md5(playlist));
    // The playlist's values reach the settings through the GUI queue, so it is drained before they
    // are checked.
    drainGuiTaskQueue();
    EXPECT_FLOAT_EQ(controllerSettings().media.onMediaTransitionTime, 1.5f);
    EXPECT_FLOAT_EQ(controllerSettings().media.onMediaDwell, 17.0f);
    EXPECT_EQ(controllerSettings().media.onMediaTransitionType, "wipe");
    // The media array is stored as compact JSON text.
    EXPECT_EQ(controllerSettings().media.onMediaPlaylist, R"([{"file":"a.mp4"}])");

    // The same playlist again: its ETag equals the hash, nothing is fetched.
    hub.clear();
    link.requestMediaSync();
    ASSERT_TRUE(link.waitForStorage(60000));
    EXPECT_EQ(countOf(hub.logTexts(), "Media playlist changed"), 0);
}

// An S3 listing page holds at most 1000 keys, so f1000 comes on page two. If deletion ran after
// page one, the local f1000 would be removed as unlisted.
TEST_F(Emulator, MediaSyncFollowsTheListingPastOnePageBeforeItRemovesAnything)
{
    setIdentity(2, onweb); // tavrel-media-dev
    const std::string prefix = "org/controllers/wall 7/adhoc/";
    // 1001 keys: "f0000" .. "f1000"; the last one lies on the second page.
    std::vector<std::thread> writers;
    // Thread t uploads i = t, t+4, t+8, and so on, so the four threads cover 0 to 1000 between
    // them.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = t; i <= 1000; i += 4) {
                char name[16];
                std::snprintf(name, sizeof name, "f%04d", i);
                put("tavrel-media-dev", prefix + name, "x");
            }
        });
    for (auto& w : writers)
        w.join();
    for (int i = 0; i <= 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        writeFile(onweb + "/" + name, "x");
    }
    writeFile(onweb + "/unlisted", "y");

    CloudLink link;
    link.setAccessCredentials("S3RVER", "S3RVER", "");
    link.refreshStorageClient();
    link.syncMedia();
    ASSERT_TRUE(link.waitForStorage(60000));
    EXPECT_TRUE(fs::exists(onweb + "/f1000"));
    EXPECT_TRUE(fs::exists(onweb + "/f0000"));
    EXPECT_FALSE(fs::exists(onweb + "/unlisted"));

    // The script listing keeps its one page.
    HubRecorder hub;
    cloudLink().setAccessCredentials("S3RVER", "S3RVER", "");
    cloudLink().refreshStorageClient();
    // Given a bucket only, the script listing prints one page: 1000 lines starting with "* ".
    s3ListObjects("tavrel-media-dev");
    const auto texts = hub.logTexts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("* ", 0) == 0; }),
              1000);
}

// An unknown key id makes the listing fail, so the local file stays and exactly one error line is
// logged.
TEST_F(Emulator, AFailedListingRemovesNothing)
{
    writeFile(onweb + "/kept.mp4", "x");
    HubRecorder hub;
    CloudLink link;
    link.setAccessCredentials("unknown key", "S3RVER", "");
    link.refreshStorageClient();
    link.syncMedia();
    EXPECT_TRUE(fs::exists(onweb + "/kept.mp4"));
    const auto texts = hub.logTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("ListObjects error: InvalidAccessKeyId ", 0), 0u) << texts[0];
}

TEST_F(Emulator, FirmwareSyncFillsTheImageFolders)
{
    TempDataRoot root;
    // Objects under firmware/ go to the iap folder by file name and factory/ to the factory
    // folder, while other prefixes are skipped.
    put("tavrel-firmware", "firmware/v2/tile.hex", "firmware image");
    put("tavrel-firmware", "factory/boot.bin", "factory image");
    put("tavrel-firmware", "other/skip.bin", "not an image");
    HubRecorder hub;
    CloudLink link;
    // Before any key is set, syncFirmware does nothing and logs nothing.
    link.syncFirmware(); // before the first key: nothing, not even a log line
    EXPECT_TRUE(hub.logTexts().empty());
    link.setAccessCredentials("S3RVER", "S3RVER", "");
    link.refreshStorageClient();
    link.queueFirmwareSync();
    ASSERT_TRUE(link.waitForStorage(60000));
    EXPECT_EQ(readWholeFile(root.file("iap/tile.hex")), "firmware image");
    EXPECT_EQ(readWholeFile(root.file("factory/boot.bin")), "factory image");
    EXPECT_FALSE(fs::exists(root.file("iap/skip.bin")));
    EXPECT_EQ(countOf(hub.logTexts(), "Downloading tile.hex"), 1);
}

TEST_F(Emulator, ScriptListingSplitsBucketAndPrefixAtTheFirstSlash)
{
    // Keys chosen so that the prefix "a/b" matches both a/b/c and a/b1, while "a/b/" matches only
    // a/b/c.
    put("tavrel-media", "a/b1", "1");
    put("tavrel-media", "a/b/c", "2");
    put("tavrel-media", "a/c", "3");
    HubRecorder hub;
    cloudLink().setAccessCredentials("S3RVER", "S3RVER", "");
    cloudLink().refreshStorageClient();
    const struct {
        const char* argument;
        std::vector<std::string> lines;
    } cases[] = {
        {"tavrel-media/a/b", {"* a/b/c", "* a/b1"}},
        {"tavrel-media/a/b/", {"* a/b/c"}},
    };
    for (const auto& c : cases) {
        hub.clear();
        s3ListObjects(c.argument);
        EXPECT_EQ(hub.logTexts(), c.lines) << c.argument;
    }
}

TEST_F(Emulator, DirectTransfersWithTheGivenKey)
{
    HubRecorder hub;
    const std::string file = local.filePath("clip.mp4").toStdString();
    writeFile(file, "clip bytes");
    EXPECT_TRUE(s3PutObjectWithKey(file, "up/clip.mp4", "tavrel-media", "S3RVER", "S3RVER"));
    const std::string back = local.filePath("back.mp4").toStdString();
    writeFile(back, "previous");
    // A missing object leaves the local file as it was.
    EXPECT_FALSE(s3GetObjectWithKey(back, "up/none.mp4", "tavrel-media", "S3RVER", "S3RVER"));
    EXPECT_EQ(readWholeFile(back), "previous");
    EXPECT_TRUE(s3GetObjectWithKey(back, "up/clip.mp4", "tavrel-media", "S3RVER", "S3RVER"));
    EXPECT_EQ(readWholeFile(back), "clip bytes");
    const auto texts = hub.logTexts();
    EXPECT_EQ(countOf(texts, "Uploading " + file + " to S3 bucket tavrel-media at key up/clip.mp4"), 1);
    EXPECT_EQ(countOf(texts, "Upload success..."), 1);
    EXPECT_EQ(countOf(texts, "Download success..."), 1);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("GetObject error: NoSuchKey ", 0) == 0; }),
              1);
    // No leftovers of the failed download.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(local.path().toStdString()))
        ++entries;
    // Only clip.mp4 and back.mp4 remain, so the failed download left no partial file.
    EXPECT_EQ(entries, 2);
}

TEST_F(Emulator, MediaFileChangesFromTheCloudAddAndDeleteOnWebFiles)
{
    put("tavrel-media-staging", adhoc + "/new.mp4", "fresh");
    put("tavrel-media", adhoc + "/other.mp4", "production");
    writeFile(onweb + "/old.mp4", "old");
    writeFile(onweb + "/gone.mp4", "gone");
    writeFile(onweb + "/stays.mp4", "stays");
    writeFile(onweb + "/dir/x.txt", "x");
    writeFile(local.filePath("outside.mp4").toStdString(), "outside");
    fs::create_symlink(local.filePath("outside.mp4").toStdString(), onweb + "/link.mp4");

    CloudLink link;
    auto change = [&](const std::string& action, const std::string& bucket, const std::string& prefix,
                      const std::string& name) {
        // Builds the mediaFileChanged command text, which carries the access key used for the
        // transfer.
        return link.handleControllerCommand(
            R"({"command":"mediaFileChanged","accessKey":{"accessKeyId":"S3RVER","secretAccessKey":"S3RVER",)"
            R"("sessionToken":""},"action":")" + action + R"(","bucket":")" + bucket + R"(","file":{"name":")" +
            name + R"(","prefix":")" + prefix + R"(","size":5}})");
    };
    EXPECT_EQ(change("add", "tavrel-media-staging", adhoc + "/", "new.mp4"), 0);
    EXPECT_EQ(change("add", "tavrel-media", adhoc + "/", "other.mp4"), 0); // another environment's bucket
    EXPECT_EQ(change("delete", "tavrel-media-staging", "ORG/Controllers/WALL 7/ADHOC/deeper/", "old.mp4"), 0);
    for (const char* name : {"gone.mp4", "dir", "link.mp4"})
        EXPECT_EQ(change("delete", "tavrel-media-staging", "org/controllers/wall 7/adhoc/", name), 0);
    EXPECT_EQ(change("delete", "tavrel-media-staging", "org/controllers/wall 8/adhoc/", "stays.mp4"), 0);
    EXPECT_EQ(change("delete", "tavrel-media", adhoc + "/", "stays.mp4"), 0);
    EXPECT_EQ(change("delete", "tavrel-media-staging", adhoc + "/", "../outside.mp4"), -1);
    ASSERT_TRUE(link.waitForStorage(60000));

    EXPECT_EQ(readWholeFile(onweb + "/new.mp4"), "fresh");
    EXPECT_FALSE(fs::exists(onweb + "/other.mp4"));
    EXPECT_FALSE(fs::exists(onweb + "/old.mp4"));
    EXPECT_FALSE(fs::exists(onweb + "/gone.mp4"));
    EXPECT_EQ(readWholeFile(onweb + "/stays.mp4"), "stays");
    EXPECT_TRUE(fs::exists(onweb + "/dir/x.txt"));
    EXPECT_TRUE(fs::is_symlink(onweb + "/link.mp4"));
    EXPECT_EQ(readWholeFile(local.filePath("outside.mp4").toStdString()), "outside");
    // The access key from the commands is kept by the link.
    EXPECT_EQ(link.accessCredentials().accessKeyId, "S3RVER");
}

TEST(Playlist, AMissingFileHashesEmptyAndLeavesThePlayerAlone)
{
    QTemporaryDir folder;
    setIdentity(0, folder.path().toStdString());
    drainGuiTaskQueue();
    // A value no playlist sets, so any overwrite shows up.
    controllerSettings().media.onMediaDwell = 33.0f;
    loadOnWebPlaylist();
    // The digest expected when no playlist file exists.
    EXPECT_EQ(playlistHash(), "d41d8cd98f00b204e9800998ecf8427e");
    drainGuiTaskQueue();
    EXPECT_FLOAT_EQ(controllerSettings().media.onMediaDwell, 33.0f);

    // A file that does not parse: hashed, the player unchanged.
    writeFile(folder.filePath("adhoc.json").toStdString(), "{broken");
    loadOnWebPlaylist();
    EXPECT_EQ(playlistHash(), md5("{broken"));
    drainGuiTaskQueue();
    EXPECT_FLOAT_EQ(controllerSettings().media.onMediaDwell, 33.0f);
}

TEST(Playlist, AHostileFileLeavesThePlayerAlone)
{
    for (const test::Hostile kind : test::allHostile) {
        SCOPED_TRACE(test::hostileName(kind));
        QTemporaryDir folder;
        setIdentity(0, folder.path().toStdString());
        drainGuiTaskQueue();
        controllerSettings().media.onMediaDwell = 33.0f;
        // Each hostile form of a playlist that would set onMediaDwell to 5.
        test::makeHostile(kind, folder.filePath("adhoc.json").toStdString(), "{\"onMediaDwell\": 5, \"x\": ", "}");
        loadOnWebPlaylist();
        drainGuiTaskQueue();
        EXPECT_FLOAT_EQ(controllerSettings().media.onMediaDwell, 33.0f);
    }
}

TEST(MediaBuckets, ByEnvironment)
{
    // Environment 0 is production, 1 is staging, and 2 or any higher value is dev.
    EXPECT_STREQ(mediaBucket(0), "tavrel-media");
    EXPECT_STREQ(mediaBucket(1), "tavrel-media-staging");
    EXPECT_STREQ(mediaBucket(2), "tavrel-media-dev");
    EXPECT_STREQ(mediaBucket(7), "tavrel-media-dev");
}
