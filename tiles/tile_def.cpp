/*
 * Holds the table of tile models, indexed by tile type, that maps each type to its pixel size, its
 * supported pixel formats and its Video packet count per format. The constructor fills 17 built-in
 * rows, 8 custom rows with defaults and a final UNKNOWN row. load() then overwrites custom rows
 * from a JSON array: each entry is read by TileType::fromJson over fileDefaults(), completed by
 * computePackets() and checked by unusableReason(). The free functions all reach one process-wide
 * table through tileTypeTable(), and the per-packet helpers derive row counts and row bytes from
 * the stored width, height and packet counts.
 */
#include "tiles/tile_def.h"

#include "foundation/json_file.h"
#include "foundation/list_bounds.h"
#include "foundation/message_hub.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tavrel {

namespace {

// Pixel bytes a Video packet may carry when the tile's height allows such a split.
constexpr std::uint64_t PacketPixelBudget = 1454;
// The Video packet header carries the tile width and height in one byte each.
constexpr std::uint32_t MaxTileSide = 255;

// One built-in model row, which makeRow turns into a TileDef; packets are listed in PixelFormat
// order, Rgb16 through Yuv420.
struct BuiltIn {
    const char* name;
    std::uint32_t width, height;
    std::array<std::uint32_t, 6> packets;
    const char* supports; // one '1' or '0' per format Rgb16, Rgb8, L, L8, Yuv422, Yuv420
    std::int32_t preferred;
};

// Position in this array is the tile type, so MODEL-00 is type 0 and MODEL-16 is type 16;
// reordering entries changes the types they get.
constexpr BuiltIn builtIns[] = {
    {"MODEL-00", 40, 40, {8, 4, 4, 2, 4, 2}, "110000", PixelFormat::Rgb8},
    {"MODEL-01", 40, 20, {8, 4, 2, 1, 4, 4}, "001100", PixelFormat::L},
    {"MODEL-02", 40, 20, {5, 4, 2, 1, 4, 4}, "001000", PixelFormat::Rgb8},
    {"MODEL-03", 36, 18, {3, 2, 1, 1, 3, 3}, "100000", PixelFormat::Rgb8},
    {"MODEL-04", 40, 20, {5, 4, 2, 1, 5, 4}, "001000", PixelFormat::Rgb8},
    {"MODEL-05", 32, 16, {4, 2, 1, 1, 4, 4}, "100000", PixelFormat::Rgb8},
    {"MODEL-06", 32, 32, {8, 4, 2, 2, 4, 4}, "100000", PixelFormat::Rgb8},
    {"MODEL-07", 48, 24, {8, 4, 2, 2, 4, 4}, "100000", PixelFormat::Rgb8},
    {"MODEL-08", 36, 18, {3, 2, 1, 1, 3, 3}, "100000", PixelFormat::Rgb8},
    {"MODEL-09", 40, 20, {5, 4, 2, 1, 2, 1}, "111110", PixelFormat::Rgb8},
    {"MODEL-10", 40, 40, {8, 4, 4, 2, 4, 2}, "111111", PixelFormat::Rgb8},
    {"MODEL-11", 64, 32, {11, 8, 4, 2, 4, 2}, "111110", PixelFormat::Rgb8},
    {"MODEL-12", 40, 40, {8, 4, 4, 2, 4, 2}, "111111", PixelFormat::Rgb8},
    {"MODEL-13", 48, 48, {12, 6, 4, 2, 4, 2}, "111111", PixelFormat::Rgb8},
    {"MODEL-14", 48, 24, {12, 6, 4, 2, 4, 2}, "111111", PixelFormat::Rgb8},
    {"MODEL-15", 40, 40, {8, 4, 4, 2, 4, 2}, "111111", PixelFormat::Rgb8},
    {"MODEL-16", 72, 72, {24, 12, 8, 4, 8, 6}, "111111", PixelFormat::Rgb8},
};
// Keeps the built-ins filling exactly types 0..16, so the first custom row the constructor pushes
// lands at index FirstCustom.
static_assert(std::size(builtIns) == TileType::FirstCustom);

// Copies a BuiltIn into a TileDef; b.name is copied into the displayName string, and supports is
// read for Concrete characters, so it needs at least that many.
TileDef makeRow(const BuiltIn& b, std::int32_t type)
{
    TileDef def;
    def.width = b.width;
    def.height = b.height;
    def.packets = b.packets;
    // Any character other than '1' reads as unsupported.
    for (int f = 0; f < PixelFormat::Concrete; ++f)
        def.supports[f] = b.supports[f] == '1';
    def.preferredFormat = b.preferred;
    def.displayName = b.name;
    def.tileType = type;
    return def;
}

// The values a "tiles.def" entry starts from before its keys are read.
TileDef fileDefaults()
{
    // Packet counts stay 0 here, so computePackets derives every count the file does not give.
    TileDef def;
    def.width = 40;
    def.height = 40;
    def.supports[PixelFormat::Rgb16] = true;
    def.preferredFormat = PixelFormat::Rgb16;
    def.tileType = TileType::Unknown;
    return def;
}

// Each reader looks at the snake_case key, then the camelCase one, so camelCase wins.
// They return false when a present value has the wrong type, which ends the object's reading.
template <typename Apply>
bool readKeys(const rapidjson::Value& object, const char* snake, const char* camel, Apply apply)
{
    // For "width" and "height" both names are the same key, so that value is simply applied twice.
    for (const char* key : {snake, camel}) {
        auto it = object.FindMember(key);
        if (it != object.MemberEnd() && !apply(it->value))
            return false;
    }
    return true;
}

template <typename T>
bool readInt(const rapidjson::Value& object, const char* snake, const char* camel, T& field,
             std::int32_t lo = INT32_MIN, std::int32_t hi = INT32_MAX)
{
    return readKeys(object, snake, camel, [&](const rapidjson::Value& v) {
        if (!v.IsInt())
            return false;
        // The value is clamped to lo..hi before the cast: a preferred_format of 9 becomes 6
        // (Auto), and a width of -1 becomes 4294967295, which unusableReason later refuses.
        field = static_cast<T>(std::clamp(v.GetInt(), lo, hi));
        return true;
    });
}

bool readFlag(const rapidjson::Value& object, const char* snake, const char* camel, bool& field)
{
    return readKeys(object, snake, camel, [&](const rapidjson::Value& v) {
        // Only JSON true sets the flag; false, numbers and strings all clear it, and this reader
        // never stops the chain.
        field = v.IsTrue();
        return true;
    });
}

// Names an entry by its 1-based position in the file, so index 2 gives "entry 3", followed by the
// quoted display name when one was read.
std::string entryLabel(std::size_t k, const TileDef& def)
{
    std::string label = "entry " + std::to_string(k + 1);
    if (!def.displayName.empty())
        label += " \"" + def.displayName + "\"";
    return label;
}

// Why a loaded definition cannot be driven, or empty when it can.
std::string unusableReason(const TileDef& def)
{
    // Width must lie in 1..255 and height in 2..255, the same range that computePackets works on.
    if (def.width < 1 || def.width > MaxTileSide || def.height < 2 || def.height > MaxTileSide) {
        return "tile size " + std::to_string(static_cast<std::int32_t>(def.width)) + " x " +
               std::to_string(static_cast<std::int32_t>(def.height)) + " is outside 1..255 x 2..255";
    }
    for (int f = 0; f < PixelFormat::Concrete; ++f) {
        // Each concrete format needs at least 1 packet and at most one packet per row.
        if (def.packets[f] < 1 || def.packets[f] > def.height) {
            return std::string(pixelFormatName(f)) + " packet count " +
                   std::to_string(static_cast<std::int32_t>(def.packets[f])) + " is outside 1.." +
                   std::to_string(def.height);
        }
    }
    return {};
}

void warn(const std::string& text)
{
    log(text, LogLevel::Warning);
}

} // namespace

