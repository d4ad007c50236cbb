// Web transfers against real peers on 127.0.0.1: an HTTPS MAC-address service and a plain HTTP
// file server (tests/support/web_peer.py), and OpenSSH's sshd serving SFTP only.
#include "remote/web_transfers.h"

#include "shell/objects/global_shunt.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/local_server.h"
#include "tests/support/sftp_server.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

using namespace tavrel;
using namespace tavrel::test;
namespace fs = std::filesystem;

namespace {

// Path to the Python peer, built from the source root in the TAV_SOURCE_DIR macro, so the tests
// find it whatever their working directory is.
const std::string peerScript = std::string(TAV_SOURCE_DIR) + "/tests/support/web_peer.py";

void writeFile(const std::string& path, const std::string& bytes)
{
    // Truncates before writing, so a shorter rewrite (as in the SFTP test) leaves no tail of the
    // old content. Binary mode keeps random bytes unchanged.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the same output for the same seed, so a failure repeats. Each generator value is cut to
// its low byte, so any of the 256 byte values can appear, including zero bytes inside the string.
std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Substring search over every recorded log text. Returns at the first hit, and false for an empty
// vector.
bool anyContains(const std::vector<std::string>& texts, const std::string& part)
{
    for (const auto& t : texts)
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

// ---- the MAC-address service ----

TEST(MacReplies, ParsedAsText)
{
    // Each case has a reply, whether parsing must succeed, and the expected address. The first
    // mixes letter case in the hex digits. The others have five octets, the wrong key, and cut-off
    // JSON.
    const struct {
        const char* reply;
        bool ok;
        MacAddress mac;
    } cases[] = {
        {R"({"macAddress": "0a:1B:2c:3D:4e:5F"})", true, {{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}}},
        {R"({"macAddress":"0a:1b:2c:3d:4e"})", false, {}},
        {R"({"mac":"0a:1b:2c:3d:4e:5f"})", false, {}},
        {R"({"macAddress":)", false, {}},
    };
    for (const auto& c : cases) {
        MacAddress mac;
        EXPECT_EQ(parseMacReply(c.reply, mac), c.ok) << c.reply;
        // The address is compared only on success, so its content after a failed parse is not
        // checked.
        if (c.ok) {
            EXPECT_EQ(mac, c.mac) << c.reply;
        }
    }
}

// Starts the peer in "mac" mode with a user and password that contain spaces and a colon, a canned
// JSON reply, and a "tls" folder. QSettings is then pointed at the peer's HTTPS URL, those
// credentials and the ca.pem in that folder.
class MacService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        log = folder.filePath("requests.log").toStdString();
        ASSERT_TRUE(peer.start({"python3", peerScript, "mac", log, "svc user", "pa:ss word",
                                R"({"id":7,"macAddress":"0a:1B:2c:3D:4e:5F"})", folder.filePath("tls").toStdString()},
                               folder.filePath("peer.out").toStdString()))
            << peer.output();
        QSettings settings;
        settings.setValue("macService/url", QString("https://127.0.0.1:%1/v1/macaddress").arg(peer.port()));
        settings.setValue("macService/user", "svc user");
        settings.setValue("macService/password", "pa:ss word");
        settings.setValue("tls/caFile", folder.filePath("tls/ca.pem"));
    }
    void TearDown() override
    {
        // Removes both groups so these settings do not carry over into other tests that share the
        // QSettings store.
        QSettings().remove("macService");
        QSettings().remove("tls");
    }

    QTemporaryDir folder;
    std::string log;
    LocalServer peer;
};

TEST_F(MacService, PostsTheUidWithBasicCredentialsAndReadsTheAddress)
{
    HubRecorder hub;
    // Each UID word is expected as a zero-padded eight-digit hex string: 0x12AB gives
    // "0x000012AB", 0 gives "0x00000000", and 0xFFFFFFFF keeps full width.
    const MacAddress mac = requestMacAddress(BoardUid{0x12AB, 0, 0xFFFFFFFF});
    EXPECT_EQ(mac, (MacAddress{{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}}));
    const std::string requests = readWholeFile(log);
    // The body is matched in its escaped form, because the peer's log stores it as a JSON string.
    EXPECT_NE(requests.find(R"("body": "{\"uid\":[\"0x000012AB\",\"0x00000000\",\"0xFFFFFFFF\"]}")"),
              std::string::npos)
        << requests;
    EXPECT_NE(requests.find(R"("auth_ok": true)"), std::string::npos) << requests;
    EXPECT_NE(requests.find(R"("content_type": "application/json")"), std::string::npos) << requests;
    EXPECT_NE(requests.find(R"("agent": "curl/7.59.0")"), std::string::npos) << requests;
    // HubRecorder collects hub log texts while it lives. The password must appear in none of them.
    EXPECT_FALSE(anyContains(hub.logTexts(), "pa:ss word"));
}

TEST_F(MacService, AServerNotSignedByTheConfiguredAuthorityGivesTheZeroAddress)
{
    // Points verification at a different authority file, so the TLS check of the peer fails and
    // the call falls back to the all-zero address.
    QSettings().setValue("tls/caFile", folder.filePath("tls/other-ca.pem"));
    HubRecorder hub;
    EXPECT_TRUE(requestMacAddress(BoardUid{1, 2, 3}).isZero());
    EXPECT_TRUE(anyContains(hub.logTexts(), "curl returned error: "));
    // An empty request log shows the failure happened before any HTTP request was served.
    EXPECT_EQ(readWholeFile(log), ""); // nothing reached the service
}

// ---- HTTP uploads and downloads ----

class HttpFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        log = folder.filePath("requests.log").toStdString();
        ASSERT_TRUE(peer.start({"python3", peerScript, "files", log}, folder.filePath("peer.out").toStdString()))
            << peer.output();
        // Creates the GlobalShunt singleton before any transfer, so it exists when downloads
        // report progress to it.
        GlobalShunt::instance();
    }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
    }
    std::string file(const std::string& name) const { return folder.filePath(QString::fromStdString(name)).toStdString(); }

    QTemporaryDir folder;
    std::string log;
    LocalServer peer;
};

