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

} // namespace tavrel