// Indexes 0..6 map to the PixelFormat names, Auto included; anything else, such as -1 or 7, gives
// "Unknown".
const char* pixelFormatName(std::int32_t format)
{
    static constexpr const char* names[] = {"Rgb16", "Rgb8", "L", "L8", "Yuv422", "Yuv420", "Auto"};
    if (format < 0 || format >= static_cast<std::int32_t>(std::size(names)))
        return "Unknown";
    return names[format];
}

// Each zero count becomes the smallest divisor n of the height below height/2 for which total/n
// fits PacketPixelBudget, or height/2 when none fits. For 40 x 40 Rgb16 the row is 240 bytes and
// the total 9600; divisors 1, 2, 4 and 5 give 9600, 4800, 2400 and 1920, and 8 gives 1200, so the
// count is 8. Counts the file gave are kept.
void TileDef::computePackets()
{
    // A size no tile has (a height of -2 reads as 4294967294) would search billions of divisors;
    // its counts stay 0 and the row is refused for its size.
    if (width < 1 || width > MaxTileSide || height < 2 || height > MaxTileSide)
        return;
    for (int f = 0; f < PixelFormat::Concrete; ++f) {
        if (packets[f] != 0)
            continue;
        // Yuv420 takes 1.5 bytes per pixel, so a width of 40 gives a 60-byte row; the other
        // formats use rowBytesPerPixel.
        const std::uint64_t rowSize = f == PixelFormat::Yuv420
                                          ? static_cast<std::uint64_t>(width * 1.5)
                                          : std::uint64_t{width} * rowBytesPerPixel(f);
        const std::uint64_t total = std::uint64_t{height} * rowSize;
        // height/2 is the fallback when no divisor fits. Because height is at least 2, it is at
        // least 1 and never more than height, so a computed count always passes unusableReason.
        const std::uint32_t half = height / 2;
        std::uint32_t count = half;
        for (std::uint32_t n = 1; n < half; ++n) {
            if (height % n == 0 && total / n <= PacketPixelBudget) {
                count = n;
                break;
            }
        }
        packets[f] = count;
    }
}

