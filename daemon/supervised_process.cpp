/*
 * Supervises one program for the daemon. Each tick() checks the child, counts down to starting or
 * adopting it, and watches its heartbeat through the optional shared-memory link. start() first
 * tries to adopt a running instance through attach() and only then spawns applicationPath.
 * onExit() decides how soon to start again, switching to the safe command line or to a pause when
 * the child keeps dying soon after starting. terminate() asks the child through the link to stop
 * and kills it after a grace time; the free functions read the process list and /proc.
 */
#include "daemon/supervised_process.h"

#include "daemon/daemon_log.h"
#include "daemon/inter_process.h"
#include "platform/shared_link.h"
#include "platform/x11_windows.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace tavrel::daemon {

namespace {

// Ticks a program waits that keeps ending at once, or that could not be started.
constexpr std::int32_t pauseTicks = 60;

// Splits by Qt's rules: blanks separate words and double quotes group them, so `a "b c"` gives
// {"a", "b c"}.
std::vector<std::string> words(const std::string& commandLine)
{
    std::vector<std::string> result;
    for (const QString& word : QProcess::splitCommand(QString::fromStdString(commandLine)))
        result.push_back(word.toStdString());
    return result;
}

std::string exitCodeText(const platform::ProcessHandle& handle)
{
    // Only a child of the daemon leaves an exit status behind; an adopted process's end cannot be
    // read.
    if (!handle.isChild())
        return "unknown, not a child of the daemon";
    // Death by a signal is shown the shell's way, as 128 plus the signal: SIGKILL (9) gives "137".
    if (handle.exitSignal() != 0)
        return std::to_string(128u + static_cast<unsigned>(handle.exitSignal()));
    return std::to_string(static_cast<unsigned>(handle.exitStatus()));
}

} // namespace

Process::Process(const ProcessConfig& config)
    : monitor(config.monitor), attachOnly(config.attachOnly), config_(config), startCountdown_(config.startDelay)
{
    // Without IPC, link_ stays null, and every use of it below checks for that.
    if (!config_.useIpc)
        return;
    std::string tookBack;
    std::optional<std::string> failure;
    try {
        // The link's constructor may leave a message in tookBack and may throw. Both are logged,
        // and a throw leaves link_ null, so the process is supervised without a heartbeat.
        link_ = std::make_shared<InterProcess>(&tookBack);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!tookBack.empty())
        write("Shared memory: " + tookBack);
    if (failure)
        write("Can not create shared memory '" + std::string(platform::statusBlockBaseName) + "': " + *failure);
}

Process::~Process() = default;

void Process::write(const std::string& text) const
{
    DaemonLog::instance().write("[" + name_ + "] " + text);
}

void Process::tick(bool allowStart)
{
    // An adopted process whose handle could not be had is retried on every tick;
    // holdAdoptedProcess may clear pid_ through onExit.
    if (pid_ != 0 && !handle_.valid())
        holdAdoptedProcess();
    if (pid_ != 0 && !handle_.valid()) {
        // The child cannot be watched: it is kept (nothing else is started) and said once.
        if (aliveTicks_ == 0) {
            aliveTicks_ = 1;
            write("Security warning, could not read process info... " + std::to_string(handleError_));
        }
    } else if (handle_.valid()) {
        // A child that ends before any tick saw it running is handled like any other exit.
        if (handle_.waitForExit(0))
            onExit();
        else
            ++aliveTicks_;
    } else if (attachOnly) {
        // Nothing runs and only adoption is wanted, so the search is repeated every tick with no
        // countdown.
        attach();
        return;
    }

    if (aliveTicks_ == 0 && allowStart && monitor) {
        // The countdown starts at startDelay, so 5 gives a start on the fifth allowed tick. onExit
        // zeroes it so the next tick starts at once, and pauses set it to pauseTicks.
        if (--startCountdown_ <= 0)
            start();
    }

    if (pid_ != 0) {
        // The window is raised only during the child's first ten seconds, and once raising
        // succeeds it is not tried again.
        if (!windowRaised_ && age() < 10.0)
            windowRaised_ = platform::raiseProcessWindow(pid_);
        // respawnCountdown_ counts down from respawnWindow after each start. When it reaches zero
        // with no exit, the run counts as long enough and the fast-exit count is forgotten.
        if (respawnCountdown_ > 0 && --respawnCountdown_ == 0)
            fastExitCount_ = 0;
        // A stopped heartbeat ends the child, after which later ticks may start it again.
        if (link_ && monitor && link_->checkHeartbeat(true, config_.watchdogTimeout))
            watchdogTimeout();
    }
}

