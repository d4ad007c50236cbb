#include "tools/updater/updater.h"

#include "platform/command_runner.h"
#include "platform/process.h"
#include "tools/updater/archive_check.h"
#include "tools/updater/install.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavrel::updater {

namespace {

constexpr int parentWaitMs = 3000;
constexpr int closeWaitMs = 2000;
constexpr int pauseMs = 2000;
constexpr int failurePauseMs = 5000;
constexpr int temporaryNameTries = 1001;
// No installation comes near this; an archive that unpacks to more is not an update.
constexpr std::uint64_t maxUnpackedBytes = std::uint64_t{4} << 30;
// Left free on a file system after unpacking and installing, for the programs and their logs.
constexpr std::uint64_t keptFreeBytes = std::uint64_t{256} << 20;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

// Whether anything exists at `path` (a link counts, dangling or not); other errors than "not
// found" are raised.
bool existsAt(const fs::path& path)
{
    return fs::exists(linkStatus(path));
}

// Starts the daemon once, on every way out of the sequence, unless the machine is restarting.
class RestartGuard {
public:
    explicit RestartGuard(Updater& updater) : updater_(updater) {}
    ~RestartGuard()
    {
        if (rebooted)
            return;
        try {
            updater_.restartDaemon();
        } catch (...) {
            // Nothing more can be done from here; the sequence's own outcome is already reported.
        }
    }
    RestartGuard(const RestartGuard&) = delete;
    RestartGuard& operator=(const RestartGuard&) = delete;

    bool rebooted = false;

private:
    Updater& updater_;
};

// The built-in limit, or a lower one from TAV_UPDATE_UNPACK_LIMIT (bytes; tests use it).
std::uint64_t unpackLimit()
{
    const char* text = std::getenv("TAV_UPDATE_UNPACK_LIMIT");
    if (text == nullptr || *text == '\0')
        return maxUnpackedBytes;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && value < maxUnpackedBytes ? value : maxUnpackedBytes;
}

} // namespace

bool isSystemProgram(const std::string& fileName)
{
    std::string lower = fileName;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("tavrel") != std::string::npos;
}

Updater::Updater(const std::string& cargoText, const std::string& destinationText, std::uint32_t parent)
    : cargo(cargoText), destination(destinationText), parentPid(parent), out(&std::cout)
{
    restartMachine = [] {
        return platform::requestMachineRestart().outcome != platform::CommandRecord::Outcome::Failed;
    };
}

void Updater::say(const std::string& text)
{
    // Flushed at once: the programs started from here write to the same output.
    *out << text << std::flush;
}

Updater::Outcome Updater::run()
{
    try {
        RestartGuard guard(*this);
        try {
            return sequence(guard.rebooted);
        } catch (...) {
            discardTempFolder();
            throw;
        }
    } catch (...) {
        say("\n\nSomething threw!!!!\n\n");
        sleepMs(failurePauseMs);
    }
    return Failed;
}

Updater::Outcome Updater::sequence(bool& rebooted)
{
    waitForParent();
    closeTavrelProcesses();
    if (!backup.empty())
        makeBackup();

    tempFolder_ = makeTempFolder();
    const bool extracted = extract(tempFolder_) == 0;
    if (!extracted) {
        say("Failed to extract files... cant continue... ");
    } else {
        say("\n\n Copying Files \n\n");
        if (!createFolderTree(tempFolder_, destination))
            say("Failed to create folders... there may be trouble ahead... ");
        copyTree(tempFolder_, destination);
        runUpgradeScript(tempFolder_);
    }
    // The unpacked files are kept only for an operator to install what could not be replaced.
    discardTempFolder();

    say("\n\nDone!\n\n");
    sleepMs(pauseMs);

    if (rebootRequired && allowReboot) {
        rebooted = true;
        say("\n\n\nReboot called...\n\n\n");
        sleepMs(pauseMs);
        bool requested = false;
        try {
            requested = restartMachine();
        } catch (const std::exception&) {
        }
        if (!requested) {
            say("The machine could not be restarted; starting the daemon instead.\n");
            rebooted = false;
        }
    }
    if (!extracted)
        return NotInstalled;
    return notReplaced_.empty() ? Installed : InstalledInPart;
}

void Updater::waitForParent()
{
    if (parentPid == 0)
        return;
    platform::ProcessHandle parent = platform::ProcessHandle::adopt(static_cast<pid_t>(parentPid));
    if (!parent.valid())
        return;
    say("Waiting for process to exit...\n");
    if (!parent.waitForExit(parentWaitMs))
        say("Timed out waiting for process :(\n");
}

