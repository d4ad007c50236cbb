#pragma once
// What the queueing thread hands to proof of play once per frame: section hashes from the packet
// build, the record step of a screen whose picture has stood still for the proof threshold, the
// live-hash upload and the pending snapshot requests. Proof of play, above the engine, implements it
// (the proof manager) and installs it; with none installed, nothing is proofed.

#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace tavrel {

class Engine;
class Screen;
class ScreenSection;

class ProofFeed {
public:
    virtual ~ProofFeed() = default;

    // useProofOfPlay and proofUpload of the live settings.
    virtual bool enabled() const = 0;
    virtual bool uploading() const = 0;
    // At every engine start, before the queueing thread runs.
    virtual void clearRecords() = 0;
    // On a packet-build worker, after the section's packets are built from its in-use picture
    // (section.proof.picture): sets the section's unchanged flag, hash and counters. Sections are
    // hashed concurrently.
    virtual void hashSection(ScreenSection& section) = 0;
    // The record step of a screen whose picture stood still for the threshold. timeOfDay and
    // frameTime are seconds of the UTC day. Returns the hash to report.
    virtual std::string recordFrame(Screen& screen, double timeOfDay, double frameTime) = 0;
    // Publishes the "liveHash" event of a screen.
    virtual void publishLiveHash(const std::string& hash, const std::string& screenUid,
                                 const std::string& startTime) = 0;
    // Serve the engine's pending snapshot or proof-image request (its screen is alive).
    virtual void startSnapshot(Engine& engine) = 0;
    virtual void startProofImage(Engine& engine) = 0;
};

namespace detail {
struct FeedSlot {
    std::mutex mutex;
    std::shared_ptr<ProofFeed> feed;
};
inline FeedSlot& feedSlot()
{
    static FeedSlot slot;
    return slot;
}
} // namespace detail

// Installed by the proof manager (or a test) while no engine runs; the engine takes it at start.
inline void installProofFeed(std::shared_ptr<ProofFeed> feed)
{
    std::lock_guard<std::mutex> guard(detail::feedSlot().mutex);
    detail::feedSlot().feed = std::move(feed);
}

inline std::shared_ptr<ProofFeed> proofFeed()
{
    std::lock_guard<std::mutex> guard(detail::feedSlot().mutex);
    return detail::feedSlot().feed;
}

// Frames a picture must stand still before it is recorded: the threshold (ms) in frames less 2.
inline std::int32_t proofRunFrames(std::int32_t thresholdMs, std::int32_t skips, double cycleFrame)
{
    return static_cast<std::int32_t>(std::trunc(0.001 / ((skips + 1) * cycleFrame) * thresholdMs)) - 2;
}

// The UTC start time of a live hash, "2026-03-01T14:05:09Z", the same in every locale.
inline std::string liveHashStartTime(std::time_t t)
{
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    // "%X" would follow the locale; the field is always 24-hour time.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

} // namespace tavrel