void Process::start()
{
    // A running instance is adopted rather than a second one started.
    attach();
    if (handle_.valid())
        return;
    if (config_.applicationPath.empty()) {
        // Nothing to start: an instance is adopted once one runs.
        attachOnly = true;
        return;
    }
    try {
        // A program that cannot be started is said once (again when the reason changes) and
        // tried again after a pause, not every second.
        if (failedStarts_ == 0)
            write("Starting (" + config_.applicationPath + ")" + (safeMode_ ? " SAFEMODE" : ""));
        if (link_)
            link_->resetWatchdog(0);
        // The command line's first word is replaced by applicationPath, so "ctl --fast" starts
        // applicationPath with "--fast"; an empty line starts it with no arguments.
        std::vector<std::string> arguments = words(safeMode_ ? config_.safeCommandLine : config_.commandLine);
        if (arguments.empty())
            arguments.push_back(config_.applicationPath);
        else
            arguments[0] = config_.applicationPath;
        platform::SpawnOptions options;
        options.workingDirectory = config_.workingFolder;
        std::string error;
        platform::ProcessHandle child = platform::ProcessHandle::start(arguments, options, &error);
        if (!child.valid()) {
            // Logged on the first failure and whenever the error text changes; repeats with the
            // same text stay quiet.
            if (failedStarts_ == 0 || error != startError_)
                write("Could not start " + config_.applicationPath + ": " + error + "; trying again every " +
                      std::to_string(pauseTicks) + " s");
            ++failedStarts_;
            startError_ = error;
            startCountdown_ = pauseTicks;
            return;
        }
        if (failedStarts_ > 0)
            write("Started (" + config_.applicationPath + ") after " + std::to_string(failedStarts_) +
                  " failed attempts");
        // Per-run state is reset only after the spawn succeeded, and safe mode lasts for this one
        // start.
        failedStarts_ = 0;
        startError_.clear();
        attachOnly = false;
        windowRaised_ = false;
        safeMode_ = false;
        exitHandled_ = false;
        aliveTicks_ = 0;
        respawnCountdown_ = config_.respawnWindow;
        pid_ = child.pid();
        handle_ = std::move(child);
        // A forced end of the previous child left it set: the new one must ask its questions.
        if (link_)
            link_->status().setByte(platform::SharedStatusBlock::Terminating, 0);
        if (onStarted)
            onStarted();
    } catch (const std::exception&) {
        // An exception anywhere above drops the child handle and turns monitoring off, so tick
        // does not start it again until monitor is set.
        pid_ = 0;
        handle_ = platform::ProcessHandle();
        write("Exception creating process: ");
        monitor = false;
    }
}

void Process::attach()
{
    // A matcher, when set, replaces the exact base-name comparison with exeName.
    const pid_t found = matcher ? findProcessByMatcher(matcher, config_.adoptFolder)
                                : findProcessByName(config_.exeName, config_.adoptFolder);
    if (found != 0)
        attachTo(found);
}

void Process::attachTo(pid_t pid)
{
    handleError_ = 0;
    // The pid is taken even when adopt fails; handleError_ then keeps the reason, and tick retries
    // through holdAdoptedProcess.
    platform::ProcessHandle handle = platform::ProcessHandle::adopt(pid, &handleError_);
    pid_ = pid;
    windowRaised_ = true; // an adopted child's window is left alone
    exitHandled_ = false;
    aliveTicks_ = 0;
    respawnCountdown_ = config_.respawnWindow;
    if (link_) {
        link_->resetWatchdog(config_.attachWatchdog);
        link_->status().setByte(platform::SharedStatusBlock::Terminating, 0);
    }
    write("Attached '" + config_.exeName + "' to existing process (pid: " + std::to_string(pid) + ")");
    handle_ = std::move(handle);
    if (onStarted)
        onStarted();
    attachOnly = false;
}

void Process::holdAdoptedProcess()
{
    // The name is read both before and after adopting, so a pid that passed to another program in
    // between is not held.
    const std::string program = processModuleName(pid_);
    handle_ = platform::ProcessHandle::adopt(pid_, &handleError_);
    if (handle_.valid() && processModuleName(pid_) == program && !program.empty() &&
        (matcher ? matcher(program) : program == config_.exeName))
        return;
    // Any other failure, such as EPERM, leaves pid_ set with no handle: the process is kept, and
    // tick warns once.
    if (handleError_ == ESRCH || handle_.valid()) {
        // Gone, or its id has passed to another program: it has ended.
        handle_ = platform::ProcessHandle();
        onExit();
    }
}

