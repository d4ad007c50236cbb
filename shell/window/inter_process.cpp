/*
 * Opens the shared script segment and status block by name and writes the controller's fields of
 * the block at construction. From then on it is the controller's side of the link: receive drains
 * the script queue, sendDaemon feeds the daemon queue, and the setters and readers touch single
 * fields of the status block. The block is flushed once after the initial writes; the later
 * setters write without a flush here.
 */
#include "shell/window/inter_process.h"

#include "foundation/message_hub.h"
#include "platform/shared_link.h"

namespace tavrel {

using platform::ScriptSegment;
using platform::SharedStatusBlock;

InterProcess::InterProcess(std::string* tookBack)
    : InterProcess(platform::sharedObjectName(platform::scriptSegmentBaseName),
                   platform::sharedObjectName(platform::statusBlockBaseName), tookBack)
{
}

InterProcess::InterProcess(const std::string& segmentName, const std::string& blockName, std::string* tookBack)
{
    // Texts already waiting in "Script" stay: they run on the first ticks.
    segment_ = ScriptSegment::openOrCreate(segmentName, tookBack);
    // If this throws, the segment opened above is released along with the partly built object, and
    // tookBack may already hold what the segment's open reported.
    block_ = SharedStatusBlock::openOrCreate(blockName, tookBack);
    // Only the controller's half: a daemon that runs already keeps what it wrote.
    block_->setByte(SharedStatusBlock::Playing, 0);
    block_->setWord(SharedStatusBlock::HeartbeatCounter, 0);
    block_->setByte(SharedStatusBlock::StopMonitoring, 0);
    block_->setWord(SharedStatusBlock::ControllerMagic, SharedStatusBlock::controllerMagicValue);
    block_->setWord(SharedStatusBlock::ControllerVersion, SharedStatusBlock::versionValue);
    block_->flush();
}

InterProcess::~InterProcess()
{
    // The block is unmapped before the segment, the same order the members' own destructors would
    // use.
    block_.reset();
    segment_.reset();
}

bool InterProcess::receive(std::string& text)
{
    return segment_->pop(ScriptSegment::Queue::Script, text);
}

InterProcess::SendResult InterProcess::sendDaemon(const std::string& text)
{
    // Checked first, so with no daemon nothing piles up in the Daemon queue.
    if (!daemonPresent())
        return SendResult::NoDaemon;
    switch (segment_->push(ScriptSegment::Queue::Daemon, text)) {
    case ScriptSegment::PushResult::Pushed:
        return SendResult::Sent;
    case ScriptSegment::PushResult::Full:
        return SendResult::Full;
    case ScriptSegment::PushResult::NoRoom:
        log("Daemon command dropped: no room in the shared memory", LogLevel::Warning);
        return SendResult::Dropped;
    case ScriptSegment::PushResult::Busy:
        log("Daemon command dropped: the shared queue stayed locked", LogLevel::Warning);
        return SendResult::Dropped;
    }
    // Reached only for a push result outside the four listed, which counts as dropped.
    return SendResult::Dropped;
}

void InterProcess::beat(bool frozen)
{
    if (frozen)
        return;
    // The counter is read and rewritten, so 41 becomes 42; the unsigned addition wraps the largest
    // value back to 0.
    block_->setWord(SharedStatusBlock::HeartbeatCounter, block_->word(SharedStatusBlock::HeartbeatCounter) + 1u);
}

void InterProcess::setPlaying(bool playing)
{
    block_->setByte(SharedStatusBlock::Playing, playing ? 1 : 0);
}

void InterProcess::setStopMonitoring(bool stop)
{
    block_->setByte(SharedStatusBlock::StopMonitoring, stop ? 1 : 0);
}

bool InterProcess::daemonPresent() const
{
    return block_->byte(SharedStatusBlock::DaemonPresent) != 0;
}

bool InterProcess::daemonTerminating() const
{
    return block_->byte(SharedStatusBlock::Terminating) != 0;
}

bool InterProcess::daemonElevated() const
{
    if (block_->word(SharedStatusBlock::DaemonMagic) != SharedStatusBlock::daemonMagicValue)
        return true;
    return block_->byte(SharedStatusBlock::DaemonElevated) != 0;
}

} // namespace tavrel