// Every key pair goes through readKeys, so a camelCase key overrides its snake_case twin; note
// that "supports_srgb" is the snake_case key for the Rgb8 flag. A non-object leaves def untouched.
void TileType::fromJson(TileDef& def, const rapidjson::Value& o)
{
    if (!o.IsObject())
        return;
    // Keys are read in this order; the first value of the wrong type ends the reading.
    readInt(o, "width", "width", def.width) && readInt(o, "height", "height", def.height) &&
        readInt(o, "packets_per_tile_Rgb16", "packetsPerRgb16", def.packets[PixelFormat::Rgb16]) &&
        readInt(o, "packets_per_tile_Rgb8", "packetsPerRgb8", def.packets[PixelFormat::Rgb8]) &&
        readInt(o, "packets_per_tile_L", "packetsPerL", def.packets[PixelFormat::L]) &&
        readInt(o, "packets_per_tile_L8", "packetsPerL8", def.packets[PixelFormat::L8]) &&
        readInt(o, "packets_per_tile_422", "packetsPer422", def.packets[PixelFormat::Yuv422]) &&
        readInt(o, "packets_per_tile_420", "packetsPer420", def.packets[PixelFormat::Yuv420]) &&
        readFlag(o, "supports_rgb16", "supportsRgb16", def.supports[PixelFormat::Rgb16]) &&
        readFlag(o, "supports_srgb", "supportsRgb8", def.supports[PixelFormat::Rgb8]) &&
        readFlag(o, "supports_L", "supportsL", def.supports[PixelFormat::L]) &&
        readFlag(o, "supports_L8", "supportsL8", def.supports[PixelFormat::L8]) &&
        readFlag(o, "supports_422", "supports422", def.supports[PixelFormat::Yuv422]) &&
        readFlag(o, "supports_420", "supports420", def.supports[PixelFormat::Yuv420]) &&
        readInt(o, "preferred_format", "preferredFormat", def.preferredFormat, 0, PixelFormat::Auto) &&
        readKeys(o, "display_name", "displayName",
                 [&](const rapidjson::Value& v) {
                     if (!v.IsString())
                         return false;
                     def.displayName.assign(v.GetString(), v.GetStringLength());
                     return true;
                 }) &&
        readInt(o, "tile_type", "tileType", def.tileType, 0, TileType::Unknown);
}

