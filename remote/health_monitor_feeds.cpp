// The cloud clients' feeds kept by the health monitor: their statistics reports, paced by a
// period that grows quickly to the statistic's interval, and their expiry without a ping.

#include "remote/health_monitor.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "remote/cloud_link.h"
#include "remote/hub_json.h"
#include "remote/stats_subscription.h"
#include "remote/tile_stat_feed.h"

#include <algorithm>
#include <shared_mutex>

namespace tavrel {

namespace {

// Keeps a map from each client key to a shared subscription record, guarded by feedMutex. Both
// subscribe calls create or refresh a record through feedOf, and feedStep sweeps the map on each
// pass. A stat subscription starts its reporting period at 2 s and lets feedStep grow it toward
// the statistic's interval; an event subscription only sets its flag and timeout. feedStep drops
// feeds not refreshed within their timeout, sends at most one due statistic per call, and makes
// its cloud calls only after releasing every lock. The section-record helpers keep a separately
// locked set of sections, pruned of expired ones.
std::shared_ptr<StatsSubscription>& feedOf(std::map<std::string, std::shared_ptr<StatsSubscription>>& feeds,
                                           const std::string& key)
{
    // operator[] inserts an empty pointer for a new key, so the first subscription creates the
    // record and later ones get the same shared object; the caller must hold feedMutex.
    std::shared_ptr<StatsSubscription>& feed = feeds[key];
    if (!feed)
        feed = makeStatsSubscription(key);
    return feed;
}

} // namespace

std::shared_ptr<StatsSubscription> HealthMonitor::subscribeStatFeed(const std::string& key,
                                                                    const std::string& screenId,
                                                                    const std::string& stat,
                                                                    std::int64_t timeoutSeconds)
{
    std::lock_guard<std::mutex> guard(feedMutex);
    // Subscribing again under the same key resets the pacing to 2 s and refreshes lastSeen, and
    // keeps any event feed already on.
    const std::shared_ptr<StatsSubscription> feed = feedOf(feeds, key);
    const MonitorTime now = clock_->steady();
    feed->stat = stat;
    feed->screenId = screenId;
    feed->period = 2;
    feed->interval = statReportInterval(stat);
    feed->timeout = timeoutSeconds;
    // Backdated by exactly the starting period, so feedStep's strict test now - lastReport > 2 s
    // holds on its first pass once any time has passed, and the first report goes out at once.
    feed->lastReport = now - monitorSeconds(2);
    feed->lastSeen = now;
    feed->statFeedOn = true;
    return feed;
}

std::shared_ptr<StatsSubscription> HealthMonitor::subscribeEventFeed(const std::string& key,
                                                                     std::int64_t timeoutSeconds)
{
    std::lock_guard<std::mutex> guard(feedMutex);
    // Leaves the stat fields alone, so a key that also has a stat feed keeps its pacing.
    const std::shared_ptr<StatsSubscription> feed = feedOf(feeds, key);
    feed->timeout = timeoutSeconds;
    feed->lastSeen = clock_->steady();
    feed->eventFeedOn = true;
    return feed;
}

bool HealthMonitor::feedStep(MonitorTime now, const HealthMonitorHooks& h)
{
    std::vector<std::shared_ptr<StatsSubscription>> expired;
    std::shared_ptr<StatsSubscription> due;
    std::string topic, text;
    {
        std::lock_guard<std::mutex> feedGuard(feedMutex);
        for (auto it = feeds.begin(); it != feeds.end();) {
            // Only a feed strictly older than its timeout expires: with a timeout of 30, a feed
            // last seen exactly 30 s ago survives this pass.
            if (now - it->second->lastSeen > monitorSeconds(it->second->timeout)) {
                expired.push_back(it->second);
                it = feeds.erase(it);
            } else {
                ++it;
            }
        }
        // Because the map is ordered, the due feed with the lowest key is served; other due feeds
        // wait for later passes.
        for (const auto& entry : feeds) {
            const StatsSubscription& feed = *entry.second;
            if (feed.statFeedOn && now - feed.lastReport > monitorSeconds(feed.period)) {
                due = entry.second;
                break;
            }
        }
        if (due) {
            std::lock_guard<std::mutex> registryGuard(registryMutex);
            // From 2 s: 8, 128, 32768 s, each capped by the interval.
            due->period = std::min(2 * due->period * due->period, due->interval);
            {
                std::shared_lock<std::shared_mutex> screens(screenListLock);
                // If the screen is gone nothing is published, yet the period still grows and
                // lastReport still advances.
                if (const std::shared_ptr<Screen> screen = findScreenById(due->screenId)) {
                    rapidjson::Document doc;
                    text = jsonToString(makeStatMessage(due->stat, *screen, this, clock_->wall(), doc.GetAllocator()));
                    topic = clientInTopic(due->key);
                }
            }
            due->lastReport = now;
        }
    }
    // The cloud calls may wait on the broker: no monitor lock is held across them.
    for (const auto& feed : expired)
        h.unsubscribeClient ? h.unsubscribeClient(feed) : cloudLink().unsubscribeClient(feed);
    if (!topic.empty())
        h.publish ? h.publish(std::move(topic), std::move(text)) : cloudLink().publish(std::move(topic), std::move(text));
    // True whenever a feed was due, even when no message was sent, so tickPass ends its pass here.
    return due != nullptr;
}

void HealthMonitor::ensureSectionRecords(const std::vector<std::shared_ptr<ScreenSection>>& sections)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    // Sections of earlier runs that are gone would only pile up.
    for (auto it = sectionRecords_.begin(); it != sectionRecords_.end();)
        it = it->expired() ? sectionRecords_.erase(it) : std::next(it);
    // Null sections are skipped. Pruning runs first, so sectionRecordCount excludes sections that
    // had expired by this call but still counts ones that expired later.
    for (const auto& section : sections) {
        if (section)
            sectionRecords_.insert(section);
    }
}

std::size_t HealthMonitor::sectionRecordCount()
{
    std::lock_guard<std::mutex> guard(registryMutex);
    return sectionRecords_.size();
}

} // namespace tavrel