void Process::onExit()
{
    // onExited runs on every call, even a repeated one, while the rest runs once per child,
    // guarded by exitHandled_.
    if (onExited)
        onExited();
    if (exitHandled_)
        return;
    exitHandled_ = true;
    aliveTicks_ = 0;
    if (pid_ == 0)
        return;
    try {
        handle_.waitForExit(0);
        write("exited (Exit code: " + exitCodeText(handle_) + ")");
    } catch (const std::exception&) {
        write("exited...");
    }
    startCountdown_ = 0;
    pid_ = 0;
    handle_ = platform::ProcessHandle();

    // An exit while respawnCountdown_ is still counting is a fast exit. The first two restart at
    // once, and the third switches to safeCommandLine when there is one. Any further fast exit, or
    // the third without a safe line, waits pauseTicks.
    if (respawnCountdown_ > 0) {
        if (fastExitCount_ < 2) {
            ++fastExitCount_;
        } else if (fastExitCount_ < 3 && !config_.safeCommandLine.empty()) {
            fastExitCount_ = 3;
            safeMode_ = true;
        } else {
            write("Process respawning too quickly");
            startCountdown_ = pauseTicks;
        }
    }
}

void Process::terminate(const std::string& reason)
{
    if (pid_ == 0)
        return;
    write("Terminating: " + reason);
    // The pidfd is kept through the grace time, so the kill below reaches only this child even
    // when its id has passed to another process meanwhile.
    platform::ProcessHandle child = std::move(handle_);
    handle_ = platform::ProcessHandle();
    pid_ = 0;
    aliveTicks_ = 0;
    if (link_)
        link_->setTerminating();

    // The caller is blocked for the whole grace time, and the loop sleeps again if woken early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_until(deadline);

    // A child that ended by itself during the grace time is not killed, and onExited is not called
    // here.
    if (!child.valid() || child.waitForExit(0))
        return;
    write("Terminating with extreme prejudice...");
    if (child.sendSignal(SIGKILL))
        child.waitForExit(5000); // reaps our child; SIGKILL is not refused
    if (onExited)
        onExited();
}

void Process::respawn()
{
    monitor = true;
    terminate("Respawn called...");
    // Zero makes the next tick that allows starting start the child at once.
    startCountdown_ = 0;
}

void Process::watchdogTimeout()
{
    terminate("Watch dog timeout");
}

bool Process::waitForChildExit(int timeoutMs)
{
    // No handle counts as ended, so callers do not wait on an adopted process that could not be
    // held.
    return !handle_.valid() || handle_.waitForExit(timeoutMs);
}

double Process::age() const
{
    return handle_.valid() ? processAgeSeconds(handle_.pid()) : 0.0;
}

std::string Process::statusText() const
{
    if (!handle_.valid() || pid_ == 0)
        return "\r\n" + name_ + " - Not running\r\n";
    char seconds[64];
    // The age passes through float and %f, so 12.5 s prints as 12.500000.
    std::snprintf(seconds, sizeof seconds, "%f", static_cast<double>(static_cast<float>(age())));
    return name_ + ": Cpu Cycles " + seconds + "s\n Memory " + std::to_string(processResidentBytes(pid_));
}

bool Process::stopRequested() const
{
    return link_ && link_->stopRequested();
}

void Process::clearStopRequest()
{
    if (link_)
        link_->clearStopRequest();
}

std::string processModuleName(pid_t pid)
{
    const std::string path = platform::processExecutable(pid);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

pid_t findProcessByMatcher(const std::function<bool(const std::string&)>& matcher, const std::string& folder)
{
    const pid_t self = ::getpid();
    // Both sides are canonical, so symbolic links and ".." do not hide a match. The executable's
    // directory must equal the folder exactly, not merely lie below it.
    const QString wanted = folder.empty() ? QString() : QDir(QString::fromStdString(folder)).canonicalPath();
    // The first match in listing order wins; the daemon itself and entries without a name are
    // skipped.
    for (const platform::ProcessEntry& entry : platform::listProcesses()) {
        if (entry.pid == self || entry.name.empty() || !matcher(entry.name))
            continue;
        if (!folder.empty() && QFileInfo(QString::fromStdString(entry.executable)).canonicalPath() != wanted)
            continue;
        return entry.pid;
    }
    return 0;
}

pid_t findProcessByName(const std::string& name, const std::string& folder)
{
    return findProcessByMatcher([&name](const std::string& candidate) { return candidate == name; }, folder);
}

double processAgeSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold blanks: the fields are counted after its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    // close + 2 skips the ')' and the blank. The loop then drops fields 3 to 21, so the next
    // number read is field 22, the start time in clock ticks since boot.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks))
        return 0.0;
    double uptime = 0.0;
    std::ifstream("/proc/uptime") >> uptime;
    // With an uptime of 1000.5 s and a start at 50000 ticks at 100 ticks a second, the age is
    // 1000.5 - 500 = 500.5 s. A negative result from rounding is reported as 0.
    const double age = uptime - static_cast<double>(startTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return age > 0.0 ? age : 0.0;
}

std::uint64_t processResidentBytes(pid_t pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return 0;
    // The second field of statm counts resident pages, so 2500 pages of 4096 bytes give 10240000.
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace tavrel::daemon
