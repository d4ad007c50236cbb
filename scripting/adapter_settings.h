#pragma once
// The adapter settings that the adapter pages and scripts share. Each compares first (an equal
// value posts, emits and saves nothing), stores, posts its GuiUpdate with the adapter's place in
// the registry (-1 when it is no longer listed), emits on the adapter's facade and arms the
// deferred settings save. Any thread; the facade's own slots broadcast on the GUI thread.

#include <cstdint>
#include <memory>

namespace tavrel {

class Adapter;

void setAdapterAutoEnumerate(const std::shared_ptr<Adapter>& adapter, bool on);
void setAdapterAssignAddresses(const std::shared_ptr<Adapter>& adapter, bool on);
// Stored as unsigned 16 bits; when the pool's bounds cross, the two are swapped.
void setAdapterLowestOctet(const std::shared_ptr<Adapter>& adapter, std::int32_t value);
void setAdapterHighestOctet(const std::shared_ptr<Adapter>& adapter, std::int32_t value);

// ResetStats (carrying the adapter's frame counter + 10) or Reset, once, to the adapter's proxy
// or directed broadcast on a device of its own. False when nothing could be sent (no health
// monitor, a device that does not open).
bool sendAdapterResetStats(const Adapter& adapter);
bool sendAdapterReset(const Adapter& adapter);
// The same to every listed adapter that enumerates; resetting the statistics also clears the
// health monitor's per-tile windows first.
void resetStatsOfAdapters();
void resetTilesOfAdapters();
// Drops the adapter set saved last; the adapter list hears of it.
void discardSavedAdapters();

} // namespace tavrel
