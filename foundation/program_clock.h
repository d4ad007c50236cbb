#pragma once
// The engine's clock: every engine thread reads it; the engine thread restarts it at the start
// of each run, before any worker thread exists.

#include "foundation/timer.h"

namespace tavrel {

extern Timer programClock;

} // namespace tavrel
