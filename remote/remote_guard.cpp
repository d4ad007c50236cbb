/*
 * Guards shared by the WebSocket server and the telnet console. Tickets from ConnectionLimits give
 * back their place when destroyed. LoginThrottle's reserve hands out queued judging slots, and
 * record updates the address after each verdict. admitConnection checks the local user before it
 * takes a ticket, and every log line is rationed through reportDue.
 */
#include "remote/remote_guard.h"

#include "foundation/message_hub.h"
#include "foundation/repeat_report.h"
#include "platform/socket_owner.h"

#include <boost/asio/error.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tavrel {

namespace {

// Far more addresses than a site has; past it the quietest are forgotten first.
constexpr std::size_t kMaxRemembered = 4096;

} // namespace

// Differing lengths set diff to 1 at the start, yet every byte of given is still read. The secret
// is indexed modulo its length, so no read passes its end: "abcd" against "ab" still walks four
// bytes and returns false.
bool sameSecret(const std::string& given, const std::string& secret)
{
    // Every byte of what was given is looked at, whatever the secret's length.
    unsigned char diff = given.size() == secret.size() ? 0 : 1;
    const std::size_t n = secret.size();
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ (n == 0 ? 0 : secret[i % n]));
    return diff == 0;
}

// operator[] creates a zero count for a new address; a refused address with no open connections is
// erased again, so it does not linger in the map.
std::unique_ptr<ConnectionLimits::Ticket> ConnectionLimits::admit(const std::string& address)
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t& mine = byAddress_[address];
    if (open_ >= total_ || mine >= perAddress_) {
        if (mine == 0)
            byAddress_.erase(address);
        return nullptr;
    }
    ++open_;
    ++mine;
    return std::make_unique<Ticket>(*this, address);
}

// Each Ticket's destructor calls this once; an entry is erased at zero, so the map holds only
// addresses with open connections.
void ConnectionLimits::release(const std::string& address)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = byAddress_.find(address);
    if (it == byAddress_.end())
        return;
    --open_;
    if (--it->second == 0)
        byAddress_.erase(it);
}

// Doubles first_ once for each failure after the first and stops at longest_, which also keeps
// large counts from overflowing. With 250 ms and 16 s, 1 failure gives 250 ms, 3 give 1 s, and 7
// or more give 16 s.
GuardClock::duration LoginThrottle::pauseAfter(int failures) const
{
    GuardClock::duration pause = first_;
    for (int i = 1; i < failures && pause < longest_; ++i)
        pause *= 2;
    return std::min(pause, longest_);
}

void LoginThrottle::restart(GuardClock::duration first, GuardClock::duration longest)
{
    std::lock_guard<std::mutex> guard(mutex_);
    records_.clear();
    first_ = first;
    longest_ = longest;
}

// Runs with mutex_ held. An address is dropped once its last failure is older than forgetAfter and
// its slot has passed. Beyond kMaxRemembered, the oldest lastFailure goes one at a time, each
// found by a linear scan.
void LoginThrottle::forgetQuiet(GuardClock::time_point now)
{
    for (auto it = records_.begin(); it != records_.end();)
        if (now - it->second.lastFailure > forgetAfter && now >= it->second.nextSlot)
            it = records_.erase(it);
        else
            ++it;
    while (records_.size() > kMaxRemembered) {
        auto quietest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
            return a.second.lastFailure < b.second.lastFailure;
        });
        records_.erase(quietest);
    }
}

// The slot is max(now, nextSlot), and nextSlot then moves on by the current pause, so parallel
// attempts queue. With 2 failures (500 ms) and nextSlot 200 ms ahead, the first caller waits 200
// ms and the next waits 700 ms.
GuardClock::time_point LoginThrottle::reserve(const std::string& address, GuardClock::time_point now)
{
    std::lock_guard<std::mutex> guard(mutex_);
    forgetQuiet(now);
    const auto it = records_.find(address);
    if (it == records_.end() || it->second.failures == 0)
        return now;
    Record& record = it->second;
    const GuardClock::time_point slot = std::max(now, record.nextSlot);
    record.nextSlot = slot + pauseAfter(record.failures);
    return slot;
}

