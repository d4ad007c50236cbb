#pragma once
// Processes: starting programs from an argument vector (never through a shell), holding a
// started or adopted process through a pidfd so that its id cannot pass to another process
// while we hold it, and listing the calling user's processes from /proc.
//
// ProcessHandle::start is the one way this system starts a program: the child gets standard
// input, output and error (or its own pipes in their place) and no other descriptor of ours,
// whatever flags they were opened with.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tavrel::platform {

struct SpawnOptions {
    std::string workingDirectory;          // empty: the caller's
    bool replaceEnvironment = false;       // true: `environment` is the whole environment
    std::vector<std::string> environment;  // "NAME=value" entries
    bool inheritInput = false;             // false: standard input reads /dev/null
    bool feedInput = false;                // standard input from a pipe (ProcessHandle::takeInput)
    bool captureOutput = false;            // standard output into a pipe (ProcessHandle::readOutput)
    bool captureErrors = false;            // standard error into that same pipe
    bool captureErrorsApart = false;       // standard error into a pipe of its own (takeErrors)
    // A descriptor of ours that the child gets as its descriptor 3 (the one it is given on
    // purpose, such as shared memory); -1: none.
    int descriptor3 = -1;
    bool newSession = false;               // a session of its own, without a controlling terminal
    // The largest file the child may write (RLIMIT_FSIZE, soft and hard); a write past it ends
    // the child with SIGXFSZ. Set through /usr/bin/prlimit, which then runs the program.
    std::optional<std::uint64_t> fileSizeLimit;
};

class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // Starts arguments[0], a path (no search), with `arguments` as its argument vector. An
    // invalid handle when it cannot be started; `error` then says why and errno holds the cause.
    static ProcessHandle start(const std::vector<std::string>& arguments, const SpawnOptions& options = {},
                               std::string* error = nullptr);
    // Takes hold of a running process that we did not start; invalid when there is none
    // (`error` then holds the errno, ESRCH when the process is gone).
    static ProcessHandle adopt(pid_t pid, int* error = nullptr);

    bool valid() const { return pidfd_ >= 0; }
    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }
    bool isChild() const { return child_; }

    // Waits at most timeoutMs (negative: without limit) for the process to end; true when it
    // has ended. A child is reaped, so exitStatus and exitSignal tell how it ended.
    bool waitForExit(int timeoutMs);
    bool hasExited() const { return exited_; }
    int exitStatus() const { return exitStatus_; } // 0-255 after a normal exit, else -1
    int exitSignal() const { return exitSignal_; } // the signal that ended it, else 0

    // Sends `signal` through the pidfd; false when the process has gone or refuses.
    bool sendSignal(int signal);

    // With captureOutput: appends what the process writes to `output` (at most `limit` bytes
    // are kept) until it closes its output or timeoutMs (negative: without limit) run out.
    // True when the output ended, false on a timeout.
    bool readOutput(std::string& output, int timeoutMs, std::size_t limit = 1 << 20);

    // The parent's end of the output pipe (captureOutput or captureErrors) or of the input pipe
    // (feedInput), handed over to the caller, who closes it; -1 when there is none.
    int takeOutput();
    int takeInput();
    // The parent's end of the error pipe (captureErrorsApart); -1 when there is none.
    int takeErrors();

private:
    void reset();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int outputFd_ = -1;
    int inputFd_ = -1;
    int errorFd_ = -1;
    bool child_ = false;
    bool exited_ = false;
    int exitStatus_ = -1;
    int exitSignal_ = 0;
};

struct ProcessEntry {
    pid_t pid = 0;
    std::string executable; // absolute path of its program; " (deleted)" of a replaced file removed
    std::string name;       // the base name of `executable`
};

// The program a process runs ("/proc/<pid>/exe" with " (deleted)" of a replaced file removed);
// empty when it cannot be read.
std::string processExecutable(pid_t pid);

// The processes of the calling user whose program can be read (kernel threads and ended
// processes have none), in ascending id order. Empty when /proc cannot be read.
std::vector<ProcessEntry> listProcesses();

// The first executable regular file called `name` in the folders of $PATH; empty when none.
std::string findInPath(const std::string& name);

// `arguments` to be run with administrative rights: unchanged when we have them, otherwise
// behind pkexec where it is installed (no prompt of our own), else unchanged.
std::vector<std::string> elevated(std::vector<std::string> arguments);

// Environment entries of this process, for SpawnOptions::environment.
std::vector<std::string> currentEnvironment();

// Marks the file under a C++ file stream (std::ofstream and those derived from it), which the
// library opens without the flag, close-on-exec, so that no program started by anyone (a
// library's own child too) inherits it; false when it is no open file or cannot be marked.
bool setCloseOnExec(std::ostream& file);

} // namespace tavrel::platform
