#pragma once
// The update sequence of TavUpdater: wait for the parent, close the system's programs, back the
// installation up, unpack the update archive with 7z into a fresh temporary folder, install the
// unpacked files, run the archive's upgrade script, then restart the daemon or the machine.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::updater {

struct InstallReport;

class Updater {
public:
    Updater(const std::string& cargo, const std::string& destination, std::uint32_t parentPid);

    bool rebootRequired = false; // a file could not be replaced
    bool allowReboot = false;
    std::filesystem::path backup; // empty: no backup archive
    std::filesystem::path cargo;
    std::filesystem::path destination;
    std::uint32_t parentPid = 0; // 0: no parent to wait for

    // Where progress goes (standard output unless a test says otherwise).
    std::ostream* out;
    // Asks for the machine restart; false when the request failed.
    std::function<bool()> restartMachine;

    // How a run ended, as the program's exit status.
    enum Outcome : int {
        Installed = 0,
        NotInstalled = 2,    // the archive could not be unpacked or was refused: nothing was changed
        Failed = 3,          // an error ended the run half-way
        InstalledInPart = 4, // some files could not be replaced; the unpacked tree is kept
    };

    // The whole sequence; lets no error out.
    Outcome run();

    // Runs `program` with `arguments` with administrative rights, in a session of its own, from
    // the installation folder, and waits for it. Its exit code, or -1 when the file is missing,
    // cannot be started or was ended by a signal (also for writing a file larger than
    // `fileSizeLimit`, in bytes).
    int runElevatedAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           std::optional<std::uint64_t> fileSizeLimit = std::nullopt);
    void closeTavrelProcesses();
    std::filesystem::path makeTempFolder();
    // Runs the installation folder's "upgrade.sh" when the unpacked tree brought it, then deletes it.
    void runUpgradeScript(const std::filesystem::path& unpacked);
    void restartDaemon();

    // Installing the unpacked tree over the installation folder.
    bool createFolderTree(const std::filesystem::path& source, const std::filesystem::path& target);
    bool copyTree(const std::filesystem::path& source, const std::filesystem::path& target);

    // Files of the installation that could not be replaced in this run.
    const std::vector<std::filesystem::path>& notReplaced() const { return notReplaced_; }

private:
    void say(const std::string& text);
    Outcome sequence(bool& rebooted);
    void waitForParent();
    void makeBackup();
    int extract(const std::filesystem::path& folder);
    std::string refusedRoom(const std::string& listing, const std::filesystem::path& folder) const;
    std::filesystem::path sevenZip() const;
    void discardTempFolder();
    InstallReport installReport();
    void notReplaced(const std::filesystem::path& target, const std::string& why);

    std::filesystem::path tempFolder_;
    std::vector<std::filesystem::path> notReplaced_;
};

// True for the file name of one of the system's programs that an update closes: a name holding
// "tavrel" in any case, as the controller's executables, "Tavrel Daemon", "Tavrel Control" and
// "Tavrel Logo" do (TavUpdater and TavScript do not).
bool isSystemProgram(const std::string& fileName);

} // namespace tavrel::updater
