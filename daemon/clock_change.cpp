/*
 * Detects settings of the wall clock and restarts the monitored controller when the clock jumps. A
 * CLOCK_REALTIME timerfd, armed with TFD_TIMER_CANCEL_ON_SET, fails its read with ECANCELED
 * whenever the clock is set. The watcher then re-arms it and passes the current time, in 100 ns
 * units, to handleClockChange, which compares that time with DaemonShunt::lastTickTime(). An
 * optional FIFO feeds the same path from text lines.
 */
#include "daemon/clock_change.h"

#include "daemon/daemon_log.h"
#include "daemon/daemon_shunt.h"

#include <QSocketNotifier>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tavrel::daemon {

bool clockJumped(std::int64_t now, std::int64_t lastTick)
{
    // Integer division truncates, so 30.9 s (309000000 units) counts as 30 and is no jump, while
    // 31 s counts as 31 and is one. -30.9 s likewise stays below the limit.
    const std::int64_t seconds = (now - lastTick) / 10000000; // towards zero
    return std::llabs(seconds) > 30;
}

void handleClockChange(std::int64_t now)
{
    DaemonShunt* shunt = DaemonShunt::instance();
    if (clockJumped(now, DaemonShunt::lastTickTime()) && shunt && shunt->isMonitoring())
        shunt->startPressed();
}

ClockChangeWatcher::ClockChangeWatcher()
{
    fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) {
        DaemonLog::instance().write(std::string("Clock changes cannot be watched: ") + std::strerror(errno));
        return;
    }
    arm();
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });

    if (const char* fifo = std::getenv("TAVREL_DAEMON_CLOCK_FIFO"); fifo && *fifo) {
        // Read and write: the FIFO then never reads as ended when a writer goes away.
        injectFd_ = ::open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (injectFd_ >= 0) {
            auto* injected = new QSocketNotifier(injectFd_, QSocketNotifier::Read, this);
            connect(injected, &QSocketNotifier::activated, this, [this] { onInjected(); });
        }
    }
}

ClockChangeWatcher::~ClockChangeWatcher()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (injectFd_ >= 0)
        ::close(injectFd_);
}

void ClockChangeWatcher::onInjected()
{
    char chunk[256];
    const ssize_t got = ::read(injectFd_, chunk, sizeof chunk);
    // Partial lines stay in injected_ until their newline arrives.
    if (got <= 0)
        return;
    injected_.append(chunk, static_cast<std::size_t>(got));
    for (auto end = injected_.find('\n'); end != std::string::npos; end = injected_.find('\n')) {
        // A line strtod cannot parse reads as 0 seconds, which is never a jump.
        const double seconds = std::strtod(injected_.substr(0, end).c_str(), nullptr);
        injected_.erase(0, end + 1);
        handleClockChange(DaemonShunt::lastTickTime() + static_cast<std::int64_t>(seconds * 1e7));
    }
}

// An absolute timer far ahead that the kernel cancels whenever the clock is set.
void ClockChangeWatcher::arm()
{
    itimerspec spec{};
    spec.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
}

void ClockChangeWatcher::onReadable()
{
    std::uint64_t expirations = 0;
    const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
    // Other results are ignored, including EAGAIN from the non-blocking read. After a cancellation
    // the timer must be re-armed, or the next clock setting would go unseen.
    if (got < 0 && errno == ECANCELED) {
        arm();
        using namespace std::chrono;
        // Nanoseconds divided by 100 give the 100 ns units that lastTickTime uses.
        handleClockChange(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100);
    }
}

} // namespace tavrel::daemon
