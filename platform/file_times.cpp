/*
 * Finds when a file came into being with one statx call that does not follow a final symbolic
 * link, preferring the birth time and falling back to the modification time.
 */
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tavrel::platform {

namespace {
std::chrono::system_clock::time_point toTimePoint(std::int64_t seconds, std::uint32_t nanoseconds)
{
    using namespace std::chrono;
    // Truncated toward zero to the clock's tick: 10 s and 1500 ns on a microsecond clock give
    // 10000001 microseconds.
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds * 1s + nanoseconds * 1ns));
}
} // namespace

std::optional<FileCreationTime> fileCreationTime(const std::string& path)
{
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return std::nullopt;
    if (sx.stx_mask & STATX_BTIME)
        return FileCreationTime{toTimePoint(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec), true};
    if (sx.stx_mask & STATX_MTIME)
        return FileCreationTime{toTimePoint(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec), false};
    return std::nullopt;
}

} // namespace tavrel::platform
