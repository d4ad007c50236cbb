#pragma once
// What the WebSocket server and the telnet console share against abuse from the network: caps
// on open connections, a growing pause for addresses that keep giving a wrong password, a
// password comparison that takes the same time wherever the first difference lies, the local
// users allowed in without a password, the check of each new connection, and at most one log
// line a minute per address and kind of refusal or fault, with a count, instead of one per
// attempt.

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tavrel {

using GuardClock = std::chrono::steady_clock;

// Compares without stopping at the first difference.
bool sameSecret(const std::string& given, const std::string& secret);

// Open connections of one server, in total and per client address.
class ConnectionLimits {
public:
    ConnectionLimits(std::size_t total, std::size_t perAddress) : total_(total), perAddress_(perAddress) {}

    // Held by a connection while it is open; releasing it frees its place.
    class Ticket {
    public:
        Ticket(ConnectionLimits& limits, std::string address) : limits_(limits), address_(std::move(address)) {}
        ~Ticket() { limits_.release(address_); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        ConnectionLimits& limits_;
        std::string address_;
    };

    // A place for one more connection from the address, or null when either cap is reached.
    // The limits must outlive every ticket.
    std::unique_ptr<Ticket> admit(const std::string& address);

private:
    void release(const std::string& address);

    std::mutex mutex_;
    std::size_t total_;
    std::size_t perAddress_;
    std::size_t open_ = 0;
    std::map<std::string, std::size_t> byAddress_;
};

// Wrong passwords per client address, shared by both servers: after each failure the next attempt
// from that address is judged only after a pause that doubles up to a ceiling; a quiet spell
// forgets the address. Attempts opened in parallel queue one behind the other.
class LoginThrottle {
public:
    static constexpr std::chrono::milliseconds firstPause{250};
    static constexpr std::chrono::milliseconds longestPause{16000};
    static constexpr std::chrono::minutes forgetAfter{5};

    // When an attempt from the address may be judged (now when it has no recent failures).
    GuardClock::time_point reserve(const std::string& address, GuardClock::time_point now = GuardClock::now());
    // The judged attempt's result. The first failure of a burst logs one line naming the server
    // and the address; a success forgets the address.
    void record(const std::string& address, bool accepted, const char* server,
                GuardClock::time_point now = GuardClock::now());

    // For a fuzz target, each of whose inputs is a connection with up to three tries: forgets
    // every address, and from now on pauses start at `first` and double up to `longest`.
    void restart(GuardClock::duration first, GuardClock::duration longest);

private:
    struct Record {
        int failures = 0;
        GuardClock::time_point lastFailure{};
        GuardClock::time_point nextSlot{};
    };
    void forgetQuiet(GuardClock::time_point now);
    GuardClock::duration pauseAfter(int failures) const;

    std::mutex mutex_;
    std::map<std::string, Record> records_;
    GuardClock::duration first_ = firstPause;
    GuardClock::duration longest_ = longestPause;
};

LoginThrottle& loginThrottle();

// Whether a line about the event of that kind (key) is due: the count of events it covers, the
// first time and then at most once a minute while they go on; 0 when nothing is to be said now.
std::uint64_t reportDue(const std::string& key);
// " (N times since the last line)" for a count above 1, else nothing.
std::string repeatNote(std::uint64_t count);

// Without a password a server on loopback serves only the controller's own user and root:
// whether the other end of the connected TCP socket `fd` (from `address`) is a socket of this
// machine that one of them owns (the kernel's socket diagnostics say). A socket its client has
// already closed has no owner and is refused as an unknown user (said only when it sent
// something first). A refusal, and an owner that cannot be looked up, are logged (reportDue per
// server, user and address).
bool localUserAllowed(int fd, const char* server, const std::string& address);

// The check of a connection just accepted from `address`: its place under the caps, or null
// when it is to be closed at once, unanswered. A server on loopback without a password
// (`loopbackOnly`) first refuses every user but the controller's own and root, so that no other
// user's connection ever holds a place. A refusal is logged (reportDue per server, address and
// reason).
std::unique_ptr<ConnectionLimits::Ticket> admitConnection(ConnectionLimits& limits, int fd,
                                                         const std::string& address, bool loopbackOnly,
                                                         const char* server);

// A connection that ended with `error` in `operation` ("read", "write", ...). Its client closing
// or resetting it, and the server ending it, are normal and say nothing; any other error is
// logged with what failed (reportDue per server, address and error).
void reportConnectionEnd(const char* server, const std::string& address, const char* operation,
                         const boost::system::error_code& error);

// Connection caps of each server: a few control programs and scripts per address, far below the
// process's file handles.
inline constexpr std::size_t maxConnections = 256;
inline constexpr std::size_t maxConnectionsPerAddress = 32;

} // namespace tavrel
