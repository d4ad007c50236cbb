// The TavUpdater program end to end: real 7z archives, real stand-in processes, the real waits.

#include "tests/updater/updater_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iterator>
#include <random>
#include <thread>

#include <unistd.h>

using namespace tavrel::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Printed at the start of a run on an accepted command line; refused command lines must not print
// it.
const std::string banner = "Tavrel Update Engine 1.0.0\n";
// The line printed when unpacking fails or the archive is refused before anything is installed.
const std::string failedExtract = "Failed to extract files... cant continue... ";
// The exit statuses of a run that did not install the whole update.
constexpr int notInstalled = 2;
// An exception ended the run.
constexpr int failed = 3;
// Some files were installed and others could not be.
constexpr int installedInPart = 4;

// The target of /proc/<pid>/exe; the error_code overload gives an empty path instead of throwing
// when the process or link is gone.
std::string rawExecutable(pid_t pid)
{
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

bool hasRoot()
{
    return ::geteuid() == 0;
}

// The if has no braces and guards only the skip, so the macro must stand as a whole statement at
// the start of a test.
#define REQUIRE_ROOT()                                                                                       \
    if (!hasRoot())                                                                                          \
    GTEST_SKIP() << "the updater runs its tools elevated; without root that goes through pkexec"

struct CommandLineCase {
    std::vector<std::string> arguments;
    std::string expected;
};

TEST(UpdaterCommandLine, RefusedCommandLinesEndWithOneAndNoBanner)
{
    // Each case is a command line and a piece of text its output must contain.
    const CommandLineCase cases[] = {
        {{}, "cargo file missing\n"},
        {{"--help", "--cargo=update.7z"}, "Allowed options:\n  --help "},
        {{"--cargo=update.7z", "--process=abc"}, "Updater threw an exception: the argument ('abc')"},
        {{"--cargo=update.7z", "--reboot=1"}, "Updater threw an exception: option '--reboot'"},
        {{"--cargo=update.7z", "--frobnicate"}, "Updater threw an exception: unrecognised option"},
        {{"--cargo"}, "Updater threw an exception: "},
        // A word that is no option (a destination given without --destination) would otherwise be
        // dropped and the update laid over the working folder.
        {{"--cargo=update.7z", "/opt/elsewhere"}, "Updater threw an exception: unexpected argument '/opt/elsewhere'"},
    };
    for (const CommandLineCase& c : cases) {
        // A fresh scratch per case, so no case sees the daemon starts of another.
        UpdaterScratch scratch;
        RunResult run = scratch.runUpdater(c.arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.output, HasSubstr(c.expected));
        EXPECT_THAT(run.output, Not(HasSubstr(banner)));
        // A refused command line never reaches the point where the daemon is started.
        EXPECT_TRUE(scratch.daemonStarts().empty());
    }
}

TEST(UpdaterRun, InstallsOverItsOwnRunningProgramsOnlyLeavesNoUnpackedTreeAndStartsTheDaemon)
{
    REQUIRE_ROOT();
    UpdaterScratch scratch;
    const fs::path& install = scratch.install;
    for (const char* program : {"Tavrel", "Tavrel Logo", "TavScript", "Tavrel Daemon"})
        scratch.placeStandIn(install / program);
    writeFile(install / "keep.txt", "not in the archive");
    writeFile(install / "config/settings.json", "{\"old\": true}");
    // An older backup that the run must replace with the current installation.
    const fs::path backup = scratch.root / "backups" / "install.7z";
    writeFile(backup, "an older backup");

    const fs::path cargo = scratch.root / "cargo";
    // owner_all is checked later to survive installation.
    writeFile(cargo / "Tavrel", "new controller", fs::perms::owner_all);
    writeFile(cargo / "TavScript", "new script tool", fs::perms::owner_all);
    writeFile(cargo / "config/settings.json", "{\"new\": true}");
    writeFile(cargo / "lib/plugins/deep/plugin.so", "plugin");
    // The script records its working folder, checked later to be the installation.
    writeFile(cargo / "upgrade.sh", "pwd > upgrade-ran\n");
    const fs::path archive = scratch.make7z(cargo, "update.7z");

    // "Tavrel" ends on SIGTERM, "Tavrel Logo" ignores it; "TavScript" is no program to close.
    auto& controller = scratch.startStandIn(install / "Tavrel");
    auto& logo = scratch.startStandIn(install / "Tavrel Logo", {"--ignore-term"});
    auto& scriptTool = scratch.startStandIn(install / "TavScript");
    // A program of the same name elsewhere is not ours to close.
    scratch.placeStandIn(scratch.root / "elsewhere" / "Tavrel");
    auto& stranger = scratch.startStandIn(scratch.root / "elsewhere" / "Tavrel");

    // No --process is given, so there is no parent to wait for.
    RunResult run = scratch.runUpdater({"--destination=" + install.string(), "--cargo=" + archive.string(),
                                        "--backup=" + backup.string()});
    EXPECT_EQ(run.exitCode, 0);
    const std::string& out = run.output;
    EXPECT_THAT(out, HasSubstr(banner));
    // find returns npos when the text is missing, and npos is larger than any position, so this
    // holds when there is no wait line at all or when it comes after the kills.
    EXPECT_GT(out.find("Waiting for process to exit..."), out.find("Killing ")) << "no parent to wait for";
    EXPECT_THAT(out, HasSubstr("Killing Tavrel\n"));
    EXPECT_THAT(out, HasSubstr("Killing Tavrel Logo\n"));
    // Two programs are closed: TavScript is not closed by name, and the program of the same name
    // elsewhere is not closed by place.
    EXPECT_EQ(countOf(out, "Killing "), 2u) << out;
    // One timeout: the program that ignores SIGTERM keeps running until the wait runs out.
    EXPECT_EQ(countOf(out, "Timed out waiting for process :(\n"), 1u) << out;
    EXPECT_THAT(out, HasSubstr("\n\n Archiving: 7z a \"" + backup.string() + "\" \"" + install.string() + "\"\n\n"));
    EXPECT_THAT(out, HasSubstr("\n\n Unziping: 7z.exe  x \"" + archive.string() + "\" -o\""));
    EXPECT_THAT(out, HasSubstr("\n\n Copying Files \n\n"));
    EXPECT_THAT(out, HasSubstr("\n\nDone!\n\n"));
    EXPECT_THAT(out, Not(HasSubstr(failedExtract)));
    EXPECT_THAT(out, Not(HasSubstr("Reboot called")));

    ASSERT_TRUE(controller.waitForExit(10000));
    // The first program ended on SIGTERM; the second had to be ended with SIGKILL after the
    // timeout.
    EXPECT_EQ(controller.exitSignal(), SIGTERM);
    ASSERT_TRUE(logo.waitForExit(10000));
    EXPECT_EQ(logo.exitSignal(), SIGKILL);
    // The program outside the installation is still running.
    EXPECT_FALSE(stranger.waitForExit(0));

    // The running script tool's file was replaced under it: it runs on from the old file.
    EXPECT_FALSE(scriptTool.waitForExit(0));
    // The kernel marks the executable link " (deleted)" once the old file is unlinked, so the file
    // was replaced by a new one rather than overwritten in place.
    EXPECT_EQ(rawExecutable(scriptTool.pid()), (install / "TavScript").string() + " (deleted)");
    EXPECT_EQ(readFile(install / "TavScript"), "new script tool");

    // snapshot maps each file's relative path to its contents.
    auto installed = snapshot(install);
    EXPECT_EQ(installed["Tavrel"], "new controller");
    EXPECT_EQ(installed["config/settings.json"], "{\"new\": true}");
    EXPECT_EQ(installed["lib/plugins/deep/plugin.so"], "plugin");
    // Files the archive does not bring stay.
    EXPECT_EQ(installed["keep.txt"], "not in the archive");
    EXPECT_TRUE(fs::status(install / "Tavrel").permissions() == fs::perms::owner_all);
    // The archive's script ran in the installation folder and was deleted.
    EXPECT_EQ(installed["upgrade-ran"], install.string() + "\n");
    EXPECT_EQ(installed.count("upgrade.sh"), 0u);

    // The backup holds the installation as it was before; no partial archive is left.
    RunResult listed = runProgram("/usr/bin/7z", {"l", "-slt", backup.string()});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    // Backup entries are listed below "install dir/"; lib, which only the update brings, is
    // absent, so the backup was made before copying.
    EXPECT_THAT(listed.output, HasSubstr("Path = install dir/keep.txt"));
    EXPECT_THAT(listed.output, Not(HasSubstr("Path = install dir/lib")));
    // The backup folder holds one entry: the new backup replaced the old one in place.
    EXPECT_EQ(std::distance(fs::directory_iterator(backup.parent_path()), fs::directory_iterator{}), 1)
        << "only the backup is left";
    EXPECT_TRUE(fs::is_empty(scratch.temp)) << "the unpacked tree is removed";

    EXPECT_THAT(scratch.daemonStarts(), ::testing::ElementsAre(scratch.daemonStartedHere()));
    // No command record means no reboot was asked for.
    EXPECT_FALSE(fs::exists(scratch.commandRecord));
}

TEST(UpdaterRun, CorruptArchiveLeavesTheInstallationAndStartsTheDaemon)
{
    REQUIRE_ROOT();
    UpdaterScratch scratch;
    scratch.placeStandIn(scratch.install / "Tavrel Daemon");
    writeFile(scratch.install / "data.bin", "installed");
    const fs::path cargo = scratch.root / "cargo";
    // A fixed seed makes the archive the same on each run; random bytes cannot be compressed away,
    // so the packed data spans the damaged range.
    std::mt19937 generator(49);
    std::string noise;
    for (int i = 0; i < 50000; ++i)
        noise += static_cast<char>(generator());
    writeFile(cargo / "data.bin", noise);
    writeFile(cargo / "other.bin", noise + noise);
    fs::path archive = scratch.make7z(cargo, "update.7z");
    // Damage the packed data; the listing at the end of the archive stays readable.
    std::string bytes = readFile(archive);
    // Inverting bytes 1000 to 1099 damages the packed data.
    for (std::size_t i = 1000; i < 1100; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    writeFile(archive, bytes);
    auto before = snapshot(scratch.install);

    RunResult run = scratch.runUpdater({"--dest=" + scratch.install.string(), "--cargo=" + archive.string()});
    EXPECT_EQ(run.exitCode, notInstalled) << "a failed update is no success";
    // The failure line is followed directly by the closing line: nothing was copied in between.
    EXPECT_THAT(run.output, HasSubstr(failedExtract + "\n\nDone!\n\n"));
    EXPECT_THAT(run.output, Not(HasSubstr("Copying Files")));
    EXPECT_EQ(snapshot(scratch.install), before);
    EXPECT_TRUE(fs::is_empty(scratch.temp));
    EXPECT_THAT(scratch.daemonStarts(), ::testing::ElementsAre(scratch.daemonStartedHere()));
}

enum class Hazard { ClimbsOut, Absolute, LinkThenFileThroughIt, LinkIn7z };

// Indexed by the enum's value, so this list must keep the enum's order.
std::string hazardName(const ::testing::TestParamInfo<Hazard>& info)
{
    static const char* const names[] = {"ClimbsOut", "Absolute", "LinkThenFileThroughIt", "LinkIn7z"};
    return names[static_cast<int>(info.param)];
}

class RefusedArchive : public ::testing::TestWithParam<Hazard> {};

TEST_P(RefusedArchive, NothingIsUnpackedOrInstalled)
{
    REQUIRE_ROOT();
    UpdaterScratch scratch;
    scratch.placeStandIn(scratch.install / "Tavrel Daemon");
    writeFile(scratch.install / "data.bin", "installed");
    const fs::path outside = scratch.root / "outside";
    fs::create_directories(outside);
    writeFile(scratch.root / "secret", "not for the installation");

    fs::path archive = scratch.root / "update.tar";
    // A tar with one harmless file, to which each case adds its one hazard.
    TarWriter tar;
    tar.file("data.bin", "new");
    switch (GetParam()) {
    case Hazard::ClimbsOut:
        // Two ".." steps from sub climb one level above the unpacking folder.
        tar.file("sub/../../escaped", "x");
        break;
    case Hazard::Absolute:
        tar.file((outside / "absolute").string(), "x");
        break;
    case Hazard::LinkThenFileThroughIt:
        // The link is written first, so the file that follows would land outside through it.
        tar.symlink("lib", outside.string());
        tar.file("lib/through", "x");
        break;
    // Uses a 7z archive holding a link to a file outside instead; archive is replaced here, so the
    // tar is not saved below.
    case Hazard::LinkIn7z: {
        const fs::path cargo = scratch.root / "cargo";
        writeFile(cargo / "data.bin", "new");
        fs::create_symlink(scratch.root / "secret", cargo / "copied-secret");
        archive = scratch.make7z(cargo, "update.7z");
        break;
    }
    }
    if (GetParam() != Hazard::LinkIn7z)
        tar.save(archive);
    auto before = snapshot(scratch.install);

    RunResult run = scratch.runUpdater({"--dest=" + scratch.install.string(), "--cargo=" + archive.string()});
    EXPECT_EQ(run.exitCode, notInstalled);
    EXPECT_THAT(run.output, HasSubstr("Refusing the update archive: "));
    EXPECT_THAT(run.output, HasSubstr(failedExtract));
    EXPECT_EQ(snapshot(scratch.install), before);
    // Nothing reached the folder outside, the parent of the unpacking folder or the installation.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(scratch.root / "escaped"));
    EXPECT_TRUE(fs::is_empty(scratch.temp));
    EXPECT_THAT(scratch.daemonStarts(), ::testing::ElementsAre(scratch.daemonStartedHere()));
}

INSTANTIATE_TEST_SUITE_P(Hazards, RefusedArchive,
                         ::testing::Values(Hazard::ClimbsOut, Hazard::Absolute, Hazard::LinkThenFileThroughIt,
                                           Hazard::LinkIn7z),
                         hazardName);

// A file the installation cannot take ("bin" is a folder there) keeps the unpacked tree for the
// operator and asks for a machine restart, which is recorded, never run, in tests.
class NotReplaceable : public ::testing::TestWithParam<bool> {};

TEST_P(NotReplaceable, KeepsTheTreeRunsNoScriptTheArchiveDidNotBringAndRestartsOnlyWhenAllowed)
{
    REQUIRE_ROOT();
    const bool allowReboot = GetParam();
    UpdaterScratch scratch;
    scratch.placeStandIn(scratch.install / "Tavrel Daemon");
    // Makes bin a folder in the installation, where the archive has a file named bin.
    writeFile(scratch.install / "bin/tool", "a folder where the update has a file");
    // Left by someone else: never run by an update that does not bring it.
    writeFile(scratch.install / "upgrade.sh", "touch stale-script-ran\n");
    const fs::path cargo = scratch.root / "cargo";
    writeFile(cargo / "bin", "a file");
    writeFile(cargo / "ok.txt", "installed");
    fs::path archive = scratch.make7z(cargo, "update.7z");

    std::vector<std::string> arguments{"--dest=" + scratch.install.string(), "--cargo=" + archive.string()};
    // Restarting the machine is allowed only with this flag.
    if (allowReboot)
        arguments.push_back("--reboot");
    RunResult run = scratch.runUpdater(arguments);
    EXPECT_EQ(run.exitCode, installedInPart);
    EXPECT_THAT(run.output, HasSubstr("\nCould not replace: " + (scratch.install / "bin").string()));
    EXPECT_EQ(readFile(scratch.install / "ok.txt"), "installed");
    // The folder and its contents stay; the archive's file named bin is not installed.
    EXPECT_EQ(readFile(scratch.install / "bin/tool"), "a folder where the update has a file");
    EXPECT_TRUE(fs::exists(scratch.install / "upgrade.sh"));
    EXPECT_FALSE(fs::exists(scratch.install / "stale-script-ran"));

    // The unpacked tree stays for the file that is still to be installed.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(scratch.temp))
        kept.push_back(entry.path());
    // One unpacked tree is kept, holding the file that could not be installed.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(kept[0] / "bin"), "a file");

    if (allowReboot) {
        EXPECT_THAT(run.output, HasSubstr("\n\n\nReboot called...\n\n\n"));
        // The reboot command is recorded, and the daemon is not started, since the machine is to
        // restart.
        EXPECT_THAT(readFile(scratch.commandRecord), HasSubstr("=> systemctl reboot\n"));
        EXPECT_TRUE(scratch.daemonStarts().empty());
    } else {
        EXPECT_THAT(run.output, Not(HasSubstr("Reboot called")));
        EXPECT_FALSE(fs::exists(scratch.commandRecord));
        // Without --reboot there is no restart, so the daemon is started as after any other run.
        EXPECT_THAT(scratch.daemonStarts(), ::testing::ElementsAre(scratch.daemonStartedHere()));
    }
}

INSTANTIATE_TEST_SUITE_P(Reboot, NotReplaceable, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Allowed" : "NotAllowed");
                         });

TEST(UpdaterRun, WithoutSevenZipTheOldBackupStaysAndTheDaemonStarts)
{
    REQUIRE_ROOT();
    UpdaterScratch scratch;
    scratch.placeStandIn(scratch.install / "Tavrel Daemon");
    const fs::path cargo = scratch.root / "cargo";
    writeFile(cargo / "new.txt", "new");
    fs::path archive = scratch.make7z(cargo, "update.7z");
    const fs::path backup = scratch.root / "backup.7z";
    writeFile(backup, "the last good backup");
    fs::create_directories(scratch.root / "empty-path");

    // "--dest" is a prefix of "destination".
    RunResult run = scratch.runUpdater(
        {"--dest", scratch.install.string(), "--cargo=" + archive.string(), "--backup=" + backup.string()},
        {"PATH=" + (scratch.root / "empty-path").string()});
    EXPECT_EQ(run.exitCode, notInstalled);
    EXPECT_THAT(run.output, HasSubstr(banner));
    EXPECT_THAT(run.output, HasSubstr("Archiving: 7z a "));
    EXPECT_THAT(run.output, HasSubstr(failedExtract + "\n\nDone!\n\n"));
    // The existing backup is untouched when no new backup could be made.
    EXPECT_TRUE(readFile(backup) == "the last good backup");
    EXPECT_FALSE(fs::exists(scratch.install / "new.txt"));
    EXPECT_THAT(scratch.daemonStarts(), ::testing::ElementsAre(scratch.daemonStartedHere()));
}

TEST(UpdaterRun, AnErrorStillStartsTheDaemon)
{
    REQUIRE_ROOT();
    UpdaterScratch scratch;
    scratch.placeStandIn(scratch.install / "Tavrel Daemon");
    // No temporary folder can be made under a folder that does not exist.
    RunResult run = scratch.runUpdater({"--dest=" + scratch.install.string(), "--cargo=update.7z"},
                                       {"TMPDIR=" + (scratch.root / "missing").string()});
    EXPECT_EQ(run.exitCode, failed);
    EXPECT_THAT(run.output, HasSubstr("\n\nSomething threw!!!!\n\n"));
    // The raw filesystem message does not reach the output.
    EXPECT_THAT(run.output, Not(HasSubstr("could not find non-existing directory")));
    EXPECT_THAT(run.output, Not(HasSubstr("Done!")));
    // Even when it fails this way, the run takes at least 4.9 seconds before it exits.
    EXPECT_GE(run.elapsed.count(), 4900);
    EXPECT_THAT(scratch.daemonStarts(), ::testing::ElementsAre(scratch.daemonStartedHere()));
}

// An archive of a few kB that unpacks to far more than it is: refused from its listing before
// anything is unpacked, with the sizes in the output.
TEST(UpdaterRun, AnArchiveThatUnpacksBeyondTheLimitIsRefused)
{
    REQUIRE_ROOT();
    UpdaterScratch scratch;
    scratch.placeStandIn(scratch.install / "Tavrel Daemon");
    writeFile(scratch.install / "data.bin", "installed");
    // 8 << 20 is 8,388,608 bytes of zeros; the listing sums to 8,388,611, the number in the
    // refusal.
    const fs::path archive = scratch.makeZeroArchive(8 << 20);
    ASSERT_LT(fs::file_size(archive), 100000u);
    auto before = snapshot(scratch.install);

    RunResult run = scratch.runUpdater({"--dest=" + scratch.install.string(), "--cargo=" + archive.string()},
                                       {"TAV_UPDATE_UNPACK_LIMIT=1048576"});
    EXPECT_EQ(run.exitCode, notInstalled);
    EXPECT_THAT(run.output, HasSubstr("Refusing the update archive: it unpacks to 8388611 bytes, more than the "
                                      "limit of 1048576 bytes\n"));
    EXPECT_THAT(run.output, HasSubstr(failedExtract));
    EXPECT_EQ(snapshot(scratch.install), before);
    EXPECT_TRUE(fs::is_empty(scratch.temp));
    EXPECT_THAT(scratch.daemonStarts(), ::testing::ElementsAre(scratch.daemonStartedHere()));
}

// The bytes of the files below `root` now; 0 when it is gone.
std::uintmax_t bytesBelow(const fs::path& root)
{
    std::uintmax_t total = 0;
    std::error_code error;
    // The error_code overloads end the walk instead of throwing when folders vanish while 7z is
    // still writing or being cleaned up.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::error_code gone;
        // A file that vanished between listing and sizing adds nothing.
        const std::uintmax_t size = it->is_regular_file(gone) ? fs::file_size(it->path(), gone) : 0;
        if (!gone)
            total += size;
    }
    return total;
}

