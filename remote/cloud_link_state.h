#pragma once
// What the status report shows of the cloud link: whether its worker runs, whether the MQTT client
// reports a connection, and when the controller's set-up started the link. The cloud link writes
// them; any thread reads them.

#include <atomic>
#include <cstdint>

namespace tavrel {

struct CloudLinkState {
    std::atomic<bool> workerRunning{false};
    std::atomic<bool> clientConnected{false};
    // System time in 100 ns ticks since 1970; 0 while the link has not been started.
    std::atomic<std::int64_t> startTicks{0};
};

CloudLinkState& cloudLinkState();

} // namespace tavrel
