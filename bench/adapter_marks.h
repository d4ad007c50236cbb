#pragma once
// Where each adapter's transfer thread stands, read twice to give the figures of a run between.

#include "bench/bench_figures.h"
#include "engine/realtime/engine.h"
#include "engine/realtime/transfer_stats.h"
#include "tiles/adapter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tavrel::bench {

struct AdapterMark {
    std::uint64_t frames = 0;  // published by the thread
    std::uint64_t late = 0;    // frames slower than the frame time or dropping a datagram
    std::uint64_t dropped = 0; // datagrams
    double cpu = 0;            // seconds of the thread
};

// By adapter index: the engine's transfer threads run the adapters in this order.
inline std::vector<AdapterMark> markAdapters(Engine& engine, const std::vector<std::shared_ptr<Adapter>>& adapters)
{
    std::vector<AdapterMark> m(adapters.size());
    engine.takeTransmitTimes([&](Adapter& adapter, const TransmitFigures& f) {
        for (std::size_t a = 0; a < adapters.size(); ++a)
            if (adapters[a].get() == &adapter)
                m[a].frames = f.frames;
    });
    for (std::size_t a = 0; a < adapters.size() && a < engine.transferThreads.size(); ++a) {
        if (const AdapterTiming* t = adapterTiming(static_cast<std::int32_t>(a))) {
            m[a].late = t->lateFrames.load();
            m[a].dropped = t->droppedSends.load();
        }
        m[a].cpu = threadCpu(engine.transferThreads[a].native_handle());
    }
    return m;
}

} // namespace tavrel::bench
