#pragma once
// Technician mode: commands that can leave tiles unusable run only while it is on.

#include <string>

namespace tavrel {

// Given a Lua text that failed to compile or run: true when it was the technician phrase (the
// engine then reports nothing more). Until the phrase exists this answers false.
bool checkConsolePhrase(const std::string& text);

} // namespace tavrel
