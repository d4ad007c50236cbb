/*
 * Counts down deferred saves: arming sets a countdown, and ticks report when it expires.
 */
#include "foundation/deferred_saves.h"

namespace tavrel {

std::atomic<std::int32_t> settingsSaveCountdown{0};
std::atomic<std::int32_t> runtimeSaveCountdown{0};

namespace {

void arm(std::atomic<std::int32_t>& countdown)
{
    // Arming only from 0, so repeated arms during a wait do not restart it.
    std::int32_t idle = 0;
    countdown.compare_exchange_strong(idle, kDeferredSaveTicks);
}

} // namespace

void armSettingsSave()
{
    arm(settingsSaveCountdown);
}

void armRuntimeSave()
{
    arm(runtimeSaveCountdown);
}

bool tickDeferredSave(std::atomic<std::int32_t>& countdown)
{
    std::int32_t n = countdown.load();
    while (n > 0) {
        // A failed exchange reloads n. Only the tick that takes 1 to 0 returns true.
        if (countdown.compare_exchange_weak(n, n - 1))
            return n == 1;
    }
    return false;
}

} // namespace tavrel
