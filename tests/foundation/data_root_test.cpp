/*
 * Tests where the data root comes from and what is done under it. resolveDataRoot prefers the
 * environment variable, then the working directory when it holds settings_v5.json, then Qt's local
 * application data folder. Once setDataRoot has pinned the root, later changes to the variable or
 * the working directory do not move dataRoot. createDataFolders makes the root owner-only along
 * with each folder in dataFolders, canonicalPath normalises paths, and deleteOldFiles removes old
 * .log and .proof files by creation time. The fixture shields each test from the process-wide
 * working directory and variable.
 */
#include "foundation/data_root.h"
#include "platform/file_times.h"

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using namespace tavrel;
using namespace std::chrono_literals;

namespace {

// Creates or truncates the file with the single text "x", which the folder test reads back to
// confirm the file was kept.
void touch(const fs::path& path)
{
    std::ofstream(path) << "x";
}

// Restores the working directory and the data root variable.
class DataRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        dir_ = fs::path(tmp_.path().toStdString());
        cwd_ = fs::current_path();
        // Saves the caller's value, then clears it so it cannot override the settings-file and
        // default cases.
        if (const char* env = std::getenv(dataRootEnvironmentVariable))
            env_ = env;
        unsetenv(dataRootEnvironmentVariable);
    }
    void TearDown() override
    {
        // TearDown runs before tmp_ is destroyed, so the process leaves the temporary folder
        // before QTemporaryDir removes it.
        fs::current_path(cwd_);
        if (env_)
            setenv(dataRootEnvironmentVariable, env_->c_str(), 1);
        else
            unsetenv(dataRootEnvironmentVariable);
    }

    QTemporaryDir tmp_;
    fs::path dir_;
    fs::path cwd_;
    std::optional<std::string> env_;
};

} // namespace

TEST_F(DataRoot, IsTheWorkingDirectoryWhenItHoldsTheSettingsFile)
{
    fs::current_path(dir_);
    touch(dir_ / "settings_v5.json");
    EXPECT_EQ(resolveDataRoot(), fs::current_path().string());
}

TEST_F(DataRoot, IsTheLocalApplicationDataFolderOtherwise)
{
    fs::current_path(dir_);
    const std::string root = resolveDataRoot();
    // Without the settings file or the variable, the root is Qt's AppLocalDataLocation, which must
    // end in the expected two folder names.
    EXPECT_EQ(root, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString());
    const std::string tail = "/Tarn64/Tarn64 Controller";
    ASSERT_GE(root.size(), tail.size());
    EXPECT_EQ(root.substr(root.size() - tail.size()), tail);
}

TEST_F(DataRoot, TheEnvironmentVariableTakesPrecedenceSoTestsAndASecondControllerKeepTheirOwnRoot)
{
    fs::current_path(dir_);
    touch(dir_ / "settings_v5.json");
    setenv(dataRootEnvironmentVariable, "/srv/wall", 1);
    EXPECT_EQ(resolveDataRoot(), "/srv/wall");
}

TEST_F(DataRoot, IsFixedAtFirstUse)
{
    // setDataRoot runs first. The settings file and the variable set afterwards would each select
    // another root if it were still open.
    setDataRoot(dir_.string());
    fs::current_path(dir_);
    touch(dir_ / "settings_v5.json");
    setenv(dataRootEnvironmentVariable, "/elsewhere", 1);
    EXPECT_EQ(dataRoot(), dir_.string());
}

// The root is made too (owner only, it will hold the password): on a fresh machine the local data
// folder does not exist, and without it not one fixed folder could be made.
TEST_F(DataRoot, CreatesAMissingRootOwnerOnlySoAFreshMachineGetsEveryFixedFolder)
{
    // Three levels below the temporary folder are missing, so the parents have to be created as
    // well.
    const fs::path fresh = dir_ / "new" / "Tarn64" / "Tarn64 Controller";
    setDataRoot(fresh.string());
    createDataFolders();
    // Only the owner bits may be set, which is 0700 with nothing for group or others.
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
    for (std::string_view folder : dataFolders)
        EXPECT_TRUE(fs::is_directory(fresh.string() + std::string(folder))) << folder;
}

