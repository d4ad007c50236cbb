#include "platform/confinement.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace tavrel::platform {

namespace {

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
void addFileSystem(std::vector<std::string>& command, const Confinement& c)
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
    // Readable on the way to what is bound: folders bubblewrap makes are root's alone.
    for (const char* folder : {"/etc", "/var", "/var/cache"})
        add(command, {"--perms", "0755", "--dir", folder});
    // The font set-up and cache, the local time, the loader's cache, and the links of Debian's
    // alternatives that some libraries are found through.
    for (const char* shared :
         {"/etc/fonts", "/var/cache/fontconfig", "/etc/localtime", "/etc/ld.so.cache", "/etc/alternatives"})
        add(command, {"--ro-bind-try", shared, shared});
    add(command, {"--proc", "/proc", "--dev", "/dev"});
    // Qt's run-time folder and what an applet saves go there; nobody else shares it.
    add(command, {"--perms", "1777", "--tmpfs", "/tmp"});
    // An empty home: no library finds a configuration there, and none can be put there.
    add(command, {"--perms", "0555", "--dir", "/home", "--perms", "0555", "--dir", kConfinedHome});
    add(command, {"--ro-bind", c.program, kConfinedProgram, "--ro-bind", c.folder, kConfinedFolder});
    // Everything but /tmp (and /dev, /proc) read-only, whoever owns it.
    add(command, {"--remount-ro", "/"});
}

// Every user and group id a process runs as, from /proc/<pid>/status.
void idsInUse(std::set<unsigned>& ids)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        if (std::strtol(entry->d_name, &end, 10) <= 0 || *end)
            continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string line;
        for (int lines = 0; lines < 64 && std::getline(status, line); ++lines) {
            if (line.rfind("Uid:", 0) != 0 && line.rfind("Gid:", 0) != 0)
                continue;
            std::istringstream fields(line.substr(4));
            for (unsigned id = 0; fields >> id;)
                ids.insert(id);
        }
    }
    ::closedir(proc);
}

// Whether `id` lies in a subordinate range of `file` ("name:first:count" lines).
bool subordinate(const char* file, unsigned id)
{
    std::ifstream in(file);
    std::string line;
    for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const unsigned long long start = std::strtoull(line.c_str() + first + 1, nullptr, 10);
        const unsigned long long count = std::strtoull(line.c_str() + second + 1, nullptr, 10);
        if (id >= start && id - start < count)
            return true;
    }
    return false;
}

bool named(unsigned id)
{
    char buffer[4096];
    passwd user;
    passwd* foundUser = nullptr;
    group grp;
    group* foundGroup = nullptr;
    ::getpwuid_r(id, &user, buffer, sizeof buffer, &foundUser);
    if (foundUser)
        return true;
    ::getgrgid_r(id, &grp, buffer, sizeof buffer, &foundGroup);
    return foundGroup != nullptr;
}

} // namespace

std::optional<unsigned> unusedConfinedUser()
{
    std::set<unsigned> used;
    idsInUse(used);
    std::random_device entropy;
    std::uniform_int_distribution<unsigned> pick(0, kConfinedUserCount - 1);
    for (int tries = 0; tries < 64; ++tries) {
        const unsigned id = kConfinedUserFirst + pick(entropy);
        if (!used.count(id) && !named(id) && !subordinate("/etc/subuid", id) && !subordinate("/etc/subgid", id))
            return id;
    }
    return std::nullopt;
}

std::vector<std::string> confinedCommand(const Confinement& c, bool asRoot, unsigned user, std::string* error)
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

    std::vector<std::string> command{bwrap};
    add(command, {"--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-cgroup-try",
                  "--die-with-parent", "--new-session"});
    // Folders bubblewrap makes on the way are root's own (0700) unless told otherwise.
    add(command, {"--perms", "0755", "--dir", "/app"});
    if (!asRoot)
        add(command, {"--unshare-user", "--disable-userns", "--cap-drop", "ALL"});
    else
        // Only what setpriv needs to change user; it drops them with everything else.
        add(command, {"--cap-drop", "ALL", "--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID", "--cap-add",
                      "CAP_SETPCAP", "--ro-bind", setpriv, "/app/setpriv", "--ro-bind", bwrap, "/app/bwrap"});
    addFileSystem(command, c);
    command.push_back("--chdir");
    command.push_back(kConfinedFolder);
    for (const std::string& entry : c.environment) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        add(command, {"--setenv", entry.substr(0, equals), entry.substr(equals + 1)});
    }
    const std::string home = kConfinedHome;
    add(command, {"--setenv", "HOME", home, "--setenv", "XDG_CONFIG_HOME", home + "/.config", "--setenv",
                  "XDG_CACHE_HOME", home + "/.cache", "--setenv", "XDG_DATA_HOME", home + "/.local/share",
                  "--setenv", "TMPDIR", "/tmp", "--setenv", "PATH", "/usr/bin:/bin"});
    command.push_back("--");
    if (asRoot) {
        const std::string id = std::to_string(user);
        add(command, {"/app/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--bounding-set=-all",
                      "--inh-caps=-all", "--no-new-privs", "--", "/app/bwrap", "--unshare-user", "--disable-userns",
                      // The devices are the few harmless ones the outer sandbox made (null, zero,
                      // random); a plain bind would make them unusable.
                      "--uid", id, "--gid", id, "--dev-bind", "/", "/", "--chdir", kConfinedFolder,
                      "--die-with-parent", "--"});
    }
    command.push_back(kConfinedProgram);
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    return command;
}

ProcessHandle startConfined(const Confinement& c, std::string* error)
{
    const bool asRoot = ::geteuid() == 0;
    std::optional<unsigned> user;
    if (asRoot && !(user = unusedConfinedUser())) {
        if (error)
            *error = "no unused user id is left for it";
        return {};
    }
    const std::vector<std::string> command = confinedCommand(c, asRoot, user.value_or(0), error);
    if (command.empty())
        return {};
    SpawnOptions options;
    options.replaceEnvironment = true;
    options.environment = {"PATH=/usr/bin:/bin"};
    options.feedInput = true;
    options.captureOutput = true;
    options.captureErrorsApart = true;
    options.newSession = true;
    options.descriptor3 = c.descriptor3;
    return ProcessHandle::start(command, options, error);
}

} // namespace tavrel::platform