TEST_F(HttpFiles, UploadsCarryTheContentTypeOfTheirEnding)
{
    const struct {
        const char* name;
        const char* header;
    } cases[] = {{"photo.JPEG", R"("content_type": "image/jpg")"},
                 {"frame.png", R"("content_type": "image/png")"},
                 {"clip.mp4", R"("content_type": null)"}};
    // 300000 random bytes are uploaded under each name and compared byte for byte with what the
    // peer stored in log + ".body".
    const std::string bytes = randomBytes(300000, 1);
    for (const auto& c : cases) {
        writeFile(file(c.name), bytes);
        // Clearing the log before each upload makes the header check see only that upload's
        // request.
        fs::remove(log);
        // The query string carries a signature parameter, and the upload must still succeed with
        // it.
        const UploadResult result = httpUploadFile(file(c.name), url("/up/x?X-Amz-Signature=abc"));
        EXPECT_TRUE(result.ok) << c.name << " " << result.code;
        const std::string requests = readWholeFile(log);
        EXPECT_NE(requests.find(c.header), std::string::npos) << requests;
        EXPECT_EQ(readWholeFile(log + ".body"), bytes) << c.name;
    }
}

// Large files on a slow link take minutes: only a transfer that stalls is given up, never one that
// merely takes longer than a fixed limit.
TEST_F(HttpFiles, AnUploadThatTakesLongerThanTenSecondsIsNotCutOff)
{
    writeFile(file("long.bin"), randomBytes(1000, 2));
    const auto start = std::chrono::steady_clock::now();
    const UploadResult result = httpUploadFile(file("long.bin"), url("/slow/11"));
    EXPECT_TRUE(result.ok) << result.code;
    // Requires success and at least 11 seconds elapsed, so any fixed overall timeout of ten
    // seconds would make this test fail.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
}

TEST_F(HttpFiles, AMissingLocalFileFailsWithoutARequest)
{
    HubRecorder hub;
    const UploadResult result = httpUploadFile(file("none.mp4"), url("/up/none"));
    // -1 marks a local failure; the log line ends with the same code.
    EXPECT_EQ(result.code, -1);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(anyContains(hub.logTexts(), "file: " + file("none.mp4") + " failed: -1"));
    // An empty log proves no request was sent for the missing file.
    EXPECT_EQ(readWholeFile(log), "");
}

TEST_F(HttpFiles, OnlyHttpAndHttpsUrlsAreFollowed)
{
    // A cloud-given URL naming a local file must neither write it nor read it.
    const std::string media = file("clip.mp4");
    writeFile(media, "media bytes");
    const std::string secret = file("secret.txt");
    writeFile(secret, "not for the cloud");
    const std::string target = file("got.bin");
    writeFile(target, "previous");
    // All four transfers run while the array is initialised, before any check. The upper-case
    // scheme and a dict URL aimed at the live peer port show that other schemes are refused even
    // when something is listening.
    const struct {
        const char* what;
        UploadResult result;
    } cases[] = {
        {"upload to file://", httpUploadFile(media, "file://" + file("stolen.mp4"))},
        {"upload to FILE://", httpUploadFile(media, "FILE://" + file("stolen2.mp4"))},
        {"download of file://", downloadFile("file://" + secret, target)},
        {"upload to dict://", httpUploadFile(media, "dict://127.0.0.1:" + std::to_string(peer.port()) + "/x")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.result.ok) << c.what;
        EXPECT_NE(c.result.code, CURLE_OK) << c.what;
    }
    EXPECT_FALSE(fs::exists(file("stolen.mp4")));
    EXPECT_FALSE(fs::exists(file("stolen2.mp4")));
    EXPECT_EQ(readWholeFile(target), "previous");
    EXPECT_EQ(readWholeFile(log), "");
}

