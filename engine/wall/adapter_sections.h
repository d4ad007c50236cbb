#pragma once
// The screen side of an adapter: the sections it feeds, in which chain order, with which of its
// tiles, and what they ask of its link. The adapter (tiles/adapter.h) holds its sections only as
// handles; the engine, which owns screens and sections, works them out here.

#include <cstdint>
#include <memory>
#include <vector>

namespace tavrel {

class Adapter;
class Screen;
class ScreenSection;

// Throws std::out_of_range for a section whose tile type is not in the tile type table.
std::uint32_t bytesPerFrame(const Adapter& adapter);
// The screens of the adapter's sections, each once, in section order.
std::vector<std::shared_ptr<Screen>> adapterScreens(const Adapter& adapter);
// Hands the adapter's tiles to its sections in chain order; what is left over becomes its extra tiles.
void distributeTiles(Adapter& adapter);
std::int32_t pacingTotal(const Adapter& adapter);
std::vector<std::shared_ptr<ScreenSection>> sectionsInChainOrder(const Adapter& adapter);
// Gives each section a chain index of its own, renumbers the adapter positions, distributes the
// tiles again and updates the firmware range and singleScreen.
void rebuildChain(Adapter& adapter);
// A new section of `screen` on the adapter holding its extra tiles. Throws std::bad_weak_ptr when
// the adapter is not held by a shared_ptr.
std::shared_ptr<ScreenSection> addSection(Adapter& adapter, const std::shared_ptr<Screen>& screen);

} // namespace tavrel
