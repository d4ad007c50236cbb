/*
 * Tests how path variables (%local%, %iap%, %factory%, %media%, %unknownmedia%) are expanded, the
 * fallback that looks for a bare name in the media folders, and findMediaFile, which matches on
 * the last part of a path. It also checks that file-system errors reach local callers, that names
 * from remote clients which leave the media folders are refused and logged, and that folder
 * settings are read under the settings file mutex. The fixture builds a temporary tree and
 * switches into it. It replaces the process-wide data root, settings folders and media-folder
 * source, and restores them all in TearDown, because every one of them is global.
 */
#include "foundation/data_root.h"
#include "foundation/path_variables.h"
#include "foundation/settings_model.h"
#include "tests/support/hub_recorder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <fstream>

namespace fs = std::filesystem;
using namespace tavrel;

namespace {

// Creates any missing parent folders, then a one-byte file.
void touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// A data root with media and unknown-media folders, and a working directory that holds neither.
class PathVariables : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        dir_ = fs::path(tmp_.path().toStdString());
        root_ = (dir_ / "root").string();
        media_ = (dir_ / "media").string();
        unknown_ = (dir_ / "unknown").string();
        fs::create_directories(dir_ / "cwd");
        fs::create_directories(media_);
        fs::create_directories(unknown_);
        cwd_ = fs::current_path();
        // An empty working folder, so relative names that are not found resolve here and nowhere
        // else.
        fs::current_path(dir_ / "cwd");
        savedRoot_ = dataRoot();
        setDataRoot(root_);
        auto& g = controllerSettings().global;
        savedMedia_ = g.mediaFolder;
        savedUnknown_ = g.unknownFolder;
        // The settings media folder is never created and differs from media_, so a test can tell
        // which source %media% used.
        g.mediaFolder = dir_.string() + "/settings_media";
        g.unknownFolder = unknown_;
        // This callback takes precedence over the settings folder until it is cleared.
        setMediaFolderInUse([this] { return media_; });
    }
    void TearDown() override
    {
        setMediaFolderInUse(nullptr);
        auto& g = controllerSettings().global;
        g.mediaFolder = savedMedia_;
        g.unknownFolder = savedUnknown_;
        setDataRoot(savedRoot_);
        fs::current_path(cwd_);
    }

    QTemporaryDir tmp_;
    fs::path dir_, cwd_;
    std::string root_, media_, unknown_;
    std::string savedRoot_, savedMedia_, savedUnknown_;
};

} // namespace

TEST_F(PathVariables, ReplacesEachVariableInOrder)
{
    // The data root itself holds "%media%": it is replaced after "%local%" brought it in.
    const std::string oddRoot = dir_.string() + "/r%media%";
    setDataRoot(oddRoot);
    // The root is expanded first and then its %media% is expanded, e.g. dir/r%media% becomes dir/r
    // followed by media_. %iap% and %factory% are subfolders of the root.
    const std::string expandedRoot = dir_.string() + "/r" + media_;
    const struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"%local%/settings_v5.json", expandedRoot + "/settings_v5.json"},
        {"%iap%/boot.bin", expandedRoot + "/iap/boot.bin"},
        {"%factory%/cal.bin", expandedRoot + "/factory/cal.bin"},
        {"%media%/clip.mp4", media_ + "/clip.mp4"},
        {"%unknownmedia%/x.png", unknown_ + "/x.png"},
        {"%LOCAL%/a", (dir_ / "cwd").string() + "/%LOCAL%/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expandPathVariables(c.path, false), c.expected) << c.path;
}

TEST_F(PathVariables, MediaFolderDefaultsToTheSettingsFolder)
{
    setMediaFolderInUse(nullptr);
    EXPECT_EQ(mediaFolderInUse(), dir_.string() + "/settings_media");
    EXPECT_EQ(expandPathVariables("%media%/a.mp4", false), dir_.string() + "/settings_media/a.mp4");
}

