// Installing an unpacked tree in-process: comparisons, links in either tree, and the fallback
// when the machine cannot be restarted.

#include "tests/updater/updater_fixture.h"
#include "tools/updater/archive_check.h"
#include "tools/updater/install.h"
#include "tools/updater/updater.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <sstream>

#include <unistd.h>

using namespace tavrel::test;
using tavrel::updater::filesEqual;
using tavrel::updater::Updater;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

TEST(FilesEqual, OnlyTwoReadableFilesWithTheSameBytesAreEqualSoAFailedCopyIsNeverPassedOver)
{
    UpdaterScratch scratch;
    const fs::path& r = scratch.root;
    writeFile(r / "a", "same bytes");
    writeFile(r / "b", "same bytes");
    writeFile(r / "c", "same bytez");
    writeFile(r / "d", "longer than the others");
    writeFile(r / "empty1", "");
    writeFile(r / "empty2", "");
    // A folder is compared with itself below, so equality needs regular, readable files and not
    // just one path.
    fs::create_directories(r / "folder");
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Two missing files give false, not true: a copy that failed to produce either file can never
    // be taken as already in place.
    const Case cases[] = {
        {"a", "b", true},         {"a", "c", false},           {"a", "d", false},
        {"empty1", "empty2", true}, {"a", "missing", false},    {"missing", "a", false},
        {"missing", "gone", false}, // a failed copy must never pass as equal
        {"folder", "folder", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filesEqual((r / c.a).string(), (r / c.b).string()), c.equal) << c.a << " / " << c.b;
}

TEST(UnpackedTree, LinksAndSpecialFilesAreRefused)
{
    using Make = void (*)(const fs::path& root);
    struct Case {
        const char* name;
        Make make;
        bool refused;
    };
    const Case cases[] = {
        {"plain", [](const fs::path& t) { writeFile(t / "sub/deeper/file", "x"); }, false},
        {"link to a file", [](const fs::path& t) { fs::create_symlink("/etc/hostname", t / "sub/link"); }, true},
        {"link to a folder", [](const fs::path& t) { fs::create_directory_symlink("/etc", t / "sub/etc"); }, true},
        {"fifo", [](const fs::path& t) { ASSERT_EQ(::mkfifo((t / "sub/fifo").c_str(), 0600), 0); }, true},
        {"hard link", [](const fs::path& t) { fs::create_hard_link(t / "sub/file", t / "sub/second"); }, true},
    };
    for (const Case& c : cases) {
        // A fresh scratch per case, so an entry made for one case cannot make a later case fail.
        UpdaterScratch scratch;
        // Written first so that sub exists for the links and the hard link has a target.
        writeFile(scratch.temp / "sub/file", "x");
        c.make(scratch.temp);
        // An empty string means the tree is accepted; otherwise it describes the refused entry.
        std::string refused = tavrel::updater::refusedTreeEntry(scratch.temp);
        EXPECT_EQ(!refused.empty(), c.refused) << c.name << ": " << refused;
    }
}

TEST(ArchiveRoom, TheListedSizesOfTheFilesAreSummed)
{
    UpdaterScratch scratch;
    // 3 << 20 is 3,145,728 bytes of zeros; the listed sizes are expected to sum to 3,145,731.
    const fs::path archive = scratch.makeZeroArchive(3 << 20);
    RunResult listed = runProgram("/usr/bin/7z", {"l", "-slt", archive.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    const auto size = tavrel::updater::unpackedSize(listed.output);
    // An empty unknown means every entry's size was read.
    EXPECT_EQ(size.unknown, "");
    EXPECT_EQ(size.bytes, (3u << 20) + 3u);

    // The listing's header block, ended by the dashed separator; the entries of each case follow
    // it.
    const std::string head = "Path = x.7z\nType = 7z\nPhysical Size = 10\n\n----------\n";
    struct Case {
        const char* name;
        std::string entries;
        std::uint64_t bytes;
        std::string unknown;
    };
    const Case cases[] = {
        {"a folder without a size", "Path = d\nFolder = +\nSize = \n\nPath = d/f\nSize = 5\n", 5, ""},
        {"a file without a size", "Path = f\nSize = 5\n\nPath = g\nAttributes = A -rw-r--r--\n", 0,
         "g: its unpacked size is not listed"},
        {"a size that is no number", "Path = f\nSize = 5x\n", 0, "f: its unpacked size is not listed"},
        {"sizes beyond 64 bits", "Path = f\nSize = 18446744073709551615\n\nPath = g\nSize = 1\n", 0,
         "g: its unpacked size is out of range"},
    };
    for (const Case& c : cases) {
        const auto parsed = tavrel::updater::unpackedSize(head + c.entries);
        EXPECT_EQ(parsed.bytes, c.bytes) << c.name;
        EXPECT_EQ(parsed.unknown, c.unknown) << c.name;
    }
}

TEST(ArchiveRoom, AnArchiveMustStayBelowTheLimitAndLeaveTheMarginFree)
{
    using tavrel::updater::FreeSpace;
    struct Case {
        const char* name;
        std::uint64_t unpacked;
        std::vector<FreeSpace> needs;
        std::string refused;
    };
    // Each FreeSpace gives a path, its free bytes and how many copies of the unpacked size it must
    // hold; the limit is 1000 and the margin 200.
    const Case cases[] = {
        {"fits", 500, {{"/t", 1000, 1}, {"/i", 700, 1}}, ""},
        {"exactly fits", 400, {{"/t", 1000, 2}}, ""},
        {"over the limit", 1001, {{"/t", 100000, 1}}, "it unpacks to 1001 bytes, more than the limit of 1000 bytes"},
        {"twice on one file system", 401, {{"/t", 1000, 2}},
         "it unpacks to 401 bytes; the file system of /t has 1000 bytes free, needs them 2 times (unpacked and "
         "installed) and keeps 200 free"},
        {"the second file system", 600, {{"/t", 5000, 1}, {"/i", 700, 1}},
         "it unpacks to 600 bytes; the file system of /i has 700 bytes free, needs them and keeps 200 free"},
        {"less free than the margin", 0, {{"/t", 100, 1}}, ""},
        {"less free than the margin", 1, {{"/t", 100, 1}},
         "it unpacks to 1 bytes; the file system of /t has 100 bytes free, needs them and keeps 200 free"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tavrel::updater::refusedUnpackedSize(c.unpacked, 1000, c.needs, 200), c.refused) << c.name;
}

TEST(InstallTree, NeverWritesThroughLinksOfTheInstallation)
{
    UpdaterScratch scratch;
    const fs::path source = scratch.temp / "unpacked";
    const fs::path outside = scratch.root / "outside";
    writeFile(source / "config.json", "new config");
    writeFile(source / "plugins/p.so", "new plugin");
    writeFile(source / "lib/deep/l.so", "new lib");
    writeFile(outside / "config.json", "outside file");
    fs::create_directories(outside / "plugins");
    // The installation's file and one of its folders lead out of it.
    fs::create_directories(scratch.install / "lib");
    fs::create_symlink(outside / "config.json", scratch.install / "config.json");
    fs::create_directory_symlink(outside / "plugins", scratch.install / "plugins");

    // The archive name is never used here; only the two tree passes below are run.
    Updater updater("unused.7z", scratch.install.string(), 0);
    std::ostringstream out;
    // All progress text goes to this stream, so the test can read it afterwards.
    updater.out = &out;
    // Folders are made first, then files copied; both passes report success even though the
    // plugins link could not become a folder.
    EXPECT_TRUE(updater.createFolderTree(source, scratch.install));
    EXPECT_TRUE(updater.copyTree(source, scratch.install));

    // Nothing outside the installation changed: the links were replaced or left, never written
    // through.
    EXPECT_EQ(readFile(outside / "config.json"), "outside file");
    EXPECT_TRUE(fs::is_empty(outside / "plugins"));
    EXPECT_FALSE(fs::is_symlink(scratch.install / "config.json"));
    EXPECT_EQ(readFile(scratch.install / "config.json"), "new config");
    EXPECT_EQ(readFile(scratch.install / "lib/deep/l.so"), "new lib");
    // The folder link cannot be made a folder, so it is reported and remembered as not replaced.
    EXPECT_THAT(out.str(), HasSubstr("\n\n Failed Creating folder: " + (scratch.install / "plugins").string()));
    EXPECT_THAT(out.str(), HasSubstr("\nCould not replace: " + (scratch.install / "plugins").string()));
    EXPECT_THAT(out.str(), HasSubstr("Created " + (scratch.install / "lib/deep").string() + "\n"));
    // Only folders the pass created are logged: lib existed already, lib/deep did not.
    EXPECT_THAT(out.str(), Not(HasSubstr("Created " + (scratch.install / "lib").string() + "\n")));
    // A path left unreplaced sets rebootRequired and is listed by notReplaced.
    EXPECT_TRUE(updater.rebootRequired);
    EXPECT_THAT(updater.notReplaced(), ::testing::ElementsAre(scratch.install / "plugins"));
}

TEST(SystemPrograms, ANameHoldingTheProductWordInAnyCaseIsClosed)
{
    // Matching ignores case and needs the whole product word: "Tavre" is one letter short, and the
    // two tool names do not contain it.
    const std::pair<const char*, bool> cases[] = {
        {"Tavrel", true},         {"Tavrel Daemon", true}, {"Tavrel Control", true}, {"Tavrel Logo", true},
        {"old-TAVREL-1.6", true}, {"TavUpdater", false},   {"TavScript", false},     {"Tavre", false},
    };
    for (const auto& [name, closed] : cases)
        EXPECT_EQ(tavrel::updater::isSystemProgram(name), closed) << name;
}

TEST(UpdateSequence, AFailedMachineRestartStartsTheDaemonInstead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the updater runs its tools elevated; without root that goes through pkexec";
    UpdaterScratch scratch;
    scratch.placeStandIn(scratch.install / "Tavrel Daemon");
    // A folder in the installation where the archive has a file of the same name, so that one path
    // cannot be installed.
    fs::create_directories(scratch.install / "busy");
    writeFile(scratch.root / "cargo/busy", "a file where the installation has a folder");
    fs::path archive = scratch.make7z(scratch.root / "cargo", "update.7z");
    ::setenv("TMPDIR", scratch.temp.c_str(), 1);
    ::setenv("TAV_STAND_IN_LOG", scratch.standInLog.c_str(), 1);

    Updater updater(archive.string(), scratch.install.string(), 0);
    std::ostringstream out;
    updater.out = &out;
    // Reboots are allowed, and the restart hook below reports failure, so the run must fall back
    // to starting the daemon.
    updater.allowReboot = true;
    int restartRequests = 0;
    // Counts how often a restart is asked for, and returns false as a failed restart.
    updater.restartMachine = [&restartRequests] {
        ++restartRequests;
        return false;
    };
    // Everything but the conflicting path was installed, hence InstalledInPart.
    EXPECT_EQ(updater.run(), Updater::InstalledInPart);

    EXPECT_EQ(restartRequests, 1);
    EXPECT_THAT(out.str(), HasSubstr("Reboot called..."));
    // After the failed restart the daemon is started exactly once, from the installation folder.
    EXPECT_THAT(scratch.daemonStarts(), ::testing::ElementsAre(scratch.daemonStartedHere()));
}

} // namespace
