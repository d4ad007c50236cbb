#pragma once
// ICMP echo test of one host, run asynchronously on an I/O service that other threads drive
// (the health monitor's two I/O threads); the pinger holds the service, so it outlives the pinger. The owner sets the public settings, calls
// startSend and then startReceive once each, polls done(), reads received(), and destroys the
// pinger. Needs CAP_NET_RAW (a raw ICMP socket).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tavrel {

class IoService;

class Pinger {
public:
    // Opens the raw socket and resolves `host` as an IPv4 address (first result). Throws
    // boost::system::system_error: "open: ..." or "resolve: ...".
    Pinger(std::shared_ptr<IoService> io, const std::string& host);
    // Cancels the timer and closes the socket; no report is made once it has returned. Must not
    // be called from inside onMessage.
    ~Pinger();
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;

    // Read once, by the first startSend.
    std::function<void(const std::string&)> onMessage; // every report; empty: none
    std::int32_t timeoutMs = 500;
    std::int32_t intervalMs = 100;
    std::int32_t count = 100;

    // Sends the first request on the calling thread: a send failure throws "send_to: ...".
    // Later requests go out from the I/O threads; their failures end the run (see error()).
    void startSend();
    void startReceive();

    // Set once, after the last request was answered or timed out, or when the run failed.
    bool done() const;
    // Requests answered (duplicate answers to one request count once).
    std::uint32_t received() const;
    // Why the run ended early ("send_to: ...", "expires_from_now: ..."); empty when it did
    // not. Valid once done() is true.
    std::string error() const;

private:
    struct Run;
    // Before run_: the service outlives the socket and timer built on it.
    std::shared_ptr<IoService> service_;
    std::shared_ptr<Run> run_;
    std::mutex startMutex_; // orders the first send before the receive loop starts
    bool started_ = false;
    bool receiveWanted_ = false;
};

} // namespace tavrel
