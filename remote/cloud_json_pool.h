#pragma once
// The JSON memory pool the cloud link builds its message bodies in, and the mutex that guards it.
// Both are made once at start-up; the pool is empty between messages.

#include "foundation/settings_json.h"

#include <cstddef>
#include <mutex>
#include <string>

namespace tavrel {

struct CloudJsonPool {
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    std::mutex mutex; // a leaf: the builders take no other lock that could wait on it
    JsonAllocator allocator{kChunkBytes};
};

CloudJsonPool& cloudJsonPool();

// Builds one message body in the pool and returns its text: `build(allocator)` returns the
// text, and the pool is emptied before its lock is let go.
template <typename Build>
std::string buildCloudJson(Build&& build)
{
    CloudJsonPool& pool = cloudJsonPool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    struct Emptied {
        JsonAllocator& allocator;
        ~Emptied() { allocator.Clear(); }
    } emptied{pool.allocator};
    return build(pool.allocator);
}

} // namespace tavrel
