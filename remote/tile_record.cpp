/*
 * Keeps a tile's rolling request, reply, stats and status history, and decodes the Debug and proof
 * reply datagrams. Each add appends at the back and then trims the front of the same list against
 * the new entry's time, so each list spans at most kWindow behind its newest entry. pruneTimes
 * trims the two time lists against an outside clock instead. FleetAverage smooths one value across
 * calls, and the free readers take raw little-endian bytes and check lengths before reading.
 */
#include "remote/tile_record.h"

#include <algorithm>
#include <cstring>

namespace tavrel {

namespace {

// Trims only from the front, so it relies on entries having been pushed in time order; an entry
// exactly kWindow older than newest is kept, and one tick older is dropped.
template <typename List, typename TimeOf>
void dropOlderThan(List& list, MonitorTime newest, TimeOf timeOf)
{
    while (!list.empty() && newest - timeOf(list.front()) > TileRecord::kWindow)
        list.pop_front();
}

MonitorTime timeOfTime(MonitorTime t) { return t; }
template <typename T>
MonitorTime timeOfPair(const std::pair<MonitorTime, T>& entry)
{
    return entry.first;
}

// Little-endian: the bytes 0x34, 0x12 read as 0x1234.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

void TileRecord::addRequestTime(MonitorTime time)
{
    std::lock_guard<std::mutex> guard(lock);
    requestTimes.push_back(time);
    dropOlderThan(requestTimes, time, timeOfTime);
}

void TileRecord::addReplyTime(MonitorTime time)
{
    replyTimes.push_back(time);
    dropOlderThan(replyTimes, time, timeOfTime);
}

void TileRecord::addStats(MonitorTime time, const TileStats& stats)
{
    statsHistory.emplace_back(time, stats);
    dropOlderThan(statsHistory, time, timeOfPair<TileStats>);
}

void TileRecord::addStatus(MonitorTime time, const TileStatus& status)
{
    statusHistory.emplace_back(time, status);
    dropOlderThan(statusHistory, time, timeOfPair<TileStatus>);
}

void TileRecord::pruneTimes(MonitorTime now)
{
    dropOlderThan(requestTimes, now, timeOfTime);
    dropOlderThan(replyTimes, now, timeOfTime);
}

void TileRecord::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    statsReplies = 0;
    statusReplies = 0;
    pollToggle = 0;
    requestTimes.clear();
    replyTimes.clear();
    statsHistory.clear();
    statusHistory.clear();
}

void FleetAverage::add(double x)
{
    // The first value is taken as is, adds two to six average with the previous value, and from
    // the seventh on the exponential factor applies: with value 15, x 25 and factor 0.1 the result
    // is 16.
    if (count > 5)
        value = (1.0 - factor) * value + factor * x;
    else if (count > 0)
        value = (value + x) / 2.0;
    else
        value = x;
    ++count;
}

std::string debugReplyText(const std::uint8_t* datagram, std::size_t length)
{
    constexpr std::size_t kTextStart = 12;
    // 1035 is kTextStart plus 1023; a length of 20 keeps at most the 8 bytes from offset 12,
    // stopping earlier at a zero byte.
    constexpr std::size_t kTextEnd = 1035; // at most 1023 characters
    const std::size_t end = std::min(length, kTextEnd);
    if (end <= kTextStart)
        return {};
    const auto* first = reinterpret_cast<const char*>(datagram + kTextStart);
    const auto* zero = static_cast<const char*>(std::memchr(first, 0, end - kTextStart));
    return std::string(first, zero ? zero : first + (end - kTextStart));
}

double proofTimeOfDay(const std::uint8_t* time)
{
    const unsigned hour = time[0];
    if (hour > 24)
        return -1.0;
    // A 24-bit little-endian fraction is divided by its largest value, so 0xFFFFFF adds a whole
    // second: hour 1, minute 2, second 3 with fraction 0 gives 3723.
    const std::uint32_t fraction = time[3] | (time[4] << 8) | (static_cast<std::uint32_t>(time[5]) << 16);
    return (hour * 60.0 + time[1]) * 60.0 + time[2] + fraction / 16777215.0;
}

std::vector<ProofReplyEntry> proofReplyEntries(const std::uint8_t* datagram, std::size_t length)
{
    constexpr std::size_t kEntries = 12;
    constexpr std::size_t kEntrySize = 30;
    std::vector<ProofReplyEntry> entries;
    if (length < kEntries)
        return entries;
    // The header count is capped by the whole 30-byte entries present: a length of 100 holds
    // (100-12)/30 = 2 entries even if the field says 5.
    const std::size_t count = std::min<std::size_t>(u16(datagram + 10), (length - kEntries) / kEntrySize);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = datagram + kEntries + i * kEntrySize;
        if (u16(entry + 12) != 1 || u16(entry + 28) < 3)
            continue;
        ProofReplyEntry used;
        used.start = proofTimeOfDay(entry);
        used.end = proofTimeOfDay(entry + 6);
        // Eight bytes from offset 20 are read from the last down, so the first byte ends up lowest
        // (little-endian).
        for (int b = 7; b >= 0; --b)
            used.hash = (used.hash << 8) | entry[20 + b];
        entries.push_back(used);
    }
    return entries;
}

} // namespace tavrel