// A gzip whose trailer lists 1,000 bytes for 64 MiB of data passes the listing's checks; 7z
// would write all of it before it finds the sum wrong. No file may grow past the listed size.
TEST(UpdaterRun, AnArchiveThatListsLessThanItUnpacksStopsAtTheListedSize)
{
    REQUIRE_ROOT();
    UpdaterScratch scratch;
    scratch.placeStandIn(scratch.install / "Tavrel Daemon");
    writeFile(scratch.install / "data.bin", "installed");
    const fs::path payload = scratch.root / "payload.bin";
    writeFile(payload, "");
    // 64 MiB of zeros, which gzip packs into a small file.
    fs::resize_file(payload, std::uintmax_t{64} << 20);
    // gzip replaces payload.bin with payload.bin.gz.
    ASSERT_EQ(runProgram("/bin/gzip", {"-1", payload.string()}).exitCode, 0);
    const fs::path archive = scratch.root / "payload.bin.gz";
    std::string bytes = readFile(archive);
    ASSERT_GT(bytes.size(), 4u);
    const unsigned listed = 1000;
    // A gzip trailer ends with the unpacked size as four little-endian bytes; 1000 becomes 0xE8,
    // 0x03, 0x00, 0x00.
    for (int i = 0; i < 4; ++i)
        bytes[bytes.size() - 4 + i] = static_cast<char>((listed >> (8 * i)) & 0xFF);
    writeFile(archive, bytes);
    auto before = snapshot(scratch.install);

    std::atomic<bool> done{false};
    std::atomic<std::uintmax_t> most{0};
    // Polls about once a millisecond and keeps the largest total seen below the unpacking folder
    // during the run.
    std::thread watch([&] {
        while (!done) {
            most = std::max<std::uintmax_t>(most, bytesBelow(scratch.temp));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    RunResult run = scratch.runUpdater({"--dest=" + scratch.install.string(), "--cargo=" + archive.string()});
    // Set only after the run has returned, so the watcher covers all of it.
    done = true;
    watch.join();
    EXPECT_EQ(run.exitCode, notInstalled);
    EXPECT_THAT(run.output, HasSubstr("Stopped 7z: a file grew past 1000 bytes, more than the archive lists\n"));
    EXPECT_THAT(run.output, HasSubstr(failedExtract));
    // At no time did more than the listed 1000 bytes exist in the unpacking folder.
    EXPECT_LE(most.load(), listed);
    EXPECT_EQ(snapshot(scratch.install), before);
    EXPECT_TRUE(fs::is_empty(scratch.temp));
    EXPECT_THAT(scratch.daemonStarts(), ::testing::ElementsAre(scratch.daemonStartedHere()));
}

// The unpacked tree must fit where it is unpacked, with room to spare: here a 4 MB file system
// (a tmpfs in a mount namespace of the updater's own).
TEST(UpdaterRun, AnArchiveThatDoesNotFitTheFreeSpaceIsRefused)
{
    REQUIRE_ROOT();
    UpdaterScratch scratch;
    scratch.placeStandIn(scratch.install / "Tavrel Daemon");
    const fs::path archive = scratch.makeZeroArchive(8 << 20);
    auto before = snapshot(scratch.install);

    // The third argument wraps the run: a private mount namespace in which a 4 MiB tmpfs is
    // mounted over the temporary folder ($0), then the updater command ($@) runs inside it.
    RunResult run = scratch.runUpdater(
        {"--dest=" + scratch.install.string(), "--cargo=" + archive.string()}, {},
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
         "mount -t tmpfs -o size=4m tav-test \"$0\" && exec \"$@\"", scratch.temp.string()});
    EXPECT_EQ(run.exitCode, notInstalled) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Refusing the update archive: it unpacks to 8388611 bytes; the file system of " +
                                      scratch.temp.string() + "/"));
    // 268435456 is 256 MiB, the margin the updater keeps free.
    EXPECT_THAT(run.output, HasSubstr(" bytes free, needs them and keeps 268435456 free\n"));
    EXPECT_THAT(run.output, HasSubstr(failedExtract));
    EXPECT_EQ(snapshot(scratch.install), before);
    EXPECT_THAT(scratch.daemonStarts(), ::testing::ElementsAre(scratch.daemonStartedHere()));
}

