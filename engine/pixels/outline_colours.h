#pragma once

namespace tavrel {

// Outline colours of the fence window and the pattern renderer; outline i uses entry i mod 8.
inline constexpr const char* outlineColours[8] = {"#880e4f", "#311b92", "#0d47a1", "#006064",
                                                  "#1b5e20", "#827717", "#ff6f00", "#bf360c"};

} // namespace tavrel
