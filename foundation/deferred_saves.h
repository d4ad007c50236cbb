#pragma once
// The deferred saves of the settings file and "runtime.json": a change arms a countdown of 20
// ticks of the GUI's 50 ms timer (about 1 s); a countdown already running is left alone, so later
// changes do not postpone the save. Any thread may arm; the GUI tick counts down and saves.

#include <atomic>
#include <cstdint>

namespace tavrel {

inline constexpr std::int32_t kDeferredSaveTicks = 20;

// Ticks until the file is written; 0 = nothing pending.
extern std::atomic<std::int32_t> settingsSaveCountdown;
extern std::atomic<std::int32_t> runtimeSaveCountdown;

void armSettingsSave();
void armRuntimeSave();

// One tick of a countdown: true when it has just reached 0 (the file is due now).
bool tickDeferredSave(std::atomic<std::int32_t>& countdown);

} // namespace tavrel
