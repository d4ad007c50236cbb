#pragma once
// A health monitor's cloud traffic sent through a test's own cloud link; the engine reads as
// stopped.

#include "remote/cloud_link.h"
#include "remote/health_monitor.h"

namespace tavrel::test {

inline HealthMonitorHooks cloudMonitorHooks(CloudLink& link)
{
    HealthMonitorHooks h;
    h.engineState = [] { return EngineState::Stopped; };
    h.flushOutgoing = [&link] { return link.flushOutgoing(); };
    h.publishOut = [&link](std::string text) { return link.publishOut(std::move(text)); };
    h.publish = [&link](std::string topic, std::string text) {
        return link.publish(std::move(topic), std::move(text));
    };
    h.unsubscribeClient = [&link](const std::shared_ptr<StatsSubscription>& s) { return link.unsubscribeClient(s); };
    return h;
}

} // namespace tavrel::test
