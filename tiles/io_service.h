#pragma once
// The I/O context that completes the asynchronous work of every UDP device, the tile server and
// the pinger, with the threads that run it. The health monitor owns one and starts it; devices
// and pings hold it by shared_ptr, so the context outlives every socket and timer built on it,
// whatever happens to the monitor meanwhile. The I/O library stays out of this header.

#include <memory>

namespace boost::asio {
class io_context;
}

namespace tavrel {

class IoService {
public:
    // A context that no thread runs yet: work posted to it waits for start.
    static std::shared_ptr<IoService> create();
    // create, then start(threadCount).
    static std::shared_ptr<IoService> start(int threadCount);

    // Stops the threads as stop() does. On one of its own threads (the last holder let go inside
    // a completion) it cannot join that thread: it stops the context and lets the threads end by
    // themselves, and the context goes with the last of them.
    ~IoService();
    IoService(const IoService&) = delete;
    IoService& operator=(const IoService&) = delete;

    boost::asio::io_context& context();

    // Runs the context on `threadCount` more threads ("tav-io-N"); the context keeps running while
    // it has no work. A completion that throws is logged and its thread goes on. Does nothing
    // once stopped.
    void startThreads(int threadCount);
    // Stops the context, which ends every outstanding operation (their completions never run),
    // and joins the threads. On one of its own threads it throws std::system_error
    // (resource_deadlock_would_occur) and changes nothing. Later calls do nothing.
    void stop();
    // True once stop() ran or the context was stopped otherwise: nothing completes any more.
    bool stopped() const;
    // The calling thread is one of this service's threads.
    bool isIoThread() const;

private:
    IoService();
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tavrel
