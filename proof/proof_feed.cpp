/*
 * Holds one process-wide ProofFeed behind a mutex: installProofFeed swaps it and proofFeed returns
 * a shared copy. Two helpers turn a millisecond threshold into a frame count and a time into a UTC
 * stamp.
 */
#include "proof/proof_feed.h"

#include <cmath>
#include <mutex>

namespace tavrel {

namespace {
std::mutex feedMutex;
std::shared_ptr<ProofFeed> theFeed;
} // namespace

void installProofFeed(std::shared_ptr<ProofFeed> feed)
{
    std::lock_guard<std::mutex> guard(feedMutex);
    theFeed = std::move(feed);
}

std::shared_ptr<ProofFeed> proofFeed()
{
    std::lock_guard<std::mutex> guard(feedMutex);
    return theFeed;
}

std::int32_t proofRunFrames(std::int32_t thresholdMs, std::int32_t skips, double cycleFrame)
{
    // For example, thresholdMs 2000, skips 1 and cycleFrame 0.02 give 0.001 / 0.04 x 2000 = 50,
    // truncated, less 2: 48.
    return static_cast<std::int32_t>(std::trunc(0.001 / ((skips + 1) * cycleFrame) * thresholdMs)) - 2;
}

std::string liveHashStartTime(std::time_t t)
{
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    // "%X" would follow the locale; the field is always 24-hour time.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

} // namespace tavrel
