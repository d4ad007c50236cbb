#include "platform/command_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

constexpr std::size_t maxOutput = 64 * 1024;

// The full path of a program the runner may start; empty for any other.
std::string allowedProgram(const std::string& name)
{
    static const char* const allowed[] = {"ip", "ethtool", "sysctl"};
    static const char* const directories[] = {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"};
    bool known = false;
    for (const char* program : allowed)
        known = known || name == program;
    if (!known)
        return {};
    for (const char* directory : directories) {
        std::string path = std::string(directory) + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

std::string errnoText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Starts `path` with `arguments`, collects its output and waits for it, at most timeoutMs.
void runProgram(const std::string& path, const std::vector<std::string>& arguments, int timeoutMs,
                CommandRecord& record)
{
    record.outcome = CommandRecord::Outcome::Failed;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        record.output = errnoText("pipe", errno);
        return;
    }

    posix_spawn_file_actions_t actions;
    if (int error = posix_spawn_file_actions_init(&actions); error != 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        record.output = errnoText("posix_spawn_file_actions_init", error);
        return;
    }
    int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (std::size_t i = 1; i < arguments.size(); ++i)
        argv.push_back(const_cast<char*>(arguments[i].c_str()));
    argv.push_back(nullptr);
    // A fixed environment: the tools' messages in one language, no inherited search path.
    char pathVariable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char localeVariable[] = "LC_ALL=C";
    char* environment[] = {pathVariable, localeVariable, nullptr};

    pid_t pid = -1;
    if (error == 0)
        error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (error != 0) {
        ::close(pipeEnds[0]);
        record.output = errnoText("posix_spawn", error);
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto remainingMs = [&deadline] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    };

    bool timedOut = false;
    for (;;) {
        pollfd readable{pipeEnds[0], POLLIN, 0};
        int ready = ::poll(&readable, 1, remainingMs());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char chunk[4096];
        ssize_t n = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // end of output: the program closed it, normally by exiting
        if (record.output.size() < maxOutput)
            record.output.append(chunk, static_cast<std::size_t>(std::min<std::size_t>(n, maxOutput - record.output.size())));
    }
    ::close(pipeEnds[0]);

    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0) {
            record.output += errnoText("waitpid", errno);
            return;
        }
        if (!timedOut && remainingMs() == 0) {
            // It closed its output but goes on running past its time.
            timedOut = true;
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (timedOut && !WIFEXITED(status)) {
        record.output += "(killed after " + std::to_string(timeoutMs) + " ms)";
        return;
    }
    if (WIFEXITED(status)) {
        record.exitStatus = WEXITSTATUS(status);
        if (record.exitStatus == 0)
            record.outcome = CommandRecord::Outcome::Succeeded;
    } else if (WIFSIGNALED(status)) {
        record.output += "(ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    }
}

} // namespace

CommandRunner& CommandRunner::instance()
{
    static CommandRunner runner;
    return runner;
}

void CommandRunner::setMode(Mode mode)
{
    std::lock_guard<std::mutex> guard(mutex_);
    mode_ = mode;
}

CommandRunner::Mode CommandRunner::mode() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return mode_;
}

CommandRecord CommandRunner::run(std::string command, std::vector<std::string> equivalent, int timeoutMs)
{
    CommandRecord record;
    record.command = std::move(command);
    record.equivalent = std::move(equivalent);

    if (mode() == Mode::Run && !record.equivalent.empty()) {
        std::string path = allowedProgram(record.equivalent.front());
        if (path.empty())
            record.output = record.equivalent.front() + ": not a program this runner starts";
        else
            runProgram(path, record.equivalent, timeoutMs, record);
    }

    std::lock_guard<std::mutex> guard(mutex_);
    records_.push_back(record);
    while (records_.size() > maxRecords)
        records_.pop_front();
    return record;
}

std::vector<CommandRecord> CommandRunner::records() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return {records_.begin(), records_.end()};
}

void CommandRunner::clearRecords()
{
    std::lock_guard<std::mutex> guard(mutex_);
    records_.clear();
}

} // namespace tavrel::platform
