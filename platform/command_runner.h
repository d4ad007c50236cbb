#pragma once
// Stands in for the system tools the controller would start elevated (netsh, the task
// scheduler, powershell): every request is recorded with the command it stands for, and the
// Linux equivalent, where there is one, is run in the calling thread's network namespace.
//
// Only ip, ethtool, sysctl and systemctl are ever started, from the system directories, without
// a shell, so no argument text can turn into another command. In record-only mode (tests, dry
// runs) nothing is started at all.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel::platform {

struct CommandRecord {
    enum class Outcome {
        RecordedOnly, // record-only mode, no equivalent, or a program that is never started
        Succeeded,    // the equivalent ran and exited with status 0
        Failed,       // it could not be started, exited non-zero, was killed or timed out
    };

    std::string command;                 // what the controller asked for, e.g. "netsh interface ..."
    std::vector<std::string> equivalent; // the Linux command line; empty when there is none
    Outcome outcome = Outcome::RecordedOnly;
    int exitStatus = -1;                 // exit status when it ran to the end, else -1
    std::string output;                  // its standard output and error, or why it did not run
};

class CommandRunner {
public:
    enum class Mode { Run, RecordOnly };

    // The process-wide runner; it starts in Run mode. When the environment variable
    // TAV_COMMAND_RECORD names a file, it starts in RecordOnly mode instead and appends one line
    // per record to that file ("<command> => <equivalent>"), so that tests of whole programs can
    // see what would have run.
    static CommandRunner& instance();
    static constexpr const char* recordFileVariable = "TAV_COMMAND_RECORD";

    CommandRunner() = default;
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    void setMode(Mode mode);
    Mode mode() const;

    // Records `command` and, in Run mode, runs `equivalent` (program name first) and waits for
    // it, at most `timeoutMs`; a program still running then is killed. Returns the record.
    CommandRecord run(std::string command, std::vector<std::string> equivalent, int timeoutMs = 10000);

    // The latest records, oldest first (at most maxRecords are kept).
    std::vector<CommandRecord> records() const;
    void clearRecords();

    static constexpr std::size_t maxRecords = 100;

private:
    mutable std::mutex mutex_; // leaf: guards mode_ and records_ only
    Mode mode_ = Mode::Run;
    std::deque<CommandRecord> records_;
    std::string recordFile_; // set once, before the runner is shared
};

// Asks systemd to restart the machine, through the process-wide runner.
CommandRecord requestMachineRestart();

} // namespace tavrel::platform
