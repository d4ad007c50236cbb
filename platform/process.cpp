/*
 * Starts and tracks child programs. ProcessHandle::start builds the command, optionally behind
 * prlimit, wires pipes, /dev/null and an extra descriptor 3 through posix_spawn file actions,
 * resets signals in the child and then opens a pidfd; the handle owns the pid, the pidfd and the
 * parent's pipe ends. waitForExit polls the pidfd and, for its own children, reaps the exit
 * status; sendSignal also goes through the pidfd, and readOutput drains the output pipe under a
 * deadline. The free functions list this user's processes from /proc, search PATH, prefix pkexec
 * and give environment and close-on-exec helpers.
 */
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrel::platform {

namespace {

std::string errnoText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

void closeFd(int& fd)
{
    // Resets to -1 so that closing the same variable again does nothing.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Milliseconds left until `deadline`, for poll; -1 (no limit) when there is no deadline.
class Deadline {
public:
    // A negative timeout means no limit; 0 expires at once, so poll only checks readiness.
    explicit Deadline(int timeoutMs)
        : unlimited_(timeoutMs < 0),
          end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0)))
    {
    }
    int remainingMs() const
    {
        if (unlimited_)
            return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        // Never negative once the end has passed, so poll returns at once instead of waiting
        // without limit.
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

private:
    bool unlimited_;
    std::chrono::steady_clock::time_point end_;
};

// Polls one descriptor for `events`; true when it is ready, false when the time ran out.
bool pollReady(int fd, short events, const Deadline& deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        // Each retry after EINTR asks the deadline again, so interrupted polls do not extend the
        // wait. A poll error other than EINTR is reported as not ready, like a time-out.
        int ready = ::poll(&entry, 1, deadline.remainingMs());
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

constexpr const char* prlimitProgram = "/usr/bin/prlimit";

// Both ends of a pipe, closed unless taken.
struct Pipe {
    int ends[2] = {-1, -1};
    // Both ends are close-on-exec, so no child started meanwhile inherits them.
    bool open() { return ::pipe2(ends, O_CLOEXEC) == 0; }
    ~Pipe()
    {
        closeFd(ends[0]);
        closeFd(ends[1]);
    }
};

// Through syscall(): the C library's own declarations lack C++ linkage in this release.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

bool setCloseOnExec(int fd)
{
    if (fd < 0)
        return false;
    const int flags = ::fcntl(fd, F_GETFD);
    // No second fcntl when the flag is already set.
    return flags >= 0 && ((flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0);
}

// The C++ library keeps a file buffer's descriptor in a protected member; a derived class may
// name it.
struct FileBufferDescriptor : std::filebuf {
    // The member pointer is formed through the derived class but applies to any std::filebuf
    // object.
    static int of(std::filebuf& buffer) { return (buffer.*(&FileBufferDescriptor::_M_file)).fd(); }
};

} // namespace

ProcessHandle::~ProcessHandle()
{
    reset();
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
{
    *this = std::move(other);
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        // Releases what this handle held before taking the other's; the other's pid and
        // descriptors are set to -1 so that its destructor closes none of them.
        reset();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        outputFd_ = other.outputFd_;
        inputFd_ = other.inputFd_;
        errorFd_ = other.errorFd_;
        child_ = other.child_;
        exited_ = other.exited_;
        exitStatus_ = other.exitStatus_;
        exitSignal_ = other.exitSignal_;
        other.pid_ = -1;
        other.pidfd_ = -1;
        other.outputFd_ = -1;
        other.inputFd_ = -1;
        other.errorFd_ = -1;
    }
    return *this;
}

void ProcessHandle::reset()
{
    // A child that has ended meanwhile is reaped; one still running is left to run.
    if (child_ && !exited_ && pid_ > 0)
        ::waitpid(pid_, nullptr, WNOHANG);
    closeFd(outputFd_);
    closeFd(inputFd_);
    closeFd(errorFd_);
    closeFd(pidfd_);
    pid_ = -1;
    child_ = false;
}

ProcessHandle ProcessHandle::start(const std::vector<std::string>& arguments, const SpawnOptions& options,
                                   std::string* error)
{
    // Every failure returns an empty handle, with the text in *error when asked and errno set to
    // the cause.
    auto fail = [error](int cause, std::string text) {
        if (error)
            *error = std::move(text);
        errno = cause;
        return ProcessHandle();
    };
    if (arguments.empty() || arguments.front().empty())
        return fail(EINVAL, "no program given");

    std::vector<std::string> command;
    // With a limit of 1048576 the command becomes /usr/bin/prlimit --fsize=1048576 -- followed by
    // the caller's arguments.
    if (options.fileSizeLimit) {
        // posix_spawn cannot set a limit in the child, and setting it here would hold for every
        // thread of this process meanwhile.
        command = {prlimitProgram, "--fsize=" + std::to_string(*options.fileSizeLimit), "--"};
    }
    command.insert(command.end(), arguments.begin(), arguments.end());

    // Both pipes are close-on-exec here; the child gets its ends through dup2, which clears it.
    Pipe output;
    Pipe input;
    // One pipe carries stdout, stderr or both; captureErrorsApart gets a pipe of its own.
    const bool capture = options.captureOutput || options.captureErrors;
    if (capture && !output.open())
        return fail(errno, errnoText("pipe", errno));
    Pipe errors;
    if (options.captureErrorsApart && !errors.open())
        return fail(errno, errnoText("pipe", errno));
    if (options.feedInput) {
        if (!input.open())
            return fail(errno, errnoText("pipe", errno));
        // A child that ends before it has read its input must turn our next write into an
        // error (EPIPE), never end this process.
        static std::once_flag brokenPipes;
        std::call_once(brokenPipes, [] { std::signal(SIGPIPE, SIG_IGN); });
    }
    // Dup'ed onto 3 below from a copy above 3: a descriptor that is 3 already would keep its
    // close-on-exec flag.
    int extra = -1;
    if (options.descriptor3 >= 0) {
        extra = ::fcntl(options.descriptor3, F_DUPFD_CLOEXEC, 4);
        if (extra < 0)
            return fail(errno, errnoText("fcntl", errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    int result = 0;
    // Standard input is the input pipe, /dev/null, or, with inheritInput, this process's own.
    if (options.feedInput)
        result = posix_spawn_file_actions_adddup2(&actions, input.ends[0], 0);
    else if (!options.inheritInput)
        result = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (result == 0 && options.captureOutput)
        result = posix_spawn_file_actions_adddup2(&actions, output.ends[1], 1);
    // When both error options are set, captureErrors wins and stderr shares the output pipe.
    if (result == 0 && options.captureErrors)
        result = posix_spawn_file_actions_adddup2(&actions, output.ends[1], 2);
    else if (result == 0 && options.captureErrorsApart)
        result = posix_spawn_file_actions_adddup2(&actions, errors.ends[1], 2);
    if (result == 0 && extra >= 0)
        result = posix_spawn_file_actions_adddup2(&actions, extra, 3);
    if (result == 0 && !options.workingDirectory.empty())
        result = posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    // Whatever a library opened without close-on-exec stays here: listeners, connections and
    // files of ours must never outlive us in a child or reach a program run as another user.
    if (result == 0)
        result = posix_spawn_file_actions_addclosefrom_np(&actions, extra >= 0 ? 4 : 3);

    // The program starts with every signal at its default and none blocked, whatever this
    // process ignores or blocks.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.newSession)
        flags |= POSIX_SPAWN_SETSID;
    if (result == 0)
        result = posix_spawnattr_setsigdefault(&attributes, &all);
    if (result == 0)
        result = posix_spawnattr_setsigmask(&attributes, &none);
    if (result == 0)
        result = posix_spawnattr_setflags(&attributes, flags);

    std::vector<char*> argv;
    for (const std::string& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.replaceEnvironment) {
        for (const std::string& entry : options.environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: the first word must be a path since no PATH search happens;
    // findInPath resolves a bare name.
    if (result == 0)
        result = posix_spawn(&pid, command.front().c_str(), &actions, &attributes, argv.data(),
                             options.replaceEnvironment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends are closed here so that reading the output pipe sees end-of-file once the
    // child and whatever shares its end have finished.
    closeFd(output.ends[1]);
    closeFd(input.ends[0]);
    closeFd(errors.ends[1]);
    closeFd(extra);
    if (result != 0)
        return fail(result, errnoText("posix_spawn", result));

    ProcessHandle handle;
    handle.pid_ = pid;
    handle.child_ = true;
    std::swap(handle.outputFd_, output.ends[0]);
    std::swap(handle.inputFd_, input.ends[1]);
    std::swap(handle.errorFd_, errors.ends[0]);
    handle.pidfd_ = pidfdOpen(pid);
    // Without a pidfd the handle could neither wait nor signal, so the child is killed and reaped
    // rather than left untracked.
    if (handle.pidfd_ < 0) {
        int openError = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        handle.exited_ = true;
        handle.reset();
        return fail(openError, errnoText("pidfd_open", openError));
    }
    return handle;
}

ProcessHandle ProcessHandle::adopt(pid_t pid, int* error)
{
    // An adopted process is not our child: waitForExit only learns that it ended, never its
    // status, and reset never reaps it. The pid is kept only when its pidfd could be opened.
    ProcessHandle handle;
    if (pid <= 0) {
        if (error)
            *error = ESRCH;
        return handle;
    }
    handle.pidfd_ = pidfdOpen(pid);
    if (handle.pidfd_ >= 0)
        handle.pid_ = pid;
    else if (error)
        *error = errno;
    return handle;
}

bool ProcessHandle::waitForExit(int timeoutMs)
{
    if (exited_)
        return true;
    if (pidfd_ < 0)
        return false;
    // The pidfd becomes readable when the process ends; timeout 0 only checks, a negative one
    // waits without limit.
    if (!pollReady(pidfd_, POLLIN, Deadline(timeoutMs)))
        return false;
    exited_ = true;
    if (!child_)
        return true;
    int status = 0;
    pid_t done;
    // Reaps the child, filling exitStatus_ on a normal exit or exitSignal_ when a signal ended it.
    do
        done = ::waitpid(pid_, &status, 0);
    while (done < 0 && errno == EINTR);
    if (done == pid_) {
        if (WIFEXITED(status))
            exitStatus_ = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            exitSignal_ = WTERMSIG(status);
    }
    return true;
}

bool ProcessHandle::sendSignal(int signal)
{
    // Refused after exit; going through the pidfd keeps the signal from reaching another process
    // that reused the pid.
    return pidfd_ >= 0 && !exited_ && pidfdSendSignal(pidfd_, signal) == 0;
}

bool ProcessHandle::readOutput(std::string& output, int timeoutMs, std::size_t limit)
{
    if (outputFd_ < 0)
        return true;
    Deadline deadline(timeoutMs);
    for (;;) {
        if (!pollReady(outputFd_, POLLIN, deadline))
            return false;
        char chunk[4096];
        ssize_t n = ::read(outputFd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // End-of-file or a read error closes the pipe and counts as done.
        if (n <= 0) {
            closeFd(outputFd_);
            return true;
        }
        // Bytes past `limit` are read and dropped so that the child never blocks on a full pipe;
        // with limit 10 and a 4096-byte chunk, 10 bytes are kept. On a time-out the pipe stays
        // open for a later call.
        if (output.size() < limit)
            output.append(chunk, std::min<std::size_t>(static_cast<std::size_t>(n), limit - output.size()));
    }
}

int ProcessHandle::takeOutput()
{
    // Hands the descriptor to the caller, who must close it; the handle forgets it.
    return std::exchange(outputFd_, -1);
}

int ProcessHandle::takeInput()
{
    return std::exchange(inputFd_, -1);
}

int ProcessHandle::takeErrors()
{
    return std::exchange(errorFd_, -1);
}

std::string processExecutable(pid_t pid)
{
    char target[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink does not terminate the text, so its length is used; an unreadable link gives an
    // empty string.
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    std::string executable(target, static_cast<std::size_t>(length));
    static const std::string deleted = " (deleted)";
    // The kernel appends " (deleted)" when the file was replaced or removed; it is stripped to
    // leave the path.
    if (executable.size() > deleted.size() &&
        executable.compare(executable.size() - deleted.size(), deleted.size(), deleted) == 0)
        executable.resize(executable.size() - deleted.size());
    return executable;
}

std::vector<ProcessEntry> listProcesses()
{
    std::vector<ProcessEntry> entries;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return entries;
    const uid_t user = ::geteuid();
    while (dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(item->d_name, &end, 10);
        // Only all-digit names are process folders.
        if (pid <= 0 || *end != '\0')
            continue;
        std::string folder = std::string("/proc/") + item->d_name;
        struct stat info;
        // Only processes whose /proc folder belongs to this effective user are listed.
        if (::stat(folder.c_str(), &info) != 0 || info.st_uid != user)
            continue;
        std::string executable = processExecutable(static_cast<pid_t>(pid));
        if (executable.empty())
            continue;
        ProcessEntry entry;
        entry.pid = static_cast<pid_t>(pid);
        // Text after the last slash; with no slash, npos + 1 wraps to 0 and the whole path is
        // kept.
        entry.name = executable.substr(executable.rfind('/') + 1);
        entry.executable = std::move(executable);
        entries.push_back(std::move(entry));
    }
    ::closedir(proc);
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return entries;
}

std::string findInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // A name containing a slash is not searched, and an unset PATH finds nothing.
    if (!path || name.empty() || name.find('/') != std::string::npos)
        return {};
    std::string folders = path;
    std::size_t begin = 0;
    // The `<=` lets the entry after the last colon be read: for "/usr/bin:" the entries are
    // "/usr/bin" and an empty one, which is skipped.
    while (begin <= folders.size()) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(begin, end - begin);
        begin = end + 1;
        // An empty entry would mean the current folder: never searched.
        if (folder.empty())
            continue;
        std::string candidate = folder + "/" + name;
        struct stat info;
        // The first regular file this process may execute wins.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::vector<std::string> elevated(std::vector<std::string> arguments)
{
    // Already root: the arguments run as they are. Otherwise the first pkexec found is put in
    // front, and without one the arguments come back unchanged.
    if (::geteuid() == 0)
        return arguments;
    for (const char* pkexec : {"/usr/bin/pkexec", "/bin/pkexec"}) {
        if (::access(pkexec, X_OK) == 0) {
            arguments.insert(arguments.begin(), pkexec);
            break;
        }
    }
    return arguments;
}

bool setCloseOnExec(std::ostream& file)
{
    auto* buffer = dynamic_cast<std::filebuf*>(file.rdbuf());
    // Only an open file buffer has a descriptor to mark.
    return buffer && buffer->is_open() && setCloseOnExec(FileBufferDescriptor::of(*buffer));
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> entries;
    // Copies each entry of environ as it stands at the call.
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

} // namespace tavrel::platform