void Updater::closeTavrelProcesses()
{
    std::error_code error;
    fs::path folder = fs::weakly_canonical(fs::absolute(destination), error);
    if (error)
        return;
    for (const platform::ProcessEntry& entry : platform::listProcesses()) {
        if (entry.pid == ::getpid() || !isSystemProgram(entry.name) ||
            fs::path(entry.executable).parent_path() != folder)
            continue;
        say("Killing " + entry.name + "\n");
        platform::ProcessHandle process = platform::ProcessHandle::adopt(entry.pid);
        // The id may have passed to another program between the listing and the pidfd.
        if (!process.valid() || platform::processExecutable(entry.pid) != entry.executable)
            continue;
        if (process.sendSignal(SIGTERM)) {
            say("Waiting for process to exit...\n");
            if (!process.waitForExit(closeWaitMs))
                say("Timed out waiting for process :(\n");
        }
        if (!process.hasExited() && process.sendSignal(SIGKILL))
            process.waitForExit(closeWaitMs);
    }
}

fs::path Updater::sevenZip() const
{
    fs::path local = destination / "7z";
    if (existsAt(local))
        return local;
    return platform::findInPath("7z");
}

void Updater::makeBackup()
{
    std::error_code error;
    fs::path archive = fs::absolute(backup, error);
    fs::path folder = fs::absolute(destination, error);
    fs::create_directories(archive.parent_path(), error);
    // 7z adds to an archive that exists, so it writes a fresh one under another name, which
    // replaces the old backup only when it is complete.
    fs::path partial = archive.parent_path() / (".partial-" + archive.filename().string());
    fs::remove(partial, error);

    say("\n\n Archiving: 7z a " + quoted(archive) + " " + quoted(folder) + "\n\n");
    if (runElevatedAndWait(sevenZip(), {"a", partial.string(), folder.string()}) == 0)
        fs::rename(partial, archive, error);
    if (error || existsAt(partial))
        fs::remove(partial, error);
}

int Updater::extract(const fs::path& folder)
{
    fs::path archive = fs::absolute(cargo);
    say("\n\n Unziping: 7z.exe  x " + quoted(archive) + " -o" + quoted(folder) + "\n\n");
    fs::path program = sevenZip();
    if (program.empty() || !existsAt(program))
        return -1;

    // Nothing is unpacked from an archive with an entry that could land outside the folder.
    platform::SpawnOptions options;
    options.captureOutput = true;
    options.newSession = true;
    std::string listing;
    platform::ProcessHandle lister =
        platform::ProcessHandle::start({program.string(), "l", "-slt", archive.string()}, options);
    if (!lister.valid())
        return -1;
    constexpr std::size_t listingLimit = 64 << 20;
    lister.readOutput(listing, -1, listingLimit);
    lister.waitForExit(-1);
    if (lister.exitStatus() != 0)
        return lister.exitStatus() > 0 ? lister.exitStatus() : -1;
    std::string refused = listing.size() >= listingLimit ? "its listing is too long to check"
                                                         : refusedListingEntry(listing);
    if (refused.empty())
        refused = refusedRoom(listing, folder);
    if (!refused.empty()) {
        say("Refusing the update archive: " + refused + "\n");
        return -1;
    }

    // The listed sizes are the archive's own word (a gzip's is its last four bytes): no file
    // is let grow past the largest of them, whatever the data unpacks to.
    int code = runElevatedAndWait(program, {"x", archive.string(), "-o" + folder.string()},
                                  unpackedSize(listing).largest);
    if (code != 0)
        return code;
    refused = refusedTreeEntry(folder);
    if (!refused.empty()) {
        say("Refusing the update archive: " + refused + "\n");
        return -1;
    }
    return 0;
}

