/*
 * Holds the process-wide options record, built on first use, and reads the system clock as 100 ns
 * ticks since 1970.
 */
#include "foundation/program_options.h"

#include <chrono>

namespace tavrel {

ProgramOptions& programOptions()
{
    static ProgramOptions options;
    return options;
}

std::int64_t systemTicksNow()
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace tavrel
