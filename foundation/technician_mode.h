#pragma once
// Technician mode: commands that can leave tiles unusable run only while it is on. It is never
// stored; every run starts with it off.

#include <atomic>
#include <cstdint>
#include <string>

namespace tavrel {

// 0 off, anything else on.
extern std::atomic<std::int32_t> technicianMode;

// The phrase that turns the mode on: the setting "technicianPhrase" (an empty or missing value
// keeps the default). It is a secret: never log or echo it.
const std::string& technicianPhrase();
// Exactly the phrase, nothing before or after it; the console leaves such a line out of its echo.
bool isTechnicianPhrase(const std::string& text);

// Given a Lua text that failed to compile or run: when it is the phrase, shows the banner, turns
// the mode on and answers true (the engine then reports nothing more).
bool checkConsolePhrase(const std::string& text);
// The twelve banner lines, line i at level i.
void logTechnicianBanner();
// True when the mode is on; else logs the refusal (level 4) and answers false.
bool requireTechnicianMode();

} // namespace tavrel