TEST_F(PathVariables, FallbackFindsTheNameInTheMediaFolders)
{
    touch(fs::path(media_) / "clip.mp4");
    touch(fs::path(media_) / "sub/both.png");
    touch(fs::path(unknown_) / "sub/both.png");
    touch(fs::path(unknown_) / "lost.png");
    touch(dir_ / "cwd/here.png");

    EXPECT_EQ(expandPathVariables("clip.mp4", true), media_ + "/clip.mp4");
    // The name exists in both media folders and the media folder wins.
    EXPECT_EQ(expandPathVariables("sub/both.png", true), media_ + "/sub/both.png");
    EXPECT_EQ(expandPathVariables("lost.png", true), unknown_ + "/lost.png");
    EXPECT_EQ(expandPathVariables("here.png", true), (dir_ / "cwd/here.png").string());
    // Found nowhere, and never searched without the flag: the canonical name as given.
    EXPECT_EQ(expandPathVariables("none.png", true), (dir_ / "cwd/none.png").string());
    // Without the fallback flag no search is made, even for a file present in the media folder.
    EXPECT_EQ(expandPathVariables("clip.mp4", false), (dir_ / "cwd/clip.mp4").string());
    // A folder is not a file: the search goes on.
    fs::create_directories(dir_ / "cwd/lost.png");
    EXPECT_EQ(expandPathVariables("lost.png", true), unknown_ + "/lost.png");
}

TEST_F(PathVariables, FindMediaFileTakesTheNameAfterASlashOrABackslashSoWindowsPathsAreFound)
{
    touch(fs::path(media_) / "clip.mp4");
    touch(fs::path(unknown_) / "pic.png");
    // The media folder exactly as the source gives it: found files are returned as built.
    setMediaFolderInUse([this] { return media_ + "/."; });

    EXPECT_EQ(findMediaFile("C:/old/place/clip.mp4"), media_ + "/./clip.mp4");
    EXPECT_EQ(findMediaFile("C:\\old\\place\\clip.mp4"), media_ + "/./clip.mp4");
    EXPECT_EQ(findMediaFile("/elsewhere/pic.png"), unknown_ + "/pic.png");
    // The variable form comes back without the "/." segment, unlike the name search, and a doubled
    // slash is reduced too.
    EXPECT_EQ(findMediaFile("%media%/clip.mp4"), media_ + "/clip.mp4");
    EXPECT_EQ(findMediaFile("%unknownmedia%//pic.png"), unknown_ + "/pic.png");
    // Not found, or an empty name: an empty string.
    EXPECT_EQ(findMediaFile("nowhere.mp4"), "");
    EXPECT_EQ(findMediaFile(""), "");
    // Only the two media variables are replaced here.
    touch(fs::path(root_) / "clip2.mp4");
    // findMediaFile does not expand %local%, so a file under the data root is not found.
    EXPECT_EQ(findMediaFile("%local%/clip2.mp4"), "");
}

TEST_F(PathVariables, FailedStatusQueriesReachTheCaller)
{
    // A link to itself cannot be resolved, so the status query fails and a local caller gets the
    // filesystem_error.
    fs::create_symlink("loop", dir_ / "loop");
    const std::string looped = (dir_ / "loop/clip.mp4").string();
    EXPECT_THROW(findMediaFile(looped), fs::filesystem_error);
    EXPECT_THROW(expandPathVariables(looped, true), fs::filesystem_error);

    // A name from a remote client that the file system cannot resolve is refused, never thrown.
    test::HubRecorder recorder("refusals", true);
    // A 300-character folder name is longer than common file systems allow, so it cannot be
    // resolved.
    const std::string tooLong = "%media%/" + std::string(300, 'n') + "/clip.mp4";
    for (const std::string& name : {looped, tooLong}) {
        EXPECT_EQ(findMediaFile(name, PathOrigin::Remote), "") << name;
        EXPECT_EQ(expandPathVariables(name, true, PathOrigin::Remote), "") << name;
    }
    int refusals = 0;
    for (const std::string& text : recorder.logTexts())
        refusals += text.rfind("Refused a file name from a remote client that cannot be resolved", 0) == 0;
    EXPECT_EQ(refusals, 4);
}

