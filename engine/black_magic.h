#pragma once
// A capture card's capture object and the capture input bound to one card. The cards are listed
// once at start-up; a card's position in that list is its card index.

#include "engine/capture.h"
#include "engine/input.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

struct CaptureCard {
    std::string modelName;
    // Connection values the card offers, in the order of the connection list.
    std::vector<std::int32_t> connections;
    // The card's configured input connection; empty while its configuration cannot be reached.
    std::optional<std::int32_t> currentConnection;
};

// The cards found at start-up. Filled once before the input list is completed; read-only after.
std::vector<CaptureCard>& captureCards();

class BlackMagic : public Capture {
public:
    static constexpr std::uint32_t ConnectionNotListed = 0xFFFF;

    // An index without a card gives an object without a card: no connections, nothing to start.
    BlackMagic(std::int32_t connectionIndex, std::int32_t displayModeIndex, std::int32_t cardIndex);

    std::int32_t cardIndex = 0;
    std::int32_t connectionIndex = 0;
    std::int32_t displayModeIndex = 0;
    std::string name; // the card's model name; empty without a card
    std::vector<std::int32_t> connections;

    bool hasCard() const;
    // Position of the card's configured connection in `connections`: 0 without a card or while
    // its configuration cannot be reached; ConnectionNotListed when it is not in the list.
    std::uint32_t inputConnectionIndex() const;

    // Starts capturing from the card. False without a card; the card interface is not part of
    // this build yet, so no card starts.
    bool start();
};

class BlackMagicInput : public CaptureInput, public BlackMagic {
public:
    BlackMagicInput(std::int32_t connectionIndex, std::int32_t displayModeIndex, std::int32_t cardIndex)
        : BlackMagic(connectionIndex, displayModeIndex, cardIndex)
    {
    }
    // The card's model name, or "Capture" when it has none.
    std::string typeName() const override { return name.empty() ? CaptureInput::typeName() : name; }
};

} // namespace tavrel
