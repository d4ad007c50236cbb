/*
 * Maps field names to byte limits through a fixed table and checks a text's length against them.
 * textBoundOf walks the table in order and returns the first entry whose name matches exactly;
 * unlisted names get textBound::other. textFits is the check to make before accepting a write, and
 * it logs a warning when it refuses.
 */
#include "foundation/text_bounds.h"

#include "foundation/message_hub.h"

#include <string>

namespace tavrel {

namespace {

struct FieldBound {
    std::string_view field;
    std::size_t bound;
};

// Lookup stops at the first match, so a repeated name here would be shadowed by its earlier entry.
// A field gets any bound other than textBound::other only by being listed here.
constexpr FieldBound kFieldBounds[] = {
    // Screens and sections; "id" and "uid" also the controller's own.
    {"name", textBound::name},
    {"id", textBound::name},
    {"uid", textBound::name},
    {"mapFile", textBound::path},
    {"sensorUrl", textBound::address},
    // The inputs.
    {"windowTitle", textBound::title},
    {"windowClass", textBound::title},
    {"windowExe", textBound::path},
    {"renderer", textBound::name},
    {"fallbackMedia", textBound::path},
    {"allowedTransitions", textBound::name},
    {"mediaPlaylist", textBound::path},
    {"onMediaTransitionType", textBound::name},
    {"onMediaPlaylist", textBound::playlist},
    // The global settings.
    {"location", textBound::name},
    {"server", textBound::address},
    {"key", textBound::name},
    {"clientName", textBound::name},
    {"organization", textBound::name},
    {"mediaFolder", textBound::path},
    {"proofFolder", textBound::path},
    {"saveFolder", textBound::path},
    // The schedule page.
    {"filename", textBound::path},
    // What the pages show.
    {"mainButtonText", textBound::name},
    {"debugTile", textBound::name},
    {"currentProofTile", textBound::name},
    {"currentProofSet", textBound::name},
    {"nearestProofFile", textBound::path},
    {"currentProofFile", textBound::path},
    {"downloadFile", textBound::path},
    {"errorText", textBound::report},
    {"tileStats", textBound::report},
    {"tileStatus", textBound::report},
};

} // namespace

std::size_t textBoundOf(std::string_view field)
{
    // This is a linear scan with exact, case-sensitive comparison, so for example 'Name' falls
    // through to the default.
    for (const FieldBound& entry : kFieldBounds)
        if (entry.field == field)
            return entry.bound;
    return textBound::other;
}

bool textFits(std::string_view field, std::size_t bytes)
{
    const std::size_t bound = textBoundOf(field);
    // A text exactly at the bound still fits: a 1024-byte name passes, while 1025 bytes is
    // refused.
    if (bytes <= bound)
        return true;
    // Only the field name and the two lengths are logged, never the text itself.
    log(std::string(field) + " refused: a text of " + std::to_string(bytes) + " bytes, more than the " +
            std::to_string(bound) + " it may hold",
        LogLevel::Warning);
    return false;
}

} // namespace tavrel
