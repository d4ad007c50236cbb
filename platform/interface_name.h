#pragma once
// Whether a text may stand for a network interface where it becomes part of a /sys or /proc path.

#include <string>

namespace tavrel::platform {

// A name that can safely be put into a /sys or /proc path: what the kernel accepts as an
// interface name (1..15 bytes, no '/' or ':', no whitespace, not "." or ".."), and no control
// characters either.
bool isValidInterfaceName(const std::string& deviceName);

} // namespace tavrel::platform
