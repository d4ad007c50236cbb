/*
 * Derives what a section needs to build its frames: pixel size, tile grid, pixel format and colour
 * space. The sizes come from the tile type table and the section's grid, or from the map bounds
 * for the custom wiring. An Auto format falls back to the first section's detected format, then to
 * Rgb8.
 */
#include "engine/section_frame.h"

#include "engine/screen.h"
#include "engine/screen_section.h"
#include "tiles/tile_def.h"

#include <algorithm>
#include <memory>

namespace tavrel {

std::int32_t sectionPixelWidth(const ScreenSection& section)
{
    const auto tileWidth = static_cast<std::int32_t>(tileTypeTable().at(section.tileType).width);
    if (section.wiring == Wiring::Custom)
        return section.sectionMap.maxX - section.sectionMap.minX;
    return section.columns() * tileWidth;
}

std::int32_t sectionPixelHeight(const ScreenSection& section)
{
    const auto tileHeight = static_cast<std::int32_t>(tileTypeTable().at(section.tileType).height);
    if (section.wiring == Wiring::Custom)
        return section.sectionMap.maxY - section.sectionMap.minY;
    // This repeats rows() without calling it: wiring 8 uses autoRows, the others use height, and
    // the result is raised to 1.
    const std::int32_t rows = section.wiring == Wiring::AutoWire ? section.autoRows : section.height;
    return tileHeight * std::max(1, rows);
}

std::int32_t frameFormat(const Screen& screen, std::int32_t activeFormat)
{
    if (activeFormat != PixelFormat::Auto)
        return activeFormat;
    const auto& sections = screen.sections;
    if (sections.empty() || !sections.front() || sections.front()->detectedFormat == PixelFormat::Auto)
        return PixelFormat::Rgb8;
    return sections.front()->detectedFormat;
}

FrameInfo sectionFrameInfo(const ScreenSection& section, std::int32_t activeFormat)
{
    // Building from the weak pointer throws std::bad_weak_ptr when the screen is gone, before
    // anything is computed.
    const std::shared_ptr<Screen> screen(section.screenLink);
    FrameInfo fi;
    fi.tilesWide = section.columns();
    fi.tilesHigh = section.rows();
    fi.widthPx = sectionPixelWidth(section);
    fi.heightPx = sectionPixelHeight(section);
    fi.format = frameFormat(*screen, activeFormat);
    fi.tileType = section.tileType;
    fi.colourSpace = screen->colourSpace;
    return fi;
}

} // namespace tavrel
