/*
 * Checks a text against the kernel's interface-name rules before it is joined into a /sys or /proc
 * path.
 */
#include "platform/interface_name.h"

#include <algorithm>

#include <net/if.h>

namespace tavrel::platform {

bool isValidInterfaceName(const std::string& deviceName)
{
    // IFNAMSIZ counts the terminating zero, so 15 bytes is the longest name accepted.
    if (deviceName.empty() || deviceName.size() >= IFNAMSIZ || deviceName == "." || deviceName == "..")
        return false;
    return std::none_of(deviceName.begin(), deviceName.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c == '/' || c == ':' || u <= ' ' || u == 0x7F;
    });
}

} // namespace tavrel::platform
