#pragma once
// Jumps of the wall clock: the kernel reports every setting of CLOCK_REALTIME through a timerfd,
// and a jump of more than 30 s against the latest tick restarts the controller.

#include <QObject>

#include <cstdint>
#include <string>

class QSocketNotifier;

namespace tavrel::daemon {

// True when `now` and `lastTick` (100 ns units) lie more than 30 whole seconds apart.
bool clockJumped(std::int64_t now, std::int64_t lastTick);

// Called at a clock change with the wall-clock time; restarts the controller after a jump
// while the backend monitors it.
void handleClockChange(std::int64_t now);

class ClockChangeWatcher : public QObject {
public:
    // Tests name a FIFO in $TAVREL_DAEMON_CLOCK_FIFO: each line written there ("31", "-30.9")
    // is a clock change to that many seconds away from the latest tick.
    ClockChangeWatcher();
    ~ClockChangeWatcher() override;

private:
    void arm();
    void onReadable();
    void onInjected();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    int injectFd_ = -1;
    std::string injected_;
};

} // namespace tavrel::daemon
