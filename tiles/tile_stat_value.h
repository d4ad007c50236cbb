#pragma once
// One tile statistic as the cloud's statistics feed reports it: none, a signed 32-bit integer,
// a single-precision number or a text.

#include <cstdint>
#include <string>
#include <variant>

namespace tavrel {

using TileStatValue = std::variant<std::monostate, std::int32_t, float, std::string>;

} // namespace tavrel