// Rows are pushed in tile-type order, so rows_[t] holds type t: 0..16 built-in, 17..24 custom and
// 25 UNKNOWN. at() and load() index rows_ on that basis.
TileTypeTable::TileTypeTable()
{
    rows_.reserve(TileType::Count);
    for (const BuiltIn& b : builtIns) {
        const auto type = static_cast<std::int32_t>(rows_.size());
        rows_.push_back(makeRow(b, type));
        // names_ starts with the built-in names only; custom rows enter it when load() accepts
        // them, and this decides what logDefs prints.
        names_[type] = b.name;
    }
    for (std::int32_t k = 0; k < TileType::CustomCount; ++k) {
        const std::string name = "CUSTOM" + std::to_string(k + 1);
        // Custom rows that are never loaded are 48 x 48, support every format but Yuv420, and are
        // named CUSTOM1 to CUSTOM8.
        rows_.push_back(makeRow({name.c_str(), 48, 48, {12, 6, 4, 2, 4, 2}, "111110", PixelFormat::Rgb8},
                                TileType::FirstCustom + k));
    }
    // UNKNOWN has zero size and zero counts, so packetsPerTile and rowBytes both give 0 for it.
    rows_.push_back(makeRow({"UNKNOWN", 0, 0, {0, 0, 0, 0, 0, 0}, "000000", PixelFormat::Rgb8}, TileType::Unknown));
}

const TileDef& TileTypeTable::at(std::int32_t type) const
{
    if (type < 0 || type >= TileType::Count)
        throw std::out_of_range("tile type " + std::to_string(type) + " is not in the tile type table");
    return rows_[static_cast<std::size_t>(type)];
}

// An alias is translated first, so MODEL-12B looks up MODEL-12; the name match is exact and
// case-sensitive.
const TileDef& TileTypeTable::find(const std::string& modelName) const
{
    static const std::map<std::string, std::string> aliases = {
        {"MODEL-12A", "MODEL-12"},
        {"MODEL-12B", "MODEL-12"},
        {"MODEL-13A", "MODEL-13"},
        {"MODEL-15A", "MODEL-15"},
    };
    auto alias = aliases.find(modelName);
    const std::string& name = alias == aliases.end() ? modelName : alias->second;
    // The first row with the name wins, so a custom row named like a built-in is never found by
    // name.
    for (const TileDef& def : rows_) {
        if (def.displayName == name)
            return def;
    }
    return rows_[TileType::Unknown];
}

