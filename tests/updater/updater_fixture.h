#pragma once
// A scratch installation for updater tests: its own folders (installation, temporary files,
// archives) under one temporary root, stand-in programs, real 7z archives and a runner for the
// real TavUpdater program.

#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace tavrel::test {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& content, fs::perms perms = fs::perms::none)
{
    // Parent folders are made first, so a nested path such as "deep/zeros.bin" can be written in
    // one call.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // Permissions are set only when asked for; otherwise the file keeps whatever the stream
    // created it with.
    if (perms != fs::perms::none)
        fs::permissions(path, perms);
}

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Matches do not overlap: the search resumes past each match, so "aa" counts 2 in "aaaaa", not
    // 4.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Every entry below `root` with what it holds, so that "unchanged" can be compared whole.
inline std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = fs::relative(it->path(), root).string();
        // The symlink test comes before the directory test, because is_directory follows a link to
        // a folder and would record it as "<folder>".
        if (it->is_symlink())
            entries[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[name] = "<folder>";
        else
            entries[name] = readFile(it->path());
    }
    return entries;
}

struct RunResult {
    // Stays -1 only if the result is never filled in by runProgram.
    int exitCode = -1;
    std::string output;
    std::chrono::milliseconds elapsed{0};
};

// Runs `program` with `arguments` and extra environment entries, collecting its output.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment = {})
{
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    platform::SpawnOptions options;
    options.captureOutput = true;
    options.captureErrors = true;
    options.replaceEnvironment = true;
    // The given entries replace this process's entries of the same names.
    for (const std::string& entry : platform::currentEnvironment()) {
        // The name keeps its '=', so "PATH=" matches "PATH=/x" but not "PATHS=/y".
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : environment)
            replaced = replaced || given.compare(0, name.size(), name) == 0;
        if (!replaced)
            options.environment.push_back(entry);
    }
    // The given entries go after the kept ones, so each replaced name appears exactly once.
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    RunResult result;
    auto began = std::chrono::steady_clock::now();
    std::string error;
    platform::ProcessHandle process = platform::ProcessHandle::start(command, options, &error);
    EXPECT_TRUE(process.valid()) << error;
    // Output is read before waiting for the exit, so that the reading is not left until the
    // program has ended.
    process.readOutput(result.output, 120000);
    EXPECT_TRUE(process.waitForExit(120000)) << program << " did not end";
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    result.exitCode = process.exitStatus();
    return result;
}

// A tar archive built by hand, so that entries 7z would never write (paths that climb out,
// links) can be put into one.
class TarWriter {
public:
    void file(const std::string& name, const std::string& data) { entry(name, '0', "", data); }
    void symlink(const std::string& name, const std::string& target) { entry(name, '2', target, ""); }
    void save(const fs::path& path) const
    {
        // Two zero blocks of 512 bytes end a tar archive.
        std::string all = bytes_ + std::string(1024, '\0');
        writeFile(path, all);
    }

private:
    void entry(const std::string& name, char type, const std::string& link, const std::string& data)
    {
        std::string header(512, '\0');
        auto put = [&header](std::size_t at, const std::string& text) { header.replace(at, text.size(), text); };
        // Writes width-1 zero-padded octal digits, leaving the field's last byte NUL: octal(1500,
        // 12) gives "00000002734".
        auto octal = [](unsigned long value, int width) {
            char text[32];
            std::snprintf(text, sizeof text, "%0*lo", width - 1, value);
            return std::string(text);
        };
        // Names and link targets longer than 100 bytes are cut to fit their ustar fields.
        put(0, name.substr(0, 100));
        put(100, octal(0644, 8));
        put(108, octal(0, 8));
        put(116, octal(0, 8));
        put(124, octal(data.size(), 12));
        put(136, octal(1700000000, 12));
        // The checksum field counts as eight spaces while the header is summed, as tar readers
        // recompute it that way.
        put(148, std::string(8, ' '));
        header[156] = type;
        put(157, link.substr(0, 100));
        put(257, std::string("ustar\0" "00", 8));
        unsigned sum = 0;
        for (unsigned char c : header)
            sum += c;
        // Only six digits are written over the spaces; the two bytes after them stay spaces.
        put(148, octal(sum, 7));
        // Data is padded to a whole block: 700 bytes get 324 zeros to make 1024, and empty data
        // gets none.
        bytes_ += header + data + std::string((512 - data.size() % 512) % 512, '\0');
    }

