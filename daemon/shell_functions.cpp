/*
 * Starts programs for the daemon and answers its questions about the system. runShell resolves a
 * bare program name against the current folder and then $PATH, spawns it from an argument vector
 * (wrapped by platform::elevated when asked), and either waits for its exit code or hands the
 * handle to a detached reaper thread. runCertsScript runs the folder's certs.sh under umask 077
 * and then tightens the key's permissions.
 */
#include "daemon/shell_functions.h"

#include "daemon/daemon_log.h"
#include "platform/command_runner.h"
#include "platform/private_files.h"
#include "platform/process.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace tavrel::daemon {

namespace fs = std::filesystem;

namespace {

std::string currentFolder()
{
    // An unreadable working folder yields an empty string, and callers treat that as no folder:
    // runCertsScript gives up and resolveProgram skips the local lookup.
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    return error ? std::string() : folder.string();
}

std::string resolveProgram(const std::string& program, const std::string& folder)
{
    // A name with a slash is already a path, relative or absolute, and is used as given.
    if (program.find('/') != std::string::npos)
        return program;
    std::error_code error;
    const fs::path local = fs::path(folder) / program;
    // The local copy wins only when it is a regular, executable file. For example, "tool" with
    // ./tool present but not executable falls through to $PATH, and an unknown name is returned
    // unchanged for the spawn to fail on.
    if (!folder.empty() && fs::is_regular_file(local, error) && ::access(local.c_str(), X_OK) == 0)
        return local.string();
    const std::string found = platform::findInPath(program);
    return found.empty() ? program : found;
}

} // namespace

bool runShell(const std::vector<std::string>& arguments, bool wait, bool inheritConsole, bool runas)
{
    if (arguments.empty())
        return false;
    const std::string folder = currentFolder();
    std::vector<std::string> command = arguments;
    command[0] = resolveProgram(command[0], folder);
    if (runas)
        command = platform::elevated(std::move(command));

    platform::SpawnOptions options;
    options.workingDirectory = folder;
    options.inheritInput = inheritConsole;
    options.newSession = !inheritConsole;
    platform::ProcessHandle child = platform::ProcessHandle::start(command, options);
    if (!child.valid())
        return false;
    if (!wait) {
        // Nobody waits for it, yet its end must be collected, or it stays a zombie.
        std::thread([child = std::move(child)]() mutable { child.waitForExit(-1); }).detach();
        return true;
    }
    child.waitForExit(-1);
    return child.exitStatus() == 0;
}

void runCertsScript()
{
    const std::string folder = currentFolder();
    if (folder.empty())
        return;
    // The script's path goes to sh -c as $0 and is run as "$0", so it is never parsed as shell
    // text, whatever characters the folder holds.
    const fs::path script = fs::path(folder) / "certs.sh";
    std::error_code error;
    if (!fs::is_regular_file(script, error))
        return;
    // The script makes the cloud link's private key: whatever it makes is its owner's alone, and
    // a key it left (or an older one) readable by others is tightened.
    platform::ProcessHandle child =
        platform::ProcessHandle::start({"/bin/sh", "-c", "umask 077 && exec /bin/sh \"$0\"", script.string()}, {});
    if (child.valid())
        child.waitForExit(-1);
    // Runs whether or not the script started or succeeded, so an existing key is tightened even
    // then.
    platform::keepFilePrivate((fs::path(folder) / "deviceCert.key").string());
}

bool isElevated()
{
    return ::geteuid() == 0;
}

ThemeState readTheme()
{
    return {};
}

bool setRunAsAdmin(const std::string&)
{
    return true;
}

void addFirewallRules(const std::string& ruleName, const std::string& program)
{
    // No controller program was found: there is nothing to let in.
    if (ruleName.empty())
        return;
    std::error_code error;
    fs::path path = fs::absolute(fs::path(program), error);
    // When the absolute form cannot be had, the program string is used as given. Otherwise
    // "./bin/../ctl" run in /opt becomes "/opt/ctl".
    const std::string absolute = (error ? fs::path(program) : path.lexically_normal()).string();

    auto& runner = platform::CommandRunner::instance();
    const std::string query = "advfirewall firewall show rule name=\"" + ruleName + "\"";
    // A successful show means a rule of this name exists already, so no second one is added; the
    // program it names is not compared.
    if (runner.run("netsh " + query, {}).outcome == platform::CommandRecord::Outcome::Succeeded)
        return;
    const std::string addition = "advfirewall firewall add rule name=\"" + ruleName +
                                 "\" dir=in action=allow program=\"" + absolute + "\" enable=yes";
    DaemonLog::instance().write("Attempting to set firewall rule " + ruleName + " : " + absolute);
    DaemonLog::instance().write(addition);
    runner.run("netsh " + addition, {});
}

} // namespace tavrel::daemon
