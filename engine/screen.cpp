/*
 * Resolves the configured pixel format: a set format stands; Auto takes the first section's
 * detected format, else Rgb8.
 */
#include "engine/screen.h"

#include "engine/screen_section.h"
#include "tiles/tile_def.h"

namespace tavrel {

std::int32_t Screen::effectiveFormat() const
{
    if (format != PixelFormat::Auto)
        return format;
    if (sections.empty() || !sections.front() || sections.front()->detectedFormat == PixelFormat::Auto)
        return PixelFormat::Rgb8;
    return sections.front()->detectedFormat;
}

} // namespace tavrel
