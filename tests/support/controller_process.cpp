/*
 * Launches the controller binary as a child process with posix_spawn, inside a temporary folder
 * that holds its data root, private XDG and home folders, and its combined output file. start()
 * prepares the settings and files, builds argv and an environment copied from the test's own with
 * overrides, and then spawns. stop(), waitForExit() and running() all go through reap(), which
 * records the exit status once. The temporary folder is shared through a shared_ptr between a
 * first instance and copies made from it, and the last owner removes the shared-memory objects
 * named with shmSuffix(). log() and output() reread their files on each call.
 */
#include "tests/support/controller_process.h"

#include "platform/shared_link.h"
#include "tests/support/tcp_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavrel::test {

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Calls done at once and then every 50 ms until it returns true or the deadline passes; with
// seconds 0 it still checks once, so reap(false, 0) is a single non-blocking look.
bool poll(const std::function<bool()>& done, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

const char* const ControllerProcess::pressMainButtonPage = R"(
import QtQuick 2.15
Item {
    id: root
    signal mainButtonClicked()
    property color mainButtonColor: "black"
    function showSnack(text, colour, textColour) { console.log("snack: " + text) }
    Text {
        objectName: "mainButton"
        text: global.mainButtonText
        onTextChanged: console.log("mainButton: " + text)
    }
    // A press while the start-up enumeration holds the engine would be refused.
    Connections {
        target: global
        function onTileCountChanged() { if (!press.done) press.start() }
    }
    Timer { id: press; property bool done: false; interval: 500; onTriggered: { done = true; root.mainButtonClicked() } }
}
)";

ControllerProcess::ControllerProcess(ControllerOptions options)
    : options_(std::move(options)), dir_(std::make_shared<QTemporaryDir>())
{
}

// The copy keeps the options and the same temporary folder, but takes new arguments and drops page
// and files, so start() writes neither again; the settings file already exists and is kept.
ControllerProcess::ControllerProcess(const ControllerProcess& first, std::vector<std::string> arguments)
    : options_(first.options_), dir_(first.dir_)
{
    options_.arguments = std::move(arguments);
    options_.page.clear();
    options_.files.clear();
}

ControllerProcess::~ControllerProcess()
{
    // A program that still runs gets SIGTERM and 30 seconds; only if it has still not exited is it
    // killed and waited for.
    if (pid_ > 0 && exitStatus_ < 0 && stop(30) < 0 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The programs never remove the link's objects; the last user of the data root does.
    if (dir_.use_count() == 1) {
        platform::ScriptSegment::remove(platform::scriptSegmentBaseName + std::string(".") + shmSuffix());
        platform::SharedStatusBlock::remove(platform::statusBlockBaseName + std::string(".") + shmSuffix());
    }
}

std::string ControllerProcess::shmSuffix() const
{
    // An explicit TAVREL_SHM_SUFFIX in the options wins; otherwise the suffix comes from the
    // folder's name, so copies made from a first instance use the same one.
    for (const auto& [name, value] : options_.environment)
        if (name == "TAVREL_SHM_SUFFIX")
            return value;
    return "t" + QFileInfo(dir_->path()).fileName().toStdString();
}

std::string ControllerProcess::binary()
{
    if (const char* path = std::getenv("TAV_CONTROLLER"); path && *path)
        return path;
    return TAV_CONTROLLER_BINARY;
}

std::string ControllerProcess::defaultSettings(bool autoStart)
{
    std::string adapters;
    if (const char* adapter = std::getenv("TAV_WALL_ADAPTER"); adapter && *adapter)
        adapters = std::string("{\"uid\": \"") + adapter + "\", \"autoEnumerate\": true}";
    return std::string("{\n\"version\": 67093,\n\"global\": {\"useLogging\": true, \"autoStart\": ") +
           (autoStart ? "true" : "false") + "},\n\"adapters\": [" + adapters + "]\n}\n";
}

std::string ControllerProcess::folder() const
{
    return dir_->path().toStdString();
}

std::string ControllerProcess::dataRoot() const
{
    return folder() + (options_.freshDataRoot ? "/fresh/Tarn64/Tarn64 Controller" : "/data");
}

std::string ControllerProcess::log() const
{
    QDir logs(QString::fromStdString(dataRoot() + "/logs"));
    std::string text;
    for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name))
        text += readFile(logs.filePath(name).toStdString());
    return text;
}

std::string ControllerProcess::output() const
{
    // Named after pid_, so before any start it names a file with -1 that start() never writes, and
    // the text is empty.
    return readFile(folder() + "/output-" + std::to_string(pid_) + ".txt");
}

