#include "platform/confinement.h"

#include "platform/x11_authority.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavrel::platform {

namespace {

constexpr const char* kAuthorityFile = "/tmp/.Xauthority";
constexpr const char* kHome = "/tmp/home";

bool isDirectory(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string linkTarget(const std::string& path)
{
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

void add(std::vector<std::string>& command, std::initializer_list<std::string> items)
{
    command.insert(command.end(), items);
}

// The mounts of the sandbox, the same for both ways in.
void addFileSystem(std::vector<std::string>& command, const Confinement& c, int displayNumber)
{
    add(command, {"--ro-bind", "/usr", "/usr"});
    // The top-level links of a merged /usr (or the folders of one that is not).
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        const std::string target = linkTarget(top);
        if (!target.empty())
            add(command, {"--symlink", target, top});
        else if (isDirectory(top))
            add(command, {"--ro-bind", top, top});
    }
    for (const char* shared : {"/etc/fonts", "/var/cache/fontconfig", "/etc/localtime", "/etc/ld.so.cache"})
        add(command, {"--ro-bind-try", shared, shared});
    add(command, {"--proc", "/proc", "--dev", "/dev"});
    // Qt writes its caches there; nobody else shares it.
    add(command, {"--perms", "1777", "--tmpfs", "/tmp", "--perms", "1777", "--dir", kHome});
    add(command, {"--ro-bind", c.program, kConfinedProgram, "--ro-bind", c.folder, kConfinedFolder});
    if (displayNumber >= 0) {
        const std::string socket = localDisplaySocket(displayNumber);
        add(command, {"--perms", "0755", "--dir", socket.substr(0, socket.rfind('/')), "--ro-bind", socket, socket});
        if (!c.authority.empty())
            add(command, {"--perms", "0444", "--file", "3", kAuthorityFile});
    }
}

// The parent and the ids in each PID namespace, outermost first, from /proc/<pid>/status.
bool processIds(pid_t pid, pid_t& parent, std::vector<pid_t>& ids)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool found = false;
    parent = 0;
    ids.clear();
    for (int lines = 0; lines < 128 && std::getline(status, line); ++lines) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "PPid:")
            fields >> parent;
        else if (key == "NSpid:") {
            for (pid_t id = 0; ids.size() < 32 && fields >> id;)
                ids.push_back(id);
            found = true;
        }
    }
    return found && !ids.empty();
}

} // namespace

std::vector<std::string> confinedCommand(const Confinement& c, bool asRoot, std::string* error)
{
    auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return std::vector<std::string>();
    };
    const std::string bwrap = c.bwrap.empty() ? findInPath("bwrap") : c.bwrap;
    if (bwrap.empty())
        return fail("bwrap (bubblewrap) is not installed");
    const std::string setpriv = c.setpriv.empty() ? findInPath("setpriv") : c.setpriv;
    if (asRoot && setpriv.empty())
        return fail("setpriv is not installed");
    if (c.program.empty() || c.program.front() != '/' || c.folder.empty() || c.folder.front() != '/')
        return fail("no absolute program or folder");
    int displayNumber = -1;
    if (!c.display.empty()) {
        displayNumber = localDisplayNumber(c.display);
        if (displayNumber < 0)
            return fail("display " + c.display + " is not reached through a local socket");
    }

    std::vector<std::string> command{bwrap};
    add(command, {"--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-cgroup-try",
                  "--die-with-parent", "--new-session"});
    // Folders bubblewrap makes on the way are root's own (0700) unless told otherwise.
    add(command, {"--perms", "0755", "--dir", "/app"});
    if (!asRoot)
        add(command, {"--unshare-user", "--disable-userns", "--cap-drop", "ALL"});
    else
        // Only what setpriv needs to become nobody; it drops them with everything else.
        add(command, {"--cap-drop", "ALL", "--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID", "--cap-add",
                      "CAP_SETPCAP", "--ro-bind", setpriv, "/app/setpriv", "--ro-bind", bwrap, "/app/bwrap"});
    addFileSystem(command, c, displayNumber);
    command.push_back("--chdir");
    command.push_back(kConfinedFolder);
    for (const std::string& entry : c.environment) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        add(command, {"--setenv", entry.substr(0, equals), entry.substr(equals + 1)});
    }
    add(command, {"--setenv", "HOME", kHome, "--setenv", "TMPDIR", "/tmp", "--setenv", "PATH", "/usr/bin:/bin"});
    if (displayNumber >= 0) {
        add(command, {"--setenv", "DISPLAY", ":" + std::to_string(displayNumber)});
        if (!c.authority.empty())
            add(command, {"--setenv", "XAUTHORITY", kAuthorityFile});
    }
    command.push_back("--");
    if (asRoot) {
        const std::string user = std::to_string(kConfinedUser);
        add(command, {"/app/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "--bounding-set=-all",
                      "--inh-caps=-all", "--no-new-privs", "--", "/app/bwrap", "--unshare-user", "--disable-userns",
                      "--uid", user, "--gid", user, "--bind", "/", "/", "--chdir", kConfinedFolder,
                      "--die-with-parent", "--"});
    }
    command.push_back(kConfinedProgram);
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    return command;
}

ProcessHandle startConfined(const Confinement& c, std::string* error)
{
    const std::vector<std::string> command = confinedCommand(c, ::geteuid() == 0, error);
    if (command.empty())
        return {};
    SpawnOptions options;
    options.replaceEnvironment = true;
    options.environment = {"PATH=/usr/bin:/bin"};
    options.feedInput = true;
    options.captureOutput = true;
    options.captureErrorsApart = true;
    options.newSession = true;
    if (!c.authority.empty() && !c.display.empty())
        options.descriptor3 = c.authority;
    return ProcessHandle::start(command, options, error);
}

pid_t confinedProcessId(pid_t sandbox, pid_t inner)
{
    if (sandbox <= 0 || inner <= 0)
        return -1;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return -1;
    pid_t result = -1;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        pid_t parent = 0;
        std::vector<pid_t> ids;
        if (!processIds(static_cast<pid_t>(pid), parent, ids) || ids.size() < 2 || ids.back() != inner)
            continue;
        // Below the sandbox we started: a process of another sandbox may have the same inner id.
        for (int depth = 0; depth < 16 && parent > 1; ++depth) {
            if (parent == sandbox) {
                result = static_cast<pid_t>(pid);
                break;
            }
            std::vector<pid_t> above;
            if (!processIds(parent, parent, above))
                break;
        }
        if (result > 0)
            break;
    }
    ::closedir(proc);
    return result;
}

} // namespace tavrel::platform
