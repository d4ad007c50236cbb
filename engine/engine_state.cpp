/*
 * Keeps the engine state in one process-wide atomic that starts at Stopped; reads use acquire and
 * writes use release.
 */
#include "engine/engine_state.h"

#include <atomic>

namespace tavrel {

namespace {
std::atomic<EngineState> currentState{EngineState::Stopped};
}

EngineState engineState()
{
    return currentState.load(std::memory_order_acquire);
}

void setEngineState(EngineState state)
{
    currentState.store(state, std::memory_order_release);
}

} // namespace tavrel
