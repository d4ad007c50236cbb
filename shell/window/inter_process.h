#pragma once
// The controller's end of the shared-memory link to the daemon and the script tool: it takes Lua
// texts out of "Script", pushes JSON commands into "Daemon" while a daemon is there, and keeps
// the controller's half of the status block (running flag, heartbeat, stop request, magic and
// version). The daemon's half is only read.

#include <cstdint>
#include <memory>
#include <string>

namespace tavrel {

namespace platform {
class ScriptSegment;
class SharedStatusBlock;
} // namespace platform

class InterProcess {
public:
    // The usual names (with the test suffix, see platform/shared_link.h). Throws
    // platform::SharedLinkError when the segment or the status block cannot be had. A name that
    // another user's object held is taken back; `tookBack` (when given) gets whose it was, also
    // when the constructor throws afterwards.
    explicit InterProcess(std::string* tookBack = nullptr);
    InterProcess(const std::string& segmentName, const std::string& blockName, std::string* tookBack = nullptr);
    // Unmaps both; neither name is removed, so a daemon or tool that still maps them goes on
    // meeting the next controller.
    ~InterProcess();
    InterProcess(const InterProcess&) = delete;
    InterProcess& operator=(const InterProcess&) = delete;

    // GUI thread: the oldest text of "Script"; false, text untouched, when there is none.
    bool receive(std::string& text);

    enum class SendResult { Sent, NoDaemon, Full, Dropped };
    // Any thread: pushes into "Daemon" when the daemon is present. Nothing is thrown: a text
    // without room in the segment, or one that waited too long for another producer, is dropped
    // with a warning; a full queue or an absent daemon drops it silently.
    SendResult sendDaemon(const std::string& text);

    // One 50 ms tick: the heartbeat advances (wrapping) unless the debug lock freezes it.
    void beat(bool frozen);

    void setPlaying(bool playing);
    void setStopMonitoring(bool stop);

    bool daemonPresent() const;
    bool daemonTerminating() const;
    // The daemon's elevation, taken only from a daemon that wrote its magic; else elevated.
    bool daemonElevated() const;

    platform::SharedStatusBlock& status() { return *block_; }

private:
    std::unique_ptr<platform::ScriptSegment> segment_;
    std::unique_ptr<platform::SharedStatusBlock> block_;
};

} // namespace tavrel
