#pragma once
// Engine control as the console, the QML pages and the main window ask for it: start and stop
// commands, the state queries, and enumerations on detached workers. Every enumeration worker
// try-locks the engine's start/stop mutex (busy: it gives up) and ends with one EnumerationEvent,
// also when it failed, so the event hooks run after every attempt.

#include "engine/realtime/engine_state.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tavrel {

class Adapter;

// Read by the upgrade workers: a change of the count cancels a running upgrade between tiles;
// the flags say whether a run over several tiles ends at the first failure and whether a tile
// that does not answer the bootloader entry gets the old fallback entry.
extern std::atomic<std::uint32_t>& upgradeCancelCount;
extern std::atomic<bool>& upgradeStopOnError;
extern std::atomic<bool>& upgradeOldFallback;

// The engine's state, read without a lock; Stopped while there is no engine.
EngineState currentEngineState();

// Post the engine commands; the main window carries them out. start() runs on the present layout,
// autoStart() enumerates every adapter first and marks the start as automatic.
void startEngine();
void autoStartEngine();
void stopEngine();
void restartEngine();

// Refused with "cannot enumerate with the screen running" unless the engine is stopped; else each
// starts a detached worker and returns at once. `position` is the adapter's place in the list.
// Throws std::system_error when the worker thread cannot be created.
void enumerateAllAdapters();
void enumerateAdapterAt(std::int32_t position);
void enumerateAdapterAt(std::int32_t position, std::uint16_t mode);

// The worker behind an adapter page's enumerate, run on the caller's thread: refusals also end
// with the failure event.
void enumerateAdapterPageWorker(std::int32_t position);
// An adapter page's enumerate: that worker, detached, for the adapter's place in the list. An
// adapter no longer listed starts nothing (its place -1 would mean every adapter).
void startAdapterPageEnumeration(const std::shared_ptr<Adapter>& adapter);

// The adapter's place in the registry's list, or -1 when it is no longer listed.
std::int32_t adapterPosition(const std::shared_ptr<Adapter>& adapter);

} // namespace tavrel
