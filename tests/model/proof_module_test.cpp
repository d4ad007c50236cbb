// The Lua module `proof` in the real script engine: folder hashing over the process's screen
// list, the nearest-picture statistics, the proof database's queries on a file made by proof of
// play, and the "localFileHashes" message on a real TLS broker through the process's cloud link.
#include "engine/wall/screen_list.h"
#include "foundation/settings_model.h"
#include "model/detached_workers.h"
#include "proof/proof_database.h"
#include "remote/cloud_link.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/script_fixture.h"
#include "tests/support/section_rig.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tls_broker.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <rapidjson/document.h>

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <shared_mutex>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// 80 x 40 pixels: two 40-pixel tiles side by side, painted by seed.
void writePicture(const QString& path, int seed)
{
    // Each pixel comes from its coordinates and the seed, so different seeds give different
    // pictures. For example, pixel (0,0) with seed 1 is (91, 17, 0).
    QImage image(80, 40, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37 + seed * 91) % 256, (y * 53 + seed * 17) % 256, ((x ^ y) * seed) % 256));
    // Inside this void helper, ASSERT_TRUE ends only the helper. The calling test carries on after
    // a failed save.
    ASSERT_TRUE(image.save(path));
}

class ProofModule : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        // The rig's screen becomes the only screen, so hashing uses its two 40-pixel tiles.
        ScreenList = {rig.screen};
    }

    QString path(const char* name) const { return folder.filePath(name); }
    std::string dir() const { return folder.path().toStdString(); }

    // Log texts holding `part`, in order.
    std::vector<std::string> lines(const std::string& part) const
    {
        std::vector<std::string> found;
        for (const auto& text : hub.logTexts())
            if (text.find(part) != std::string::npos)
                found.push_back(text);
        return found;
    }

    ScreenListGuard screens;
    SectionRig rig{10, 2, 1, 0}; // two 40-pixel tiles
    QTemporaryDir folder;
};

TEST_F(ProofModule, HashesEveryPictureOfTheFolderOnlyAndDiffersFromAnEmptyScreenList)
{
    writePicture(path("a.png"), 1);
    writePicture(path("b.jpg"), 2);
    // broken.png, notes.txt and sub/c.png should produce no hash line. Two rgb lines mean that
    // unreadable files, non-pictures and subfolders are all left out.
    std::ofstream(path("broken.png").toStdString()) << "not a picture";
    std::ofstream(path("notes.txt").toStdString()) << "text";
    QDir(folder.path()).mkdir("sub");
    writePicture(path("sub/c.png"), 3);

    script.runText("proof.generateHashes('" + dir() + "')");
    const auto rgb = lines(" rgb hash: ");
    ASSERT_EQ(rgb.size(), 2u);
    EXPECT_EQ(lines("a.png rgb hash: ").size(), 1u);
    EXPECT_EQ(lines("b.jpg rgb hash: ").size(), 1u);
    EXPECT_LE(lines(" 601 hash: ").size(), 2u);
    EXPECT_TRUE(lines(" 709 hash: ").empty()); // the same conversion as 601
    // Only the hash text after ": " is compared, so the two pictures must give different hashes.
    EXPECT_NE(rgb[0].substr(rgb[0].find(": ")), rgb[1].substr(rgb[1].find(": ")));

    // Without sections every picture gives the empty record's hash, and no 601 line.
    hub.clear();
    ScreenListGuard::clear();
    script.runText("proof.generateHashes('" + dir() + "')");
    const auto empty = lines(" rgb hash: ");
    ASSERT_EQ(empty.size(), 2u);
    // With no screens, both pictures give the same hash.
    EXPECT_EQ(empty[0].substr(empty[0].find(": ")), empty[1].substr(empty[1].find(": ")));
    EXPECT_TRUE(lines(" 601 hash: ").empty());
}

TEST_F(ProofModule, StatisticsNameTheNearestOtherPicture)
{
    script.runText("proof.generateStats('" + dir() + "')"); // empty: one group without a name
    EXPECT_EQ(logCount(":", LogLevel::Banner), 1u);
    // 65535 stands where there is no other picture to compare against.
    EXPECT_EQ(logCount("    Minimal Total Hamming:    65535   ", LogLevel::Info), 1u);

    hub.clear();
    writePicture(path("one.png"), 1);
    script.runText("proof.generateStats('" + dir() + "')");
    EXPECT_EQ(logCount("one.png:", LogLevel::Banner), 1u);
    for (const char* label : {"    Minimal Total Hamming:    ", "    Minimal Avg Tile Hamming: ",
                              "    Minimal Dif Tile Hamming: ", "    Minimal Max Tile Hamming: "})
        EXPECT_EQ(logCount(std::string(label) + "65535   ", LogLevel::Info), 1u) << label;

    hub.clear();
    writePicture(path("two.png"), 5);
    script.runText("proof.generateStats('" + dir() + "')");
    EXPECT_EQ(logCount("one.png:", LogLevel::Banner), 1u);
    EXPECT_EQ(logCount("two.png:", LogLevel::Banner), 1u);
    // With two pictures, each picture's line must name the other one as its nearest.
    const auto maxima = lines("    Minimal Max Tile Hamming: ");
    ASSERT_EQ(maxima.size(), 2u);
    EXPECT_NE(maxima[0].find("   two.png"), std::string::npos) << maxima[0];
    EXPECT_NE(maxima[1].find("   one.png"), std::string::npos) << maxima[1];
}

