/*
 * Holds the one installed sink behind a mutex and forwards each upgrade signal to it; when no sink
 * is installed, a signal is dropped.
 */
#include "firmware/upgrade_signals.h"

#include <mutex>

namespace tavrel {

namespace {

std::mutex sinkMutex; // leaf: guards sink only
std::shared_ptr<UpgradeSignalSink> sink;

std::shared_ptr<UpgradeSignalSink> currentSink()
{
    std::lock_guard<std::mutex> guard(sinkMutex);
    // Returns a copy, so the call into the sink runs outside the lock.
    return sink;
}

} // namespace

void setUpgradeSignalSink(std::shared_ptr<UpgradeSignalSink> next)
{
    std::lock_guard<std::mutex> guard(sinkMutex);
    sink = std::move(next);
}

void emitUpgradeStartTile(const std::string& tile)
{
    if (const auto s = currentSink())
        s->upgradeStartTile(tile);
}

void emitUpgradeResultTile(const std::string& tile, int result)
{
    if (const auto s = currentSink())
        s->upgradeResultTile(tile, result);
}

} // namespace tavrel