TEST_F(HttpFiles, DownloadsReplaceTheFileOnlyWhenComplete)
{
    const std::string target = file("got.bin");
    writeFile(target, "previous");

    // Known length: the whole file, and the progress reaches 100.
    UploadResult result = downloadFile(url("/length/300000"), target);
    EXPECT_TRUE(result.ok) << result.code;
    EXPECT_EQ(readWholeFile(target).size(), 300000u);
    EXPECT_EQ(GlobalShunt::instance().downloadPercent(), 100);

    // Unknown length: the file arrives, the progress shows 0.
    result = downloadFile(url("/chunked/200000"), target);
    EXPECT_TRUE(result.ok) << result.code;
    EXPECT_EQ(readWholeFile(target).size(), 200000u);
    EXPECT_EQ(GlobalShunt::instance().downloadPercent(), 0);

    // An error reply is not the file.
    result = downloadFile(url("/missing"), target);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, 22);
    // The target still holds the previous 200000 bytes, so the error reply never replaced it.
    EXPECT_EQ(readWholeFile(target).size(), 200000u);

    // A folder that does not exist: 52, and nothing is asked of the server.
    fs::remove(log);
    result = downloadFile(url("/length/10"), file("no/such/folder/x.bin"));
    EXPECT_EQ(result.code, 52);
    EXPECT_EQ(readWholeFile(log), "");

    // Only got.bin and peer.out may remain: requests.log was removed above, so a leftover
    // temporary download file would raise the count.
    int entries = 0; // no temporary files left behind
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.path().toStdString()))
        ++entries;
    EXPECT_EQ(entries, 2) << "got.bin, peer.out";
}

// ---- SFTP ----

class Sftp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips rather than fails on machines without sshd.
        if (!SftpServer::available()) {
            GTEST_SKIP() << "no /usr/sbin/sshd (openssh-server)";
        }
        ASSERT_TRUE(sftp.start()) << sftp.output();
    }
    std::string url(const std::string& remote) const { return sftp.url(remote); }

    SftpServer sftp;
    // Declared after sftp, so the reference binds to an already constructed server's dir.
    const std::string& dir = sftp.dir;
};

TEST_F(Sftp, TheFileArrivesWholeAndAShorterOneLeavesNoTail)
{
    HubRecorder hub;
    // 200000 bytes span several 32 KiB pieces, so the transfer loop must carry on over more than
    // one piece.
    const std::string bytes = randomBytes(200000, 2); // several 32 KiB pieces
    writeFile(dir + "/proof.log", bytes);
    UploadResult result = sftpUploadFile(dir + "/proof.log", url(dir + "/remote.log"));
    EXPECT_TRUE(result.ok) << result.code << "\n" << sftp.output();
    EXPECT_EQ(readWholeFile(dir + "/remote.log"), bytes);
    EXPECT_TRUE(anyContains(hub.logTexts(), "file: " + dir + "/proof.log uploaded"));

    writeFile(dir + "/proof.log", "short");
    // Uploading a shorter file over the existing remote file must truncate it, leaving exactly
    // "short".
    result = sftpUploadFile(dir + "/proof.log", url(dir + "/remote.log"));
    EXPECT_TRUE(result.ok) << result.code;
    EXPECT_EQ(readWholeFile(dir + "/remote.log"), "short");
}

TEST_F(Sftp, RefusedUnknownHostsKeysReadableByOthersAndMissingFiles)
{
    writeFile(dir + "/proof.log", "data");
    HubRecorder hub;

    // An empty known_hosts leaves the server's host key untrusted, so the upload fails with a
    // nonzero code and creates no file.
    writeFile(dir + "/known_hosts", ""); // the host is not known
    UploadResult result = sftpUploadFile(dir + "/proof.log", url(dir + "/a.log"));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.code, 0);
    EXPECT_FALSE(fs::exists(dir + "/a.log"));
    EXPECT_TRUE(anyContains(hub.logTexts(), "file: " + dir + "/proof.log failed: "));

    ::chmod("id_rsa", 0644);
    // With the key file readable by others, the upload is refused with -1 and no remote file
    // appears. The mode is restored afterwards.
    result = sftpUploadFile(dir + "/proof.log", url(dir + "/b.log"));
    EXPECT_EQ(result.code, -1);
    EXPECT_FALSE(fs::exists(dir + "/b.log"));
    ::chmod("id_rsa", 0600);

    // A missing local file also gives -1, with nothing written remotely.
    result = sftpUploadFile(dir + "/none.log", url(dir + "/c.log"));
    EXPECT_EQ(result.code, -1);
    EXPECT_FALSE(fs::exists(dir + "/c.log"));
}