class ParentWait : public ::testing::TestWithParam<bool> {};

TEST_P(ParentWait, WaitsUpToThreeSecondsForTheParent)
{
    REQUIRE_ROOT();
    const bool parentEnds = GetParam();
    UpdaterScratch scratch;
    tavrel::platform::ProcessHandle parent =
        tavrel::platform::ProcessHandle::start({"/bin/sleep", parentEnds ? "1" : "30"});
    ASSERT_TRUE(parent.valid());

    // The archive is missing, so every run ends as not installed, after the wait.
    RunResult run = scratch.runUpdater({"--dest=" + scratch.install.string(), "--cargo=missing.7z",
                                        "--process=" + std::to_string(parent.pid())});
    EXPECT_EQ(run.exitCode, notInstalled);
    EXPECT_THAT(run.output, HasSubstr("\n\nWaiting for process to exit...\n"));
    if (parentEnds) {
        EXPECT_THAT(run.output, Not(HasSubstr("Timed out")));
        EXPECT_TRUE(parent.waitForExit(0));
    } else {
        EXPECT_THAT(run.output, HasSubstr("Waiting for process to exit...\nTimed out waiting for process :(\n"));
        // The wait lasts about three seconds; 2900 ms leaves slack for timing.
        EXPECT_GE(run.elapsed.count(), 2900);
        EXPECT_FALSE(parent.waitForExit(0));
        // The sleeping parent is killed and reaped, so it does not outlive the test.
        parent.sendSignal(SIGKILL);
        parent.waitForExit(10000);
    }
    EXPECT_THAT(run.output, HasSubstr(failedExtract));
}

INSTANTIATE_TEST_SUITE_P(Parent, ParentWait, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Ends" : "RunsOn");
                         });

} // namespace
