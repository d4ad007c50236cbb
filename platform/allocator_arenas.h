#pragma once
// How many glibc malloc arenas the process may have. By default every thread that allocates
// may get an arena of its own, up to eight per processor, and an arena keeps the most it ever
// held: a program whose threads come and go (the media pipelines make new decoder threads for
// every video) collects dozens of arenas, each holding freed frame-sized blocks it cannot give
// back, and its memory grows for hours.

namespace tavrel::platform {

// Caps the arenas at `count` (main arena included); call first in main, before any thread
// allocates. An operator's MALLOC_ARENA_MAX in the environment is left to rule. False when the
// cap could not be set.
bool limitAllocatorArenas(int count);

} // namespace tavrel::platform
