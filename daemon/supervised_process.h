#pragma once
// One supervised program: started or adopted, restarted when it ends (slower when it keeps
// ending within seconds), ended by force when its heartbeat stops. Driven by one tick() a second
// on the daemon's GUI thread; every count below is in ticks.

#include "platform/process.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrel::daemon {

class InterProcess;

struct ProcessConfig {
    std::string exeName;         // base name an instance to adopt is found by
    std::string applicationPath; // the program started; empty: nothing to start, only adopted
    std::string workingFolder;
    std::string commandLine;     // split into words (quotes group), never given to a shell
    std::string safeCommandLine;
    bool useIpc = false;
    std::int32_t startDelay = 5;
    bool monitor = true;
    bool attachOnly = false;
    std::int32_t respawnWindow = 5;
    std::int32_t attachWatchdog = 15;
    std::int32_t watchdogTimeout = 15;
    // Non-empty: only programs in this folder are adopted, so a controller of another
    // installation (or a test's) is never taken over.
    std::string adoptFolder;
};

class Process {
public:
    explicit Process(const ProcessConfig& config);
    // Leaves the child running.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void setName(const std::string& name) { name_ = name; }
    const std::string& name() const { return name_; }

    void tick(bool allowStart);
    void start();
    void attach();
    void attachTo(pid_t pid);
    void terminate(const std::string& reason);
    void respawn();
    void watchdogTimeout();
    void onExit();

    std::string statusText() const;
    double age() const;
    bool stopRequested() const;
    void clearStopRequest();

    std::function<void()> onStarted;
    std::function<void()> onExited;
    std::function<bool(const std::string&)> matcher;

    bool monitor = true;
    bool attachOnly = false;

    pid_t pid() const { return pid_; }
    InterProcess* link() const { return link_.get(); }
    std::int32_t startCountdown() const { return startCountdown_; }
    // Waits up to timeoutMs for the current child to end; true when it has (or there is none).
    bool waitForChildExit(int timeoutMs);

private:
    void write(const std::string& text) const;
    // Tries again to take hold of an adopted process whose handle could not be had.
    void holdAdoptedProcess();

    ProcessConfig config_;
    platform::ProcessHandle handle_;
    std::shared_ptr<InterProcess> link_;
    std::string name_;
    pid_t pid_ = 0;
    std::int32_t fastExitCount_ = 0;
    bool windowRaised_ = false;
    std::int32_t startCountdown_;
    std::int32_t respawnCountdown_ = 0;
    bool safeMode_ = false;
    bool exitHandled_ = false;
    std::uint32_t aliveTicks_ = 0;
    int handleError_ = 0; // why the adopted process could not be held
    std::uint32_t failedStarts_ = 0; // in a row
    std::string startError_;         // why the last of them failed
};

// The first process of the calling user whose program's base name is `name` (case-sensitive),
// or satisfies `matcher`; 0 when none does.
// `folder` non-empty: only programs that lie in that folder.
pid_t findProcessByName(const std::string& name, const std::string& folder = {});
pid_t findProcessByMatcher(const std::function<bool(const std::string&)>& matcher, const std::string& folder = {});
std::string processModuleName(pid_t pid);

// Seconds since the process began and its resident memory in bytes; 0 when it cannot be read.
double processAgeSeconds(pid_t pid);
std::uint64_t processResidentBytes(pid_t pid);

} // namespace tavrel::daemon