    std::string bytes_;
};

class UpdaterScratch {
public:
    UpdaterScratch()
    {
        char pattern[] = "/tmp/tav-updater-XXXXXX";
        root = ::mkdtemp(pattern);
        install = root / "install dir";
        temp = root / "tmp";
        fs::create_directories(install);
        fs::create_directories(temp);
        standInLog = root / "stand-in.log";
        commandRecord = root / "commands.txt";
    }
    ~UpdaterScratch()
    {
        for (platform::ProcessHandle& process : running) {
            process.sendSignal(SIGKILL);
            process.waitForExit(10000);
        }
        std::error_code error;
        fs::remove_all(root, error);
    }
    UpdaterScratch(const UpdaterScratch&) = delete;
    UpdaterScratch& operator=(const UpdaterScratch&) = delete;

    // A copy of the stand-in program at `path`.
    void placeStandIn(const fs::path& path) const
    {
        fs::create_directories(path.parent_path());
        fs::copy_file(TAV_STAND_IN, path, fs::copy_options::overwrite_existing);
    }

    // Starts the stand-in at `path` (kept running) and waits until it is set up.
    platform::ProcessHandle& startStandIn(const fs::path& path, std::vector<std::string> arguments = {})
    {
        fs::path ready = root / ("ready-" + std::to_string(running.size()));
        std::vector<std::string> command{path.string(), "--wait", "--ready=" + ready.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::string error;
        running.push_back(platform::ProcessHandle::start(command, {}, &error));
        EXPECT_TRUE(running.back().valid()) << error;
        for (int i = 0; i < 1000 && !fs::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(fs::exists(ready)) << path << " did not start";
        return running.back();
    }

    // A 7z archive of the folder `source` (its contents at the archive's top).
    fs::path make7z(const fs::path& source, const std::string& name) const
    {
        fs::path archive = root / name;
        RunResult made = runProgram("/usr/bin/7z", {"a", archive.string(), source.string() + "/."});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return archive;
    }

    // `prefix`: a program (and its arguments) the updater runs under.
    RunResult runUpdater(const std::vector<std::string>& arguments, std::vector<std::string> environment = {},
                         std::vector<std::string> prefix = {}) const
    {
        // These entries go in after the caller's, so runProgram's replacement gives the fixture's
        // paths to the updater.
        environment.push_back("TMPDIR=" + temp.string());
        environment.push_back("TAV_STAND_IN_LOG=" + standInLog.string());
        environment.push_back("TAV_COMMAND_RECORD=" + commandRecord.string());
        if (prefix.empty())
            return runProgram(TAV_UPDATER, arguments, environment);
        // The first prefix entry becomes the program and the rest become its arguments before the
        // updater path: prefix {"nice", "-n5"} with arguments {"--x"} runs nice with {"-n5",
        // TAV_UPDATER, "--x"}.
        const std::string program = prefix.front();
        prefix.erase(prefix.begin());
        prefix.push_back(TAV_UPDATER);
        prefix.insert(prefix.end(), arguments.begin(), arguments.end());
        return runProgram(program, prefix, environment);
    }

    // A folder `cargo` with `bytes` of zeros (a sparse file, packed to a few kB) and a small file.
    fs::path makeZeroArchive(std::uintmax_t bytes) const
    {
        const fs::path cargo = root / "zero-cargo";
        writeFile(cargo / "small.txt", "new");
        writeFile(cargo / "deep/zeros.bin", "");
        // The file is grown from empty to `bytes` rather than written, so no zeros pass through
        // memory.
        fs::resize_file(cargo / "deep/zeros.bin", bytes);
        return make7z(cargo, "zeros.7z");
    }

    std::vector<std::string> daemonStarts() const
    {
        std::vector<std::string> lines;
        std::istringstream log(readFile(standInLog));
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }
    // The exact line expected in daemonStarts() when a daemon starts from this installation
    // folder.
    std::string daemonStartedHere() const { return "Tavrel Daemon started in " + install.string(); }

    // Every other path is built from `root` in the constructor, so `root` is set first.
    fs::path root;
    fs::path install;
    fs::path temp;
    fs::path standInLog;
    fs::path commandRecord;
    std::deque<platform::ProcessHandle> running; // a deque: handed-out references stay valid
};

} // namespace tavrel::test
