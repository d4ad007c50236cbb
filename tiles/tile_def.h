#pragma once
// The tile type table: pixel size and Video packet split of every tile model the controller
// can drive. Built-in rows exist from start-up; "tiles.def" fills the custom rows once during
// set-up, before any enumeration, and the table is read-only afterwards.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/fwd.h>

namespace tavrel {

// Pixel formats are plain signed 32-bit numbers: screens and files may hold values outside
// the named ones, and every consumer must cope with that.
struct PixelFormat {
    enum Value : std::int32_t {
        Rgb16 = 0,
        Rgb8 = 1,
        L = 2,
        L8 = 3,
        Yuv422 = 4,
        Yuv420 = 5,
        Auto = 6,
    };
    static constexpr int Concrete = 6; // formats 0..5 have packet counts
};

const char* pixelFormatName(std::int32_t format);

// Bytes one pixel takes in a row of a frame or tile; Rgb16's 6 for every unnamed format.
constexpr std::uint32_t rowBytesPerPixel(std::int32_t format)
{
    switch (format) {
    case PixelFormat::Rgb8:
        return 3;
    case PixelFormat::L:
    case PixelFormat::Yuv422:
        return 2;
    case PixelFormat::L8:
    case PixelFormat::Yuv420:
        return 1;
    default:
        return 6;
    }
}

struct TileDef {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<std::uint32_t, PixelFormat::Concrete> packets{}; // Video packets per frame, by format
    std::array<bool, PixelFormat::Concrete> supports{};
    std::int32_t preferredFormat = PixelFormat::Rgb8;
    std::string displayName;
    std::int32_t tileType = 0;

    // Fills every packet count that is 0; a size outside 1..255 x 2..255 leaves them 0.
    void computePackets();
};

namespace TileType {
constexpr std::int32_t FirstCustom = 17;
constexpr std::int32_t CustomCount = 8;
constexpr std::int32_t Unknown = 25;
constexpr std::int32_t Count = 26;

// Reads one "tiles.def" object over the values already in def. A value of the wrong JSON type
// ends the reading of the object quietly, keeping what was read before it.
void fromJson(TileDef& def, const rapidjson::Value& object);
} // namespace TileType

class TileTypeTable {
public:
    // A table holding the built-in rows, the custom defaults and the UNKNOWN row.
    TileTypeTable();

    // Throws std::out_of_range for a type outside 0..25.
    const TileDef& at(std::int32_t type) const;
    const std::vector<TileDef>& rows() const { return rows_; }
    const std::map<std::int32_t, std::string>& names() const { return names_; }

    // The row for a model name reported by a tile; UNKNOWN when no row matches exactly.
    const TileDef& find(const std::string& modelName) const;

    // Loads a tile definition file into the custom rows. True only when every entry loaded.
    bool load(const std::string& path);

    void logDefs() const;

private:
    std::vector<TileDef> rows_;
    std::map<std::int32_t, std::string> names_;
};

// The process-wide table.
TileTypeTable& tileTypeTable();

bool loadTileDefs(const std::string& path);
const TileDef& findTileDef(const std::string& modelName);
void logTileDefs();

// Per tile type and pixel format; each throws std::out_of_range for an unknown tile type.
std::uint32_t packetsPerTile(std::int32_t tileType, std::int32_t format);
// Rows of the tile carried by packet k; 0 when the format has no packet count.
std::uint32_t rowsInPacket(std::int32_t tileType, std::int32_t format, std::uint32_t k);
std::uint32_t rowBytes(std::int32_t tileType, std::int32_t format);

} // namespace tavrel
