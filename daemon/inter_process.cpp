/*
 * Opens or creates the named script segment and status block and drains texts left in the "Daemon"
 * queue. It then writes the daemon's half of the block, marking the daemon present with its magic,
 * version and elevation. receive pops from "Daemon" and send pushes to "Script". checkHeartbeat
 * compares the controller's heartbeat counter with the last one seen and counts the watchdog down
 * once per call.
 */
#include "daemon/inter_process.h"

#include "daemon/shell_functions.h"
#include "platform/shared_link.h"

#include <iostream>

namespace tavrel::daemon {

using platform::ScriptSegment;
using platform::SharedStatusBlock;

// Delegates with the standard names, using std::cout as the stream for dropped texts.
InterProcess::InterProcess(std::string* tookBack)
    : InterProcess(platform::sharedObjectName(platform::scriptSegmentBaseName),
                   platform::sharedObjectName(platform::statusBlockBaseName), std::cout, tookBack)
{
}

InterProcess::InterProcess(const std::string& segmentName, const std::string& blockName, std::ostream& discarded,
                           std::string* tookBack)
{
    segment_ = ScriptSegment::openOrCreate(segmentName, tookBack);
    block_ = SharedStatusBlock::openOrCreate(blockName, tookBack);

    std::string stale;
    // Each stale text is written with its own header, flushed and dropped.
    while (segment_->pop(ScriptSegment::Queue::Daemon, stale))
        discarded << "Daemon Queue not empty, discarding:\n" << stale << std::flush;

    // Only the daemon's half: a controller that runs already keeps what it wrote. A block left
    // by a daemon that crashed is rewritten here.
    block_->setByte(SharedStatusBlock::HeartbeatSeen, 0);
    block_->setByte(SharedStatusBlock::Terminating, 0);
    block_->setByte(SharedStatusBlock::StopMonitoring, 0);
    block_->setByte(SharedStatusBlock::DaemonPresent, 1);
    block_->setWord(SharedStatusBlock::DaemonMagic, SharedStatusBlock::daemonMagicValue);
    block_->setWord(SharedStatusBlock::DaemonVersion, SharedStatusBlock::versionValue);
    block_->setByte(SharedStatusBlock::DaemonElevated, isElevated() ? 1 : 0);
    // Flushed once, after all the fields are set.
    block_->flush();
}

InterProcess::~InterProcess()
{
    // Only DaemonPresent is cleared; the other bytes stay as they are.
    block_->setByte(SharedStatusBlock::DaemonPresent, 0);
    block_->flush();
}

bool InterProcess::receive(std::string& text)
{
    return segment_->pop(ScriptSegment::Queue::Daemon, text);
}

void InterProcess::send(const std::string& text)
{
    segment_->push(ScriptSegment::Queue::Script, text);
}

bool InterProcess::checkHeartbeat(bool supervising, int timeout)
{
    const std::uint32_t heartbeat = block_->word(SharedStatusBlock::HeartbeatCounter);
    // A change of the counter counts as a beat, whatever its value; the first call sees one unless
    // the counter is 0.
    if (heartbeat != lastHeartbeat_) {
        block_->setByte(SharedStatusBlock::HeartbeatSeen, 1);
        lastHeartbeat_ = heartbeat;
    }
    // The watchdog starts disarmed at 0. With timeout 10 and no new beat, ten supervised calls
    // take the countdown from 10 to 0, and the tenth returns true. After that it stays at 0 and
    // returns false until re-armed.
    if (block_->byte(SharedStatusBlock::HeartbeatSeen) == 1) {
        watchdogCountdown_ = timeout;
        block_->setByte(SharedStatusBlock::HeartbeatSeen, 0);
        return false;
    }
    if (!supervising || watchdogCountdown_ < 1)
        return false;
    return --watchdogCountdown_ <= 0;
}

void InterProcess::resetWatchdog(int countdown)
{
    block_->setByte(SharedStatusBlock::HeartbeatSeen, 0);
    watchdogCountdown_ = countdown;
}

bool InterProcess::stopRequested() const
{
    return block_->byte(SharedStatusBlock::StopMonitoring) != 0;
}

void InterProcess::clearStopRequest()
{
    block_->setByte(SharedStatusBlock::StopMonitoring, 0);
}

void InterProcess::setTerminating()
{
    block_->setByte(SharedStatusBlock::Terminating, 1);
    // Flushed at once, unlike clearStopRequest.
    block_->flush();
}

} // namespace tavrel::daemon