// The lock ends before logging. nextSlot only moves forward, so no later reservation comes before
// one already handed out. firstFailure holds only for a fresh record, so a burst logs once until
// forgetQuiet drops the address.
void LoginThrottle::record(const std::string& address, bool accepted, const char* server, GuardClock::time_point now)
{
    bool firstFailure = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        forgetQuiet(now);
        if (accepted) {
            records_.erase(address);
            return;
        }
        Record& record = records_[address];
        firstFailure = record.failures == 0;
        ++record.failures;
        record.lastFailure = now;
        record.nextSlot = std::max(record.nextSlot, now + pauseAfter(record.failures));
    }
    if (firstFailure)
        log(std::string(server) + ": wrong password from " + address + "; further tries from there are slowed down",
            LogLevel::Caution);
}

// Root or this process's effective user is accepted. A lookup error other than
// no_such_file_or_directory is refused and logged. In that no-owner case, a non-blocking peek that
// returns 0 means the peer shut down with nothing unread, and it is refused silently.
bool localUserAllowed(int fd, const char* server, const std::string& address)
{
    std::uint32_t uid = 0;
    const std::error_code error = platform::tcpPeerOwner(fd, uid);
    if (!error && (uid == 0 || uid == ::geteuid()))
        return true;
    if (error && error != std::errc::no_such_file_or_directory) {
        // Unknown is refused: whoever it is may not be allowed.
        if (const std::uint64_t count = reportDue(std::string("owner unknown ") + server + " " + address))
            log(std::string(server) + ": a connection from " + address +
                    " was refused: its user could not be looked up (" + error.message() +
                    "); without a controller password only the controller's own user and root may connect" +
                    repeatNote(count),
                LogLevel::Caution);
        return false;
    }
    // A client that closed before this look without a word is only gone: nothing to say.
    char byte = 0;
    if (error && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
        return false;
    // Another user, or a socket that nobody owns any more (its client closed it before this look).
    const std::string who = error ? std::string("an unknown user") : "user " + std::to_string(uid);
    if (const std::uint64_t count = reportDue("owner " + who + " " + server + " " + address))
        log(std::string(server) + ": a connection of " + who + " was refused (from " + address +
                "): without a controller password only the controller's own user and root may connect" +
                repeatNote(count),
            LogLevel::Caution);
    return false;
}

std::unique_ptr<ConnectionLimits::Ticket> admitConnection(ConnectionLimits& limits, int fd, const std::string& address,
                                                         bool loopbackOnly, const char* server)
{
    // Before a place is taken: another user's connection never holds one, however briefly.
    if (loopbackOnly && !localUserAllowed(fd, server, address))
        return nullptr;
    auto ticket = limits.admit(address);
    // Null means a cap was reached; the key "cap server address" folds repeats from one address
    // into a single counted line.
    if (!ticket)
        if (const std::uint64_t count = reportDue(std::string("cap ") + server + " " + address))
            log(std::string(server) + ": a connection from " + address + " was closed unanswered: at most " +
                    std::to_string(maxConnectionsPerAddress) + " connections per address and " +
                    std::to_string(maxConnections) + " in all are served" + repeatNote(count),
                LogLevel::Caution);
    return ticket;
}

void reportConnectionEnd(const char* server, const std::string& address, const char* operation,
                         const boost::system::error_code& error)
{
    namespace error_codes = boost::asio::error;
    if (!error || error == error_codes::eof || error == error_codes::operation_aborted ||
        error == error_codes::connection_reset || error == error_codes::connection_aborted ||
        error == error_codes::broken_pipe)
        return;
    // The key holds the operation and the error's category and value, so different faults are
    // counted apart.
    if (const std::uint64_t count = reportDue(std::string("end ") + server + " " + address + " " + operation + " " +
                                              error.category().name() + std::to_string(error.value())))
        log(std::string(server) + ": the connection of " + address + " failed: " + operation + ": " + error.message() +
                repeatNote(count),
            LogLevel::Caution);
}

LoginThrottle& loginThrottle()
{
    // One throttle for both servers, built on first use.
    static LoginThrottle throttle;
    return throttle;
}

std::uint64_t reportDue(const std::string& key)
{
    // One RepeatReport for every key, built with a one-minute window and kMaxRemembered.
    static RepeatReport report(std::chrono::minutes(1), kMaxRemembered);
    return report.note(key);
}

std::string repeatNote(std::uint64_t count)
{
    return count > 1 ? " (" + std::to_string(count) + " times since the last line)" : std::string();
}

} // namespace tavrel
