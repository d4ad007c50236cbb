/*
 * Renders whole seconds as compact text that starts at the largest nonzero unit and pads each
 * later unit to two digits.
 */
#include "foundation/format_duration.h"

#include <cstdio>

namespace tavrel {

std::string formatDuration(std::int64_t seconds)
{
    const long long days = seconds / 86400;
    const long long hours = seconds % 86400 / 3600;
    const long long minutes = seconds % 3600 / 60;
    const long long rest = seconds % 60;
    char text[64];
    // The first nonzero unit picks the form: 3600 gives 0 days and 1 hour, so "1h00m00s".
    if (days != 0)
        std::snprintf(text, sizeof text, "%lldd%02lldh%02lldm%02llds", days, hours, minutes, rest);
    else if (hours != 0)
        std::snprintf(text, sizeof text, "%lldh%02lldm%02llds", hours, minutes, rest);
    else if (minutes != 0)
        std::snprintf(text, sizeof text, "%lldm%02llds", minutes, rest);
    else if (rest != 0)
        std::snprintf(text, sizeof text, "%llds", rest);
    else
        text[0] = '\0';
    return text;
}

} // namespace tavrel
