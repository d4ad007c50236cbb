/*
 * Holds the list of cards read at start-up and binds a capture object to one entry, copying that
 * entry's model name and connections when the index is valid.
 */
#include "engine/black_magic.h"

#include <algorithm>

namespace tavrel {

std::atomic<std::int32_t> captureOffsetX{0};
std::atomic<std::int32_t> captureOffsetY{0};
std::atomic<std::int32_t> captureSizeX{40};
std::atomic<std::int32_t> captureSizeY{40};

std::vector<CaptureCard>& captureCards()
{
    // A function-local static is made on first use, so callers that reach it during start-up
    // always find it constructed.
    static std::vector<CaptureCard> cards;
    return cards;
}

BlackMagic::BlackMagic(std::int32_t connection, std::int32_t displayMode, std::int32_t card)
    : cardIndex(card), connectionIndex(connection), displayModeIndex(displayMode)
{
    if (hasCard()) {
        const CaptureCard& found = captureCards()[static_cast<std::size_t>(cardIndex)];
        name = found.modelName;
        connections = found.connections;
    }
}

bool BlackMagic::hasCard() const
{
    return cardIndex >= 0 && static_cast<std::size_t>(cardIndex) < captureCards().size();
}

std::uint32_t BlackMagic::inputConnectionIndex() const
{
    if (!hasCard())
        return 0;
    const std::optional<std::int32_t>& current = captureCards()[static_cast<std::size_t>(cardIndex)].currentConnection;
    if (!current)
        return 0;
    // With connections {3, 5, 8}, a current value of 5 gives 1 and a value of 7 gives
    // ConnectionNotListed.
    const auto it = std::find(connections.begin(), connections.end(), *current);
    if (it == connections.end())
        return ConnectionNotListed;
    return static_cast<std::uint32_t>(it - connections.begin());
}

bool BlackMagic::start()
{
    // running is cleared, so an object that failed to start is not marked as capturing.
    running = false;
    return false;
}

} // namespace tavrel
