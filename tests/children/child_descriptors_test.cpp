// What a child holds, on every road by which the programs start one: a helper that records its
// own descriptors runs in the child's place while this process holds a listener and a file
// opened without close-on-exec (as libraries open them). The child may hold 0, 1 and 2 (its own
// pipes among them), nothing else.
#include "daemon/shell_functions.h"
#include "daemon/supervised_process.h"
#include "scripting/script.h"
#include "tests/support/inheritable_descriptors.h"
#include "tests/support/log_files.h"
#include "tests/support/wait_for.h"
#include "tools/updater/updater.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>

extern char** environ;

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
}

// The descriptors a line of the helper names beyond 0, 1 and 2.
std::vector<std::string> extraDescriptors(const std::string& line)
{
    std::vector<std::string> extra;
    std::istringstream words(line.substr(line.find('\t') + 1));
    for (std::string word; words >> word;)
        if (std::atoi(word.c_str()) > 2)
            extra.push_back(word);
    return extra;
}

// A listener and a file of this process that a careless start would hand on.
class Bait {
public:
    Bait()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        file_ = ::open(QCoreApplication::applicationFilePath().toLocal8Bit().constData(), O_RDONLY);
        EXPECT_GE(file_, 0);
    }
    ~Bait()
    {
        ::close(listener_);
        ::close(file_);
    }
    Bait(const Bait&) = delete;
    Bait& operator=(const Bait&) = delete;

private:
    int listener_ = -1;
    int file_ = -1;
};

// The daemon's current folder is its installation folder.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// One road: it starts the helper (a copy at `lister`, in `folder`) and returns how many
// children it started that record themselves.
struct Road {
    const char* name;
    std::function<std::size_t(const fs::path& lister, const fs::path& folder)> run;
    bool needsRoot = false;
};

void PrintTo(const Road& road, std::ostream* out)
{
    *out << road.name;
}

