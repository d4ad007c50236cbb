#pragma once
// What the health monitor keeps per tile over time (when it was asked, when it answered, its
// recent statistics and status), and the readers of the tiles' telemetry replies.

#include "remote/monitor_clock.h"
#include "tiles/tile_status.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavrel {

class Tile;

struct TileRecord {
    // Each list spans at most this much before its newest entry.
    static constexpr MonitorTime kWindow = 300 * kTicksPerSecond;

    std::shared_ptr<Tile> tile; // under the monitor's tileRecordMutex
    // Counted under `lock`; read without it by the statistics feed.
    std::uint32_t statsReplies = 0;
    std::uint32_t statusReplies = 0;
    std::uint32_t pollToggle = 0; // the poller's alternation counter (tick only)

    std::mutex lock; // the four lists and the tile's stats and status copies
    std::deque<MonitorTime> requestTimes;
    std::deque<MonitorTime> replyTimes;
    std::deque<std::pair<MonitorTime, TileStats>> statsHistory;
    std::deque<std::pair<MonitorTime, TileStatus>> statusHistory;

    void addRequestTime(MonitorTime time); // takes `lock`
    void addReplyTime(MonitorTime time);   // caller holds `lock`
    void addStats(MonitorTime time, const TileStats& stats);    // caller holds `lock`
    void addStatus(MonitorTime time, const TileStatus& status); // caller holds `lock`
    void pruneTimes(MonitorTime now);      // caller holds `lock`
    void clear();                          // takes `lock`
};

// The fleet average of one Stats field: taken as is first, halving for the next five, then an
// exponential average.
struct FleetAverage {
    std::int32_t count = 0;
    double value = 0.0;
    double factor = 0.1;
    void add(double x);
};

// Bytes of a Debug datagram's text: from offset 12 up to its first zero byte, the datagram's end
// or 1023 characters, whichever comes first.
std::string debugReplyText(const std::uint8_t* datagram, std::size_t length);

struct ProofReplyEntry {
    double start = 0;
    double end = 0;
    std::uint64_t hash = 0;
};
// Seconds of the day of a 6-byte tile time; -1 for an hour past 24.
double proofTimeOfDay(const std::uint8_t* time);
// The usable entries of a proofReply, in order. The count field is trusted only as far as the
// datagram holds whole entries.
std::vector<ProofReplyEntry> proofReplyEntries(const std::uint8_t* datagram, std::size_t length);

} // namespace tavrel
