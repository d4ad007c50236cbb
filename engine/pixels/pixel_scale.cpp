/*
 * Shrinks or enlarges a 4-byte-per-pixel picture. Each destination pixel averages its box of
 * source pixels, rounding to nearest in each of the first three bytes.
 */
#include "engine/pixels/pixel_scale.h"

#include <algorithm>

namespace tavrel {

void scaleArea(const std::uint8_t* src, std::int32_t srcWidth, std::int32_t srcHeight, std::ptrdiff_t srcPitch,
               std::uint8_t* dest, std::ptrdiff_t destPitch, std::int32_t destWidth, std::int32_t destHeight,
               std::int32_t writeWidth, std::int32_t writeHeight)
{
    // Null pointers or a non-positive size on either side write nothing.
    if (!src || !dest || srcWidth <= 0 || srcHeight <= 0 || destWidth <= 0 || destHeight <= 0)
        return;
    const std::int64_t sw = srcWidth;
    const std::int64_t sh = srcHeight;
    // Writes stay inside the destination size. A negative write size leaves the loops empty.
    writeWidth = std::min(writeWidth, destWidth);
    writeHeight = std::min(writeHeight, destHeight);
    for (std::int32_t dy = 0; dy < writeHeight; ++dy) {
        // Box edges are computed in 64 bits, so dy x srcHeight cannot overflow. For example, 10
        // source rows onto 4 give the boxes [0,2), [2,5), [5,7) and [7,10).
        const std::int64_t sy0 = dy * sh / destHeight;
        // When enlarging, the end can equal the start, so it is raised to start + 1 and capped at
        // the source height. For example, 2 rows onto 5 give dy = 1 the box [0,1) rather than an
        // empty one.
        const std::int64_t sy1 = std::min(sh, std::max(sy0 + 1, (dy + 1) * sh / destHeight));
        std::uint8_t* row = dest + dy * destPitch;
        for (std::int32_t dx = 0; dx < writeWidth; ++dx) {
            const std::int64_t sx0 = dx * sw / destWidth;
            const std::int64_t sx1 = std::min(sw, std::max(sx0 + 1, (dx + 1) * sw / destWidth));
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::int64_t sy = sy0; sy < sy1; ++sy) {
                const std::uint8_t* p = src + sy * srcPitch + sx0 * 4;
                for (std::int64_t sx = sx0; sx < sx1; ++sx, p += 4) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            // The count is never 0 because every box spans at least one row and one column. Adding
            // count / 2 before dividing rounds to nearest.
            const std::uint64_t count = static_cast<std::uint64_t>((sy1 - sy0) * (sx1 - sx0));
            for (int k = 0; k < 3; ++k)
                row[dx * 4 + k] = static_cast<std::uint8_t>((sum[k] + count / 2) / count);
            row[dx * 4 + 3] = 0;
        }
    }
}

} // namespace tavrel