TEST_F(DataRoot, CreatesEveryFixedFolderAndLeavesExistingOnesAlone)
{
    const fs::path root = dir_ / "fresh" / "Tarn64 Controller";
    setDataRoot(root.string());
    // A logs folder with a file in it already exists, and createDataFolders must neither empty it
    // nor replace it.
    fs::create_directories(root / "logs");
    touch(root / "logs" / "kept.log");
    // Twice: the second run finds everything there and leaves it as it is.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        createDataFolders();
        for (std::string_view folder : dataFolders) {
            // Each folder name starts with '/' because it is appended directly to the root string.
            EXPECT_EQ(folder.front(), '/');
            EXPECT_TRUE(fs::is_directory(root.string() + std::string(folder))) << folder;
        }
        std::ifstream kept(root / "logs" / "kept.log");
        std::string text;
        kept >> text;
        EXPECT_EQ(text, "x");
    }
}

TEST_F(DataRoot, CanonicalPathResolvesDotsLinksAndBackslashes)
{
    fs::create_directories(dir_ / "real");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    fs::current_path(dir_);
    // Read after changing into dir_, in generic form with '/' separators, so it matches what
    // canonicalPath returns for relative input.
    const std::string base = fs::current_path().generic_string();
    // Backslashes count as separators, dot segments collapse, and relative paths resolve against
    // the working directory. Symlinks resolve even when the final file does not exist.
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent-tavrel/./x/../y.json", "/nonexistent-tavrel/y.json"},
        {"\\nonexistent-tavrel\\.\\x\\..\\y.json", "/nonexistent-tavrel/y.json"},
        {"a/./b/../c.txt", base + "/a/c.txt"},
        {(dir_ / "link" / "f.json").string(), base + "/real/f.json"},
        {"link\\sub\\..\\g.json", base + "/real/g.json"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(canonicalPath(input), expected) << input;
}

TEST_F(DataRoot, DeletesOnlyLogAndProofFilesCreatedOverThirtyDaysAgoMatchingTheEndingCaseSensitivelyAsLinuxNamesAre)
{
    const fs::path folder = dir_ / "logs";
    fs::create_directories(folder / "sub");
    for (const char* name : {"a.log", "b.proof", "c.txt", "d.log.bak", "e.LOG"})
        touch(folder / name);
    touch(folder / "sub" / "f.log");
    const auto now = std::chrono::system_clock::now();

    // The second argument serves as the current time. At 29 days ahead no file qualifies, and at
    // 31 days ahead the .log and .proof files do.
    deleteOldFiles(folder.string(), now + 24h * 29);
    for (const char* name : {"a.log", "b.proof", "c.txt"})
        EXPECT_TRUE(fs::exists(folder / name)) << name << " is only 29 days old";

    deleteOldFiles(folder.string(), now + 24h * 31);
    EXPECT_FALSE(fs::exists(folder / "a.log"));
    EXPECT_FALSE(fs::exists(folder / "b.proof"));
    // These are kept: another ending, a name that only contains .log, the upper-case .LOG, and a
    // file in a subfolder, because subfolders are not searched.
    for (const char* name : {"c.txt", "d.log.bak", "e.LOG", "sub/f.log"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    // A missing folder is not an error, and the one-argument form uses the real current time.
    EXPECT_NO_THROW(deleteOldFiles((dir_ / "missing").string()));
}

TEST_F(DataRoot, AgeIsTheCreationTimeNotTheModificationTime)
{
    const fs::path file = dir_ / "old.log";
    touch(file);
    const auto created = platform::fileCreationTime(file.string());
    ASSERT_TRUE(created.has_value());
    // Skips where the file system reports no birth time and the modification time would be used
    // instead.
    if (!created->isBirthTime)
        GTEST_SKIP() << "this file system keeps no birth time; the modification time stands in";
    // Created now, modified "yesterday" as seen from 31 days ahead: old by creation.
    const auto now = std::chrono::system_clock::now() + 24h * 31;
    // The modification time is set 30 days ahead, one day before the chosen now, while creation is
    // 31 days before it. Only the creation time makes the file old.
    fs::last_write_time(file, fs::file_time_type::clock::now() + 24h * 30);
    deleteOldFiles(dir_.string(), now);
    EXPECT_FALSE(fs::exists(file));

    // Modified 40 days ago but created now: young by creation.
    touch(file);
    // touch made a new file, so its birth time is now. The modification time 40 days back must not
    // count.
    fs::last_write_time(file, fs::file_time_type::clock::now() - 24h * 40);
    deleteOldFiles(dir_.string());
    EXPECT_TRUE(fs::exists(file));
}
