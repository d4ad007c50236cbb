#include "foundation/program_clock.h"

namespace tavrel {

Timer programClock;

} // namespace tavrel