TEST_F(ProofModule, DatabaseQueriesReadTheFileOfProofOfPlay)
{
    TempDataRoot root;
    {
        ProofDatabase db;
        ASSERT_TRUE(db.open());
        db.insertHashWithFilename("tiles [ 2 1 ] fill ", "h1", "1 2 ", "clip.mp4");
        db.insertHash("other", "h2", "3 ");
        db.insertProof("h1", "2026-01-01T10:00:00Z", "2026-01-01T10:05:00Z", 1, 2, 3);
        db.insertProof("h1", "2026-01-02T10:00:00Z", "2026-01-02T10:05:00Z", 0, 0, 0);
    }
    EXPECT_EQ(eval("proof.filename('h1')"), "clip.mp4");
    EXPECT_EQ(eval("proof.filename('unknown')"), "");
    script.runText("proof.db.hashes('tiles [ 2 1 ] fill ')");
    EXPECT_EQ(logCount("h1", LogLevel::Plain), 1u);
    EXPECT_EQ(logCount("h2", LogLevel::Plain), 0u);
    // The first day's record starts before the window but ends inside it, and it is still listed.
    // The second day's record lies outside and is not.
    script.runText("proof.db.proofs('h1', '2026-01-01T10:04:00Z', '2026-01-01T23:00:00Z')");
    EXPECT_EQ(logCount("2026-01-01T10:00:00Z 2026-01-01T10:05:00Z missing 1 errors 2 hamming 3", LogLevel::Plain), 1u);
    EXPECT_TRUE(lines("2026-01-02T10:00:00Z").empty());
}

// The process's own cloud link, connected once to a broker that demands client certificates.
TEST_F(ProofModule, HashesGoToTheCloudOnlyOnceTheLinkHasConnected)
{
    // Skipped if the process's link has already connected, since uptime and the earlier queue
    // would no longer be in their first state.
    if (cloudLink().connected())
        GTEST_SKIP() << "the process's cloud link connected elsewhere";
    TlsBroker broker("device");
    ASSERT_TRUE(broker.ready()) << broker.error();
    ASSERT_TRUE(broker.start()) << broker.error();
    // "wall 7" appears in the topic with its space written as %20.
    const std::string outTopic = "production/controller/wall%207/out";
    auto watcher = broker.watch(outTopic);
    ASSERT_TRUE(watcher);

    // Before the first connection: no uptime, and nothing is queued to go out later.
    EXPECT_EQ(eval("net.mq.uptime()"), "0");
    writePicture(path("a.png"), 1);
    // Both messages are sent before the link has ever connected. The word "early" must never reach
    // the broker.
    script.runText("net.mq.publish('" + outTopic + "', 'early') proof.uploadHashes('" + dir() + "')");

    QTemporaryDir cwd;
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    // The test moves into a temporary working folder, where installDeviceFiles then puts the
    // broker's device files.
    ASSERT_EQ(::chdir(cwd.path().toLocal8Bit().constData()), 0);
    QSettings().setValue("cloud/endpoint", QString::fromStdString(broker.endpoint()));
    {
        std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
        controllerSettings().global.clientId = "wall 7";
        controllerSettings().global.organization = "org";
        controllerSettings().global.mqServer = 0;
        controllerSettings().global.runCloudClient = true;
    }
    broker.installDeviceFiles(cwd.path().toStdString());
    ASSERT_EQ(cloudLink().connect(), 0);
    EXPECT_EQ(eval("net.mq.connected()"), "true");
    const int uptime = std::stoi(eval("net.mq.uptime()"));
    EXPECT_GE(uptime, 0);
    EXPECT_LT(uptime, 600);

    QDir(folder.path()).mkdir("none");
    script.runText("proof.uploadHashes('" + dir() + "') proof.uploadHashes('" + dir() + "/none')"
                   " net.mq.publish('" + outTopic + "', 'late')");
    const bool arrived = test::waitFor(
        [&] { return cloudLink().flushOutgoing() >= 0 && watcher->countContaining("late") > 0; }, 60, 200);
    // The link, the working folder and the endpoint are restored before the assertion, so a
    // failure does not leave them changed for later tests.
    cloudLink().stop();
    (void)::chdir(previous);
    QSettings().remove("cloud/endpoint");
    ASSERT_TRUE(arrived);

    std::vector<rapidjson::Document> messages;
    for (const std::string& line : watcher->lines()) {
        EXPECT_EQ(line.find("early"), std::string::npos);
        // The JSON is parsed from the "localFileHashes" brace on, which skips any text before it
        // in the watcher line.
        const auto brace = line.find("{\"localFileHashes\"");
        if (brace == std::string::npos)
            continue;
        messages.emplace_back().Parse(line.c_str() + brace);
        ASSERT_FALSE(messages.back().HasParseError()) << line;
    }
    ASSERT_EQ(messages.size(), 2u);
    const auto& first = messages[0]["localFileHashes"];
    EXPECT_EQ(std::string(first["folder"].GetString()), dir());
    ASSERT_EQ(first["files"].Size(), 1u);
    EXPECT_EQ(std::string(first["files"][0]["filename"].GetString()), "a.png");
    // The number of podHash entries is tied to how many "601 hash" lines were logged for a.png.
    EXPECT_EQ(first["files"][0]["podHash"].Size(), 1u + lines("a.png 601 hash: ").size() / 2);
    // The empty "none" folder still sends a message, with an empty files array.
    EXPECT_EQ(messages[1]["localFileHashes"]["files"].Size(), 0u);
}

TEST_F(ProofModule, AnEmptyFolderTextIsTheWorkingFolderAndNamesNoFolder)
{
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    writePicture(path("here.png"), 4);
    ASSERT_EQ(::chdir(folder.path().toLocal8Bit().constData()), 0);
    // An empty folder text means the working folder. The old folder is restored before the checks,
    // so a failed check cannot leave the process somewhere else.
    script.runText("proof.generateHashes('')");
    (void)::chdir(previous);
    EXPECT_EQ(lines("here.png rgb hash: ").size(), 1u);
}

} // namespace