std::size_t inScript(const std::string& text)
{
    Script script;
    script.open();
    script.runText(text);
    script.stop();
    return 1;
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

const Road roads[] = {
    {"OsExecute", [](const fs::path& lister, const fs::path&) { return inScript("os.execute(\"" + quoted(lister) + "\")"); }},
    {"IoPopenRead",
     [](const fs::path& lister, const fs::path&) {
         return inScript("local f = io.popen(\"" + quoted(lister) + "\") f:read('a') f:close()");
     }},
    {"IoPopenWrite",
     [](const fs::path& lister, const fs::path&) {
         return inScript("local f = io.popen(\"" + quoted(lister) + "\", 'w') f:write('x') f:close()");
     }},
    {"DevSystem",
     [](const fs::path& lister, const fs::path&) { return inScript("dev.system(\"" + quoted(lister) + "\")"); }},
    {"DaemonProgram",
     [](const fs::path& lister, const fs::path& folder) {
         daemon::ProcessConfig config;
         config.exeName = lister.filename().string();
         config.applicationPath = lister.string();
         config.workingFolder = folder.string();
         config.commandLine = "\"" + lister.string() + "\" program";
         config.startDelay = 1;
         config.adoptFolder = folder.string();
         daemon::Process process(config);
         process.setName("Tavrel");
         process.tick(true);
         EXPECT_NE(process.pid(), 0);
         EXPECT_TRUE(process.waitForChildExit(30000));
         return std::size_t{1};
     }},
    {"DaemonShell",
     [](const fs::path& lister, const fs::path& folder) {
         InFolder in(folder);
         EXPECT_TRUE(daemon::runShell({lister.string(), "shell"}, true, false, false));
         return std::size_t{1};
     }},
    {"CertsScript",
     [](const fs::path& lister, const fs::path& folder) {
         writeText(folder / "certs.sh", quoted(lister) + " certs\n");
         InFolder in(folder);
         daemon::runCertsScript();
         return std::size_t{1};
     }},
    // 7z backs up, lists and unpacks, the archive's upgrade.sh runs, the daemon starts again.
    {"Updater",
     [](const fs::path& lister, const fs::path& folder) {
         const fs::path install = folder / "install";
         const fs::path cargo = folder / "cargo";
         fs::create_directories(install);
         fs::create_directories(cargo);
         fs::copy_file(lister, install / "7z");
         fs::copy_file(lister, install / "Tavrel Daemon");
         writeText(cargo / "upgrade.sh", quoted(lister) + " upgrade.sh\n");
         // The largest listed file bounds every file 7z writes, the helper's record too.
         const std::string readme(64 * 1024, 'n');
         writeText(cargo / "readme.txt", readme);
         const fs::path archive = folder / "update.7z";
         platform::SpawnOptions options;
         options.captureOutput = true;
         platform::ProcessHandle made =
             platform::ProcessHandle::start({"/usr/bin/7z", "a", archive.string(), cargo.string() + "/."}, options);
         std::string output;
         made.readOutput(output, 60000);
         EXPECT_TRUE(made.waitForExit(60000));
         EXPECT_EQ(made.exitStatus(), 0) << output;

         std::ostringstream said;
         updater::Updater updater(archive.string(), install.string(), 0);
         updater.backup = folder / "backup.7z";
         updater.out = &said;
         EXPECT_EQ(updater.run(), updater::Updater::Installed) << said.str();
         EXPECT_EQ(readAll(install / "readme.txt"), readme) << said.str();
         return std::size_t{5};
     },
     true},
};

class ChildDescriptors : public ::testing::TestWithParam<Road> {};

TEST_P(ChildDescriptors, HoldOnlyStandardInputOutputAndError)
{
    const Road& road = GetParam();
    if (road.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "the updater runs its tools elevated; without root that goes through pkexec";
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const fs::path lister = folder / "fd lister";
    fs::copy_file(TAV_FD_LIST_HELPER, lister);
    const fs::path record = folder / "record.txt";
    ASSERT_EQ(::setenv("TAV_FD_LIST", record.c_str(), 1), 0);

    std::size_t children = 0;
    {
        // Held until every child has recorded itself: some start on a worker of their own.
        Bait bait;
        children = road.run(lister, folder);
        EXPECT_TRUE(waitFor([&] { return lines(readAll(record)).size() >= children; }, 60)) << readAll(record);
    }
    ::unsetenv("TAV_FD_LIST");
    const std::vector<std::string> recorded = lines(readAll(record));
    EXPECT_EQ(recorded.size(), children) << readAll(record);
    for (const std::string& line : recorded)
        EXPECT_TRUE(extraDescriptors(line).empty()) << line;
}

INSTANTIATE_TEST_SUITE_P(Roads, ChildDescriptors, ::testing::ValuesIn(roads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// The numbers of the descriptors named in " 7=socket:[1] 9=/a" or "7=socket:[1]" words.
std::set<int> numbersOf(const std::vector<std::string>& words)
{
    std::set<int> numbers;
    for (const std::string& word : words)
        numbers.insert(std::atoi(word.c_str()));
    return numbers;
}

std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// A program that a library starts on its own, by a plain spawn that closes nothing, holds every
// descriptor of ours that is not close-on-exec: none of the files a script holds open, whichever
// io function opened them.
TEST(ScriptFiles, AChildStartedByAnyOtherMeansHoldsNoneOfThem)
{
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const fs::path lister = folder / "fd lister";
    fs::copy_file(TAV_FD_LIST_HELPER, lister);
    const fs::path record = folder / "record.txt";
    writeText(folder / "lines.txt", "one\ntwo\n");
    // What this process hands on already is none of the script's doing.
    const std::set<int> before = numbersOf(wordsOf(inheritableDescriptors(::getpid())));

    Script script;
    script.open();
    script.runText("local d = '" + folder.string() + "/'\n"
                   "held = {io.open(d .. 'lines.txt'), io.open(d .. 'w.txt', 'w'), io.open(d .. 'a.txt', 'a+b'),\n"
                   "        io.tmpfile()}\n"
                   "io.input(d .. 'lines.txt') io.output(d .. 'out.txt')\n"
                   "nextLine = io.lines(d .. 'lines.txt')\n"
                   "opened = #held == 4 and nextLine() == 'one' and io.read('l') == 'one'");
    {
        std::lock_guard<std::mutex> guard(scriptLock);
        lua_getglobal(script.state(), "opened");
        EXPECT_TRUE(lua_toboolean(script.state(), -1)) << "the script's files did not open";
        lua_pop(script.state(), 1);
    }

    ASSERT_EQ(::setenv("TAV_FD_LIST", record.c_str(), 1), 0);
    std::string program = lister.string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    ::unsetenv("TAV_FD_LIST");
    script.runText("for _, f in ipairs(held) do f:close() end io.input():close() io.output():close()");
    script.stop();

    const std::vector<std::string> recorded = lines(readAll(record));
    ASSERT_EQ(recorded.size(), 1u);
    std::vector<std::string> ours;
    for (const std::string& word : extraDescriptors(recorded[0]))
        if (before.count(std::atoi(word.c_str())) == 0)
            ours.push_back(word);
    EXPECT_TRUE(ours.empty()) << recorded[0];
}

} // namespace
} // namespace tavrel::test
