/*
 * Caps glibc's malloc arenas, unless MALLOC_ARENA_MAX is already set, which counts as success.
 */
#include "platform/allocator_arenas.h"

#include <malloc.h>

#include <cstdlib>

namespace tavrel::platform {

bool limitAllocatorArenas(int count)
{
    if (const char* own = std::getenv("MALLOC_ARENA_MAX"); own && *own)
        return true;
    return count > 0 && mallopt(M_ARENA_MAX, count) == 1;
}

} // namespace tavrel::platform