// Nothing is unpacked that could fill the disk: the listed sizes must stay below the limit and
// leave room on the file systems of the unpacked tree and of the installation.
std::string Updater::refusedRoom(const std::string& listing, const fs::path& folder) const
{
    const UnpackedSize size = unpackedSize(listing);
    if (!size.unknown.empty())
        return size.unknown;
    std::vector<FreeSpace> needs;
    std::vector<dev_t> devices;
    for (const fs::path& target : {folder, destination}) {
        // The installation folder may not exist yet: its nearest existing parent's file system takes it.
        std::error_code error;
        fs::path existing = fs::absolute(target, error);
        while (!fs::exists(existing, error) && existing.has_relative_path())
            existing = existing.parent_path();
        struct stat info {};
        struct statvfs space {};
        if (::stat(existing.c_str(), &info) != 0 || ::statvfs(existing.c_str(), &space) != 0)
            return "the free space of " + existing.string() + " cannot be read";
        const auto same = std::find(devices.begin(), devices.end(), info.st_dev);
        if (same != devices.end()) {
            ++needs[static_cast<std::size_t>(same - devices.begin())].copies;
            continue;
        }
        devices.push_back(info.st_dev);
        needs.push_back({existing.string(), std::uint64_t{space.f_bavail} * space.f_frsize, 1});
    }
    return refusedUnpackedSize(size.bytes, unpackLimit(), needs, keptFreeBytes);
}

int Updater::runElevatedAndWait(const fs::path& program, const std::vector<std::string>& arguments,
                                std::optional<std::uint64_t> fileSizeLimit)
{
    if (program.empty() || !existsAt(program))
        return -1;
    std::vector<std::string> command{fs::absolute(program).string()};
    command.insert(command.end(), arguments.begin(), arguments.end());

    platform::SpawnOptions options;
    options.newSession = true;
    options.fileSizeLimit = fileSizeLimit;
    std::error_code error;
    if (fs::is_directory(destination, error))
        options.workingDirectory = fs::absolute(destination, error).string();
    platform::ProcessHandle process = platform::ProcessHandle::start(platform::elevated(command), options);
    if (!process.valid())
        return -1;
    process.waitForExit(-1);
    if (fileSizeLimit && process.exitSignal() == SIGXFSZ)
        say("Stopped " + program.filename().string() + ": a file grew past " + std::to_string(*fileSizeLimit) +
            " bytes, more than the archive lists\n");
    return process.exitSignal() == 0 ? process.exitStatus() : -1;
}

fs::path Updater::makeTempFolder()
{
    const char* variable = std::getenv("TMPDIR");
    fs::path base = variable && *variable ? variable : "/tmp";
    say("Tempory folder path: " + base.string() + "\n");

    static std::mt19937 generator(std::random_device{}());
    for (int attempt = 0; attempt < temporaryNameTries; ++attempt) {
        std::uint64_t upper = generator();
        std::uint64_t lower = generator();
        std::ostringstream name;
        name << std::hex << ((upper << 32) | lower);
        fs::path candidate = base / name.str();
        // Only we may read or change what is unpacked before it is installed.
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            say("Tempory folder created: " + candidate.string() + "\n");
            return candidate;
        }
    }
    throw std::runtime_error("could not find non-existing directory");
}

void Updater::discardTempFolder()
{
    if (tempFolder_.empty() || !notReplaced_.empty())
        return;
    std::error_code error;
    fs::remove_all(tempFolder_, error);
    tempFolder_.clear();
}

void Updater::runUpgradeScript(const fs::path& unpacked)
{
    // Only the script that this archive brought runs, never one that was lying in the folder.
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(unpacked / "upgrade.sh", error)))
        return;
    fs::path script = destination / "upgrade.sh";
    if (!existsAt(script) || !filesEqual((unpacked / "upgrade.sh").string(), script.string()))
        return;

    platform::SpawnOptions options;
    options.inheritInput = true;
    if (fs::is_directory(destination, error))
        options.workingDirectory = fs::absolute(destination, error).string();
    platform::ProcessHandle process =
        platform::ProcessHandle::start(platform::elevated({"/bin/sh", fs::absolute(script).string()}), options);
    if (!process.valid())
        return;
    process.waitForExit(-1);
    fs::remove(script);
}

void Updater::restartDaemon()
{
    runElevatedAndWait(destination / "Tavrel Daemon", {});
}

bool Updater::createFolderTree(const fs::path& source, const fs::path& target)
{
    return installFolders(source, target, installReport());
}

bool Updater::copyTree(const fs::path& source, const fs::path& target)
{
    installFiles(source, target, installReport());
    return true;
}

InstallReport Updater::installReport()
{
    return {[this](const std::string& text) { say(text); },
            [this](const fs::path& target, const std::string& why) { notReplaced(target, why); }};
}

void Updater::notReplaced(const fs::path& target, const std::string& why)
{
    say("\nCould not replace: " + target.string() + " (" + why + ")\n");
    notReplaced_.push_back(target);
    rebootRequired = true;
}

} // namespace tavrel::updater
