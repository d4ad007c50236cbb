/*
 * Turns enumeration result flags into report text one bit per call. Each call clears the bit it
 * reports, so the caller's flags shrink. Example: flags 0x0006 gives "missing valid IP address..."
 * and leaves 0x0002, and a second call gives "missing tile..." and leaves 0.
 */
#include "shell/objects/enumeration_text.h"

namespace tavrel {

namespace {

struct ResultText {
    std::int32_t bit;
    const char* text;
};

// Report order is table order, not bit order, so 0x0004 is reported before 0x0002 and 0x0001.
const ResultText kResultTexts[] = {
    {0x0004, "missing valid IP address..."},
    {0x0002, "missing tile..."},
    {0x0001, "missing arrange data..."},
    {0x0040, "detected size mis-match..."},
    {0x0008, "engine running..."},
    {0x0010, "locked out..."},
    {0x0020, "detected hole in section..."},
    {0x0080, "no tiles..."},
    {0x0100, "extra tiles..."},
    {0x0200, "not set to enumerate..."},
    {0x0400, "dhcp address exhuastion..."},
    {0x0800, "tile failed to respond..."},
    {0x1000, "enumeration failed..."},
    {0x2000, "Multiple Tiles replied to enumeration..."},
};

} // namespace

std::string enumerationResultText(std::int32_t& flags)
{
    if (flags == 0)
        return "enumerated successfully...";
    for (const ResultText& entry : kResultTexts) {
        if ((flags & entry.bit) != 0) {
            // Clearing through the reference is what moves a later call on to the next set bit.
            flags &= ~entry.bit;
            return entry.text;
        }
    }
    // Only bits outside the table are set here, and flags is left unchanged.
    return {};
}

} // namespace tavrel