bool TileTypeTable::load(const std::string& path)
{
    rapidjson::Document doc;
    // A missing file is an expected case and is logged as info. Any other read failure is a
    // warning, with the reader's reason added when the file was unreadable.
    if (const JsonFileRead read = readJsonFile(path, doc); !read) {
        if (read.status == JsonFileStatus::Missing) {
            log("Tiledefs: " + path + " is missing: only the built-in tile types are known", LogLevel::Info);
            return false;
        }
        warn("Tiledefs: Parsing error loading def file");
        if (read.status == JsonFileStatus::Unreadable)
            warn("Tiledefs: " + path + ": " + read.reason);
        return false;
    }
    if (!doc.IsArray()) {
        warn("Tiledefs: Parsing error must be array type...");
        return false;
    }
    // listOverBound caps the number of entries; a file over the cap loads nothing.
    if (const std::string why = listOverBound(&doc, listBound::tileDefinitions, "tile definitions"); !why.empty()) {
        log("Tiledefs: " + path + " not loaded: " + why, LogLevel::Error);
        return false;
    }
    bool allLoaded = true;
    const auto entries = doc.GetArray();
    for (rapidjson::SizeType k = 0; k < entries.Size(); ++k) {
        const rapidjson::Value& entry = entries[k];
        // A non-object entry stops the load, but rows accepted from earlier entries stay in the
        // table.
        if (!entry.IsObject()) {
            warn("Tiledefs: Parsing error expected object...");
            return false;
        }
        // Each entry starts fresh from fileDefaults, so nothing carries over from the previous
        // entry or from the row it replaces.
        TileDef def = fileDefaults();
        TileType::fromJson(def, entry);
        // Rows past the custom ones belong to UNKNOWN, which must stay the unknown-model row.
        if (k >= TileType::CustomCount) {
            warn("Tiledefs: " + entryLabel(k, def) + " not loaded: all " +
                 std::to_string(TileType::CustomCount) + " custom tile types are taken");
            allLoaded = false;
            continue;
        }
        // Rows follow the entry's place in the file, so a refused entry does not shift the
        // tile types that sections have stored for the entries after it.
        def.tileType = TileType::FirstCustom + static_cast<std::int32_t>(k);
        // Only counts the file left at 0 are computed, so the check below can refuse only a bad
        // size or a count given by the file.
        def.computePackets();
        if (const std::string reason = unusableReason(def); !reason.empty()) {
            warn("Tiledefs: " + entryLabel(k, def) + " refused: " + reason);
            allLoaded = false;
            continue;
        }
        names_[def.tileType] = def.displayName;
        // Replaces the whole row, including the defaults the constructor put there.
        rows_[static_cast<std::size_t>(def.tileType)] = def;
        log("Tiledef added: " + def.displayName, LogLevel::Info);
    }
    return allLoaded;
}

void TileTypeTable::logDefs() const
{
    // Lists only types that have a name in names_, which are the built-ins and the accepted custom
    // rows, in ascending type order.
    for (const auto& [type, name] : names_) {
        const TileDef& def = at(type);
        char line[128];
        // Each line shows the type in hex, then the size and the six packet counts in PixelFormat
        // order, followed by the name.
        std::snprintf(line, sizeof line, "%02X [ %02u, %02u ] %02u %02u %02u %02u %02u %02u ",
                      static_cast<unsigned>(type), def.width, def.height, def.packets[0], def.packets[1],
                      def.packets[2], def.packets[3], def.packets[4], def.packets[5]);
        log(line + name, LogLevel::Plain);
    }
}

TileTypeTable& tileTypeTable()
{
    // Built on the first call, holding the built-in and default rows until load() replaces custom
    // ones.
    static TileTypeTable table;
    return table;
}

bool loadTileDefs(const std::string& path)
{
    return tileTypeTable().load(path);
}

const TileDef& findTileDef(const std::string& modelName)
{
    return tileTypeTable().find(modelName);
}

void logTileDefs()
{
    tileTypeTable().logDefs();
}

std::uint32_t packetsPerTile(std::int32_t tileType, std::int32_t format)
{
    const TileDef& def = tileTypeTable().at(tileType);
    // at() runs first, so an unknown tile type throws even when the format is invalid; Auto and
    // any other non-concrete format give 0.
    if (format < 0 || format >= PixelFormat::Concrete)
        return 0;
    return def.packets[static_cast<std::size_t>(format)];
}

std::uint32_t rowsInPacket(std::int32_t tileType, std::int32_t format, std::uint32_t k)
{
    const std::uint64_t n = packetsPerTile(tileType, format);
    if (n == 0)
        return 0;
    const std::uint64_t h = tileTypeTable().at(tileType).height;
    const std::uint64_t k64 = k;
    // Spreads the height over n packets at integer boundaries, so the parts always add up to the
    // height: a height of 20 over 3 packets gives 6, 7 and 7 rows for k 0, 1 and 2. The 64-bit
    // math keeps (k+1)*h from overflowing.
    return static_cast<std::uint32_t>((k64 + 1) * h / n - k64 * h / n);
}

std::uint32_t rowBytes(std::int32_t tileType, std::int32_t format)
{
    // Formats without a named size, Auto included, count 6 bytes per pixel, as rowBytesPerPixel
    // defines.
    return tileTypeTable().at(tileType).width * rowBytesPerPixel(format);
}

} // namespace tavrel
