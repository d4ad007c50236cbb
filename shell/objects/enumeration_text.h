#pragma once
// An enumeration's result flags as the console, the snack bar and the wizards' lists tell them.

#include <cstdint>
#include <string>

namespace tavrel {

// The flags that make a result an error, and those that make it a warning.
constexpr std::int32_t kEnumerationErrorBits = 0x3C65;
constexpr std::int32_t kEnumerationWarningBits = 0x019A;

// The text of the first set bit of flags in report order, which is cleared; "enumerated
// successfully..." for 0; empty (nothing cleared) when only unknown bits are set.
std::string enumerationResultText(std::int32_t& flags);

} // namespace tavrel
