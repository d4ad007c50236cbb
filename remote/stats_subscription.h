#pragma once
// A cloud client's feed record: which feeds it wants and the topic its requests arrive on. The
// health monitor keeps the table of them; the cloud link subscribes and unsubscribes their topics.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrel {

struct StatsSubscription {
    virtual ~StatsSubscription() = default;

    std::string key;

    // The statistics feed, under the health monitor's feedMutex. Times are the monitor's
    // monotonic 100 ns units; period, interval and timeout are seconds.
    std::string stat;
    std::string screenId;
    std::int64_t period = 2;    // grows after each report up to interval
    std::int64_t interval = 10;
    std::int64_t timeout = 300; // expires when not seen for longer
    std::int64_t lastReport = 0;
    std::int64_t lastSeen = 0;

    std::atomic<bool> statFeedOn{false};
    std::atomic<bool> eventFeedOn{false};

    // Guarded by the cloud link's client-set mutex. closed: the record was let go, so a
    // subscription that finishes late must not bring it back. subscribedTopic: the topic actually
    // subscribed, which a later change of environment must not strand.
    bool closed = false;
    std::string subscribedTopic;
};

std::shared_ptr<StatsSubscription> makeStatsSubscription(const std::string& key);

} // namespace tavrel