bool ControllerProcess::start()
{
    if (!dir_->isValid()) {
        failure_ = "no temporary folder";
        return false;
    }
    const std::string base = folder();
    for (const char* sub : {"/data", "/config", "/share", "/home", "/runtime"})
        ::mkdir((base + sub).c_str(), 0700);
    // An existing settings file, such as one a first instance wrote, is left as it is; only a
    // missing one is written.
    const std::string settingsPath = dataRoot() + "/settings_v5.json";
    if (!options_.freshDataRoot && ::access(settingsPath.c_str(), F_OK) != 0 &&
        !writeFile(settingsPath, options_.settings.empty() ? defaultSettings(options_.autoStart) : options_.settings)) {
        failure_ = "cannot write " + settingsPath;
        return false;
    }
    for (const auto& [name, text] : options_.files)
        if (!options_.freshDataRoot)
            writeFile(dataRoot() + "/" + name, text);

    std::vector<std::string> args = {binary(), "--data", dataRoot()};
    if (!options_.page.empty()) {
        const std::string page = base + "/page.qml";
        writeFile(page, options_.page);
        args.insert(args.end(), {"--gui", page});
    }
    args.insert(args.end(), options_.arguments.begin(), options_.arguments.end());

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Removed before the overrides below; options_.environment can still set it again.
    env.erase("TAVREL_DATA_ROOT");
    env["XDG_CONFIG_HOME"] = base + "/config";
    env["XDG_DATA_HOME"] = base + "/share";
    env["XDG_RUNTIME_DIR"] = base + "/runtime";
    env["HOME"] = base + "/home";
    env["TAVREL_SHM_SUFFIX"] = shmSuffix();
    // Without a display the offscreen platform is used and DISPLAY is removed, so the program
    // cannot reach an X server the test happens to have.
    if (options_.display.empty()) {
        env["QT_QPA_PLATFORM"] = "offscreen";
        env.erase("DISPLAY");
    } else {
        env["QT_QPA_PLATFORM"] = "xcb";
        env["DISPLAY"] = options_.display;
    }
    // Applied last, so these override everything above, including TAVREL_SHM_SUFFIX, which
    // shmSuffix() reads from the same options, so the two agree.
    for (const auto& [name, value] : options_.environment)
        env[name] = value;

    std::vector<std::string> envText;
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    // argv and envp point into args and envText, which must stay alive until posix_spawn returns.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The output file is named after the child, which is known only afterwards: write to a
    // temporary name and rename it.
    const std::string pending = base + "/output-pending.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptor 1 opens the pending file and 2 duplicates it, so standard output
    // and error share one file.
    posix_spawn_file_actions_addopen(&actions, 1, pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The program starts with nothing of the test's or of whatever ran the test, so that what it
    // holds is what it opened itself.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno; that number goes into
    // failure_.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        failure_ = "cannot start " + args[0] + ": " + std::to_string(rc);
        return false;
    }
    pid_ = pid;
    // -1 marks a child not yet reaped; reap() sets the real status once.
    exitStatus_ = -1;
    ::rename(pending.c_str(), (base + "/output-" + std::to_string(pid_) + ".txt").c_str());
    return true;
}

bool ControllerProcess::reap(bool wait, double seconds)
{
    if (pid_ <= 0)
        return true;
    if (exitStatus_ >= 0)
        return true;
    return poll(
        [&] {
            int status = 0;
            // With WNOHANG the result is 0 while the child runs, so poll tries again; after a
            // successful reap the status is kept and exitStatus_ short-circuits later calls.
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r != pid_)
                return false;
            // For example, a normal exit with 0 gives 0, and a child ended by SIGTERM (15) gives
            // 143.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        wait ? seconds : 0);
}

bool ControllerProcess::running()
{
    return pid_ > 0 && !reap(false, 0);
}

bool ControllerProcess::waitForLog(const std::string& text, double seconds)
{
    return poll([&] { return log().find(text) != std::string::npos; }, seconds);
}

bool ControllerProcess::waitForOutput(const std::string& text, double seconds)
{
    return poll([&] { return output().find(text) != std::string::npos; }, seconds);
}

int ControllerProcess::stop(double seconds)
{
    if (pid_ <= 0)
        return -1;
    // A child already reaped is not signalled again; its stored status is returned.
    if (exitStatus_ < 0)
        ::kill(pid_, SIGTERM);
    // -1 when the wait runs out; the child then still runs, and the destructor later kills it.
    return reap(true, seconds) ? exitStatus_ : -1;
}

int ControllerProcess::waitForExit(double seconds)
{
    return reap(true, seconds) ? exitStatus_ : -1;
}

RemotePorts enableRemoteServers(std::string& settings)
{
    RemotePorts ports{freeTcpPort(), freeTcpPort()};
    // If both calls return the same number, the telnet port is drawn again until the two differ.
    while (ports.telnet == ports.web)
        ports.telnet = freeTcpPort();
    setGlobal(settings, "\"runWebSocketServer\": true, \"webSocketPort\": " + std::to_string(ports.web) +
                            ", \"runTelnetServer\": true, \"telnetPort\": " + std::to_string(ports.telnet));
    return ports;
}

} // namespace tavrel::test
