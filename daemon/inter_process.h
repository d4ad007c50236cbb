#pragma once
// The daemon's end of the shared-memory link: it takes JSON commands out of "Daemon", puts Lua
// texts into "Script", keeps the daemon's half of the status block, and watches the
// controller's heartbeat. Everything is called from the daemon's GUI thread.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace tavrel::platform {
class ScriptSegment;
class SharedStatusBlock;
} // namespace tavrel::platform

namespace tavrel::daemon {

class InterProcess {
public:
    // The usual names (with the test suffix, see platform/shared_link.h). Texts waiting in
    // "Daemon" were meant for an earlier daemon: each is written to `discarded` and dropped.
    // Throws platform::SharedLinkError when the segment or the status block cannot be had. A name
    // that another user's object held is taken back; `tookBack` (when given) gets whose it was,
    // also when the constructor throws afterwards.
    explicit InterProcess(std::string* tookBack = nullptr);
    InterProcess(const std::string& segmentName, const std::string& blockName, std::ostream& discarded,
                 std::string* tookBack = nullptr);
    // Withdraws the daemon from the status block. Neither name is removed: a controller that
    // keeps running meets the next daemon in the same queues.
    ~InterProcess();
    InterProcess(const InterProcess&) = delete;
    InterProcess& operator=(const InterProcess&) = delete;

    // The oldest text of "Daemon"; false, text untouched, when there is none.
    bool receive(std::string& text);
    // Queues a Lua text for the controller; dropped when "Script" is full or has no room.
    void send(const std::string& text);

    // One watchdog step per tick. `supervising`: a child runs and is monitored. True when the
    // watchdog fires: the caller then ends the child ("Watch dog timeout").
    bool checkHeartbeat(bool supervising, int timeout);
    // Sets the countdown (0 disarms) and forgets a seen heartbeat.
    void resetWatchdog(int countdown);

    bool stopRequested() const;
    void clearStopRequest();
    // Set just before the daemon ends the child by force; stays until the next daemon link.
    void setTerminating();

    platform::SharedStatusBlock& status() { return *block_; }
    int watchdogCountdown() const { return watchdogCountdown_; }

private:
    std::unique_ptr<platform::ScriptSegment> segment_;
    std::unique_ptr<platform::SharedStatusBlock> block_;
    std::uint32_t lastHeartbeat_ = 0;
    int watchdogCountdown_ = 0;
};

} // namespace tavrel::daemon
