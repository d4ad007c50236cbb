/*
 * Records every command request and, in Run mode, runs its Linux equivalent. Only allow-listed
 * programs run, looked up in fixed system directories and started with a fixed environment.
 * runProgram gives each program one deadline that covers collecting its output and waiting for it
 * to exit. It kills the program when time runs out and fills the record with status and output.
 * The runner keeps a bounded history under its mutex and may append each request to a record file.
 */
#include "platform/command_runner.h"

#include "platform/process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <signal.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

// Output beyond this many bytes is not collected, so a chatty tool cannot grow the record without
// limit.
constexpr std::size_t maxOutput = 64 * 1024;

// The full path of a program the runner may start; empty for any other.
std::string allowedProgram(const std::string& name)
{
    static const char* const allowed[] = {"ip", "ethtool", "sysctl", "systemctl"};
    static const char* const directories[] = {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"};
    bool known = false;
    // A name must match exactly. The directories are then tried in order, and the first executable
    // file wins.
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

// Starts `path` with `arguments`, collects its output and waits for it, at most timeoutMs.
void runProgram(const std::string& path, const std::vector<std::string>& arguments, int timeoutMs,
                CommandRecord& record)
{
    // Starts as Failed, and only a clean exit with status 0 turns the record into Succeeded.
    record.outcome = CommandRecord::Outcome::Failed;
    SpawnOptions options;
    options.captureOutput = true;
    options.captureErrors = true;
    // A fixed environment: the tools' messages in one language, no inherited search path.
    options.replaceEnvironment = true;
    options.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    std::vector<std::string> argv = arguments;
    // The first argument is replaced by the resolved full path, so the fixed PATH is never
    // searched for the program.
    argv.front() = path;

    std::string error;
    ProcessHandle process = ProcessHandle::start(argv, options, &error);
    if (!process.valid()) {
        record.output = error;
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reading and waiting share one deadline, so the whole run takes at most about timeoutMs. Once
    // the deadline has passed, the remaining time is 0 and never negative.
    auto remainingMs = [&deadline] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    };

    // A program that closes its output but goes on running past its time is killed as well.
    bool timedOut = !process.readOutput(record.output, remainingMs(), maxOutput) || !process.waitForExit(remainingMs());
    if (timedOut) {
        process.sendSignal(SIGKILL);
        process.waitForExit(-1);
        // If the program exited by itself just before the kill, exitSignal is 0 and its exit
        // status below is used instead.
        if (process.exitSignal() != 0) {
            record.output += "(killed after " + std::to_string(timeoutMs) + " ms)";
            return;
        }
    }
    if (process.exitSignal() != 0) {
        record.output += "(ended by signal " + std::to_string(process.exitSignal()) + ")";
    } else if (process.exitStatus() >= 0) {
        record.exitStatus = process.exitStatus();
        if (record.exitStatus == 0)
            record.outcome = CommandRecord::Outcome::Succeeded;
    }
}

} // namespace

CommandRunner& CommandRunner::instance()
{
    // The environment variable is read only on the first call. The record-only setup is done
    // before any other thread can see the runner.
    static CommandRunner& runner = [] () -> CommandRunner& {
        static CommandRunner made;
        if (const char* file = std::getenv(recordFileVariable); file && *file) {
            made.setMode(Mode::RecordOnly);
            made.recordFile_ = file;
        }
        return made;
    }();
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

    // In RecordOnly mode, or with no equivalent, nothing runs and the outcome stays RecordedOnly.
    if (mode() == Mode::Run && !record.equivalent.empty()) {
        std::string path = allowedProgram(record.equivalent.front());
        if (path.empty())
            record.output = record.equivalent.front() + ": not a program this runner starts";
        else
            runProgram(path, record.equivalent, timeoutMs, record);
    }

    // The lock is taken only after the program has finished, so a long command does not block
    // setMode, records or other runs meanwhile.
    std::lock_guard<std::mutex> guard(mutex_);
    // A line is written whenever a record file is set, whatever the current mode.
    if (!recordFile_.empty()) {
        std::ofstream file(recordFile_, std::ios::app);
        file << record.command << " =>";
        for (const std::string& argument : record.equivalent)
            file << ' ' << argument;
        file << '\n';
    }
    records_.push_back(record);
    // The history keeps at most maxRecords entries and drops the oldest first.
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

CommandRecord requestMachineRestart()
{
    // It is given a 60-second limit, longer than the default, for systemctl to hand over the
    // request.
    return CommandRunner::instance().run("restart the machine", {"systemctl", "reboot"}, 60000);
}

} // namespace tavrel::platform