TEST_F(PathVariables, FoldersAreCopiedUnderTheSettingsLock)
{
    // While this mutex is held, expansion cannot read the folder settings; the wait_for below
    // confirms it is still blocked after 100 ms.
    std::unique_lock<std::mutex> held(controllerSettings().fileMutex);
    auto expanded = std::async(std::launch::async, [] { return expandPathVariables("%unknownmedia%/a.png", false); });
    EXPECT_EQ(expanded.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // The writer changes the folder while it holds the lock; the reader sees the new text whole.
    controllerSettings().global.unknownFolder = unknown_ + "/later";
    held.unlock();
    // The result uses the folder written while the lock was held.
    EXPECT_EQ(expanded.get(), canonicalPath(unknown_ + "/later/a.png"));
}

TEST_F(PathVariables, RemoteNamesStayInsideTheMediaFolders)
{
    touch(fs::path(media_) / "clip.mp4");
    touch(fs::path(unknown_) / "pic.png");
    touch(dir_ / "secret.txt");
    touch(fs::path(root_) / "settings_v5.json");
    // Links inside the media folder point at a file and a folder outside it, so following them
    // leaves the folder.
    fs::create_symlink(dir_ / "secret.txt", fs::path(media_) / "link.txt");
    fs::create_symlink(dir_, fs::path(media_) / "up");

    const std::string secret = (dir_ / "secret.txt").string();
    const struct {
        std::string path;
        bool fallback;
        std::string expected;
    } cases[] = {
        {"clip.mp4", true, media_ + "/clip.mp4"},
        {"pic.png", true, unknown_ + "/pic.png"},
        {"%media%/clip.mp4", false, media_ + "/clip.mp4"},
        {"%unknownmedia%/new.png", false, unknown_ + "/new.png"},
        {"%media%/../secret.txt", true, ""},
        {"%media%/link.txt", false, ""},
        {"%media%/up/secret.txt", true, ""},
        {"%local%/settings_v5.json", true, ""},
        {secret, true, ""},
        {"../secret.txt", true, ""},
        {"%media%", false, ""},
    };
    for (const auto& c : cases) {
        // A fresh recorder for each case, so each refusal's single log line is counted on its own.
        test::HubRecorder hub("PathRecorder", true);
        EXPECT_EQ(expandPathVariables(c.path, c.fallback, PathOrigin::Remote), c.expected) << c.path;
        const auto logs = hub.logTexts();
        if (c.expected.empty()) {
            ASSERT_EQ(logs.size(), 1u) << c.path;
            EXPECT_NE(logs[0].find(c.path), std::string::npos) << logs[0];
        } else {
            EXPECT_TRUE(logs.empty()) << c.path;
        }
        // Local callers keep reaching every file.
        EXPECT_FALSE(expandPathVariables(c.path, c.fallback).empty()) << c.path;
    }
}

TEST_F(PathVariables, RemoteMediaLookupRefusesFilesOutside)
{
    touch(fs::path(media_) / "clip.mp4");
    touch(dir_ / "secret.txt");
    fs::create_symlink(dir_ / "secret.txt", fs::path(unknown_) / "leak.txt");
    const std::string secret = (dir_ / "secret.txt").string();

    EXPECT_EQ(findMediaFile("C:/old/place/clip.mp4", PathOrigin::Remote), media_ + "/clip.mp4");
    EXPECT_EQ(findMediaFile(media_ + "/clip.mp4", PathOrigin::Remote), media_ + "/clip.mp4");

    test::HubRecorder hub("MediaRecorder", true);
    // A name that is simply not found is not a refusal and logs nothing.
    EXPECT_EQ(findMediaFile("nowhere.mp4", PathOrigin::Remote), "");
    EXPECT_TRUE(hub.logTexts().empty());
    EXPECT_EQ(findMediaFile(secret, PathOrigin::Remote), "");
    EXPECT_EQ(findMediaFile("leak.txt", PathOrigin::Remote), "");
    // The absolute outside path and the link that leads outside are each refused with one log
    // line.
    EXPECT_EQ(hub.logTexts().size(), 2u);

    EXPECT_EQ(findMediaFile(secret), secret);
    // A local caller is given both files, link included.
    EXPECT_EQ(findMediaFile("leak.txt"), unknown_ + "/leak.txt");
}
