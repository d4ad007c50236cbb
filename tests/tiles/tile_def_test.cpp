/*
 * Checks the tile type table: its 26 built-in rows, lookup by name, pixel format names, how packet
 * counts are derived from a tile's size, the packet and row arithmetic, and the loading of custom
 * definitions from a JSON def file. Loaded entries fill the custom rows 17 to 24 in file order,
 * and each outcome is checked both in the table and in the log lines a HubRecorder captures. The
 * TileDefFile fixture rewrites one file in a temporary directory for each load. Every test loads
 * into a table of its own except the last, which changes the process-wide one.
 */
#include "tiles/tile_def.h"

#include "tests/support/hub_recorder.h"

#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <functional>

using namespace tavrel;
using ::testing::ElementsAre;
using Packets = std::array<std::uint32_t, 6>;
using Supports = std::array<bool, 6>;

namespace {

// Indexed by pixel format in the order pixelFormatName gives: Rgb16, Rgb8, L, L8, Yuv422, Yuv420;
// AllBut420 leaves out only the last.
constexpr Supports AllSix{true, true, true, true, true, true};
constexpr Supports AllBut420{true, true, true, true, true, false};

// Counts the recorded log lines that contain part anywhere, for checks of one kind of line among
// others whose text or number is left open.
int countContaining(const test::HubRecorder& recorder, const std::string& part)
{
    const std::vector<std::string> texts = recorder.logTexts();
    return static_cast<int>(std::count_if(texts.begin(), texts.end(),
                                          [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

class TileDefFile : public ::testing::Test {
protected:
    // Each call overwrites the same tiles.def, so one fixture can load several texts in turn; the
    // unnamed stream is flushed and closed at the end of its statement, before the path is
    // returned.
    std::string write(const std::string& text)
    {
        const std::string path = dir.filePath("tiles.def").toStdString();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Holds the written def files; QTemporaryDir removes it with its contents when the fixture
    // ends.
    QTemporaryDir dir;
    TileTypeTable table;
    test::HubRecorder capture{"tiles.def log", true};
};

} // namespace

// Row index and tile type coincide. names() holds 17 entries, the highest key naming MODEL-16, so
// the custom rows and row 25 have no name entry until a file gives one.
TEST(TileTypeTable, HoldsTwentySixRowsNumberedByPlace)
{
    TileTypeTable table;
    ASSERT_EQ(table.rows().size(), 26u);
    for (std::int32_t t = 0; t < 26; ++t)
        EXPECT_EQ(table.at(t).tileType, t);
    EXPECT_EQ(table.names().size(), 17u);
    EXPECT_EQ(table.names().rbegin()->second, "MODEL-16");
    EXPECT_THROW(table.at(26), std::out_of_range);
    EXPECT_THROW(table.at(-1), std::out_of_range);
}

// The model rows differ in size, packet counts and supported formats, while the custom rows share
// one 48 x 48 default and row 25, UNKNOWN, has zero size, no packets and no supported format.
TEST(TileTypeTable, RowsCarryTheirModels)
{
    struct Row {
        std::int32_t type;
        const char* name;
        std::uint32_t width, height;
        Packets packets;
        Supports supports;
        std::int32_t preferred;
    };
    const Row rows[] = {
        {0, "MODEL-00", 40, 40, {8, 4, 4, 2, 4, 2}, {true, true, false, false, false, false}, 1},
        {1, "MODEL-01", 40, 20, {8, 4, 2, 1, 4, 4}, {false, false, true, true, false, false}, 2},
        {2, "MODEL-02", 40, 20, {5, 4, 2, 1, 4, 4}, {false, false, true, false, false, false}, 1},
        {3, "MODEL-03", 36, 18, {3, 2, 1, 1, 3, 3}, {true, false, false, false, false, false}, 1},
        {4, "MODEL-04", 40, 20, {5, 4, 2, 1, 5, 4}, {false, false, true, false, false, false}, 1},
        {9, "MODEL-09", 40, 20, {5, 4, 2, 1, 2, 1}, AllBut420, 1},
        {11, "MODEL-11", 64, 32, {11, 8, 4, 2, 4, 2}, AllBut420, 1},
        {16, "MODEL-16", 72, 72, {24, 12, 8, 4, 8, 6}, AllSix, 1},
        {17, "CUSTOM1", 48, 48, {12, 6, 4, 2, 4, 2}, AllBut420, 1},
        {24, "CUSTOM8", 48, 48, {12, 6, 4, 2, 4, 2}, AllBut420, 1},
        {25, "UNKNOWN", 0, 0, {0, 0, 0, 0, 0, 0}, {}, 1},
    };
    TileTypeTable table;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TileDef& def = table.at(r.type);
        EXPECT_EQ(def.displayName, r.name);
        EXPECT_EQ(def.width, r.width);
        EXPECT_EQ(def.height, r.height);
        EXPECT_EQ(def.packets, r.packets);
        EXPECT_EQ(def.supports, r.supports);
        EXPECT_EQ(def.preferredFormat, r.preferred);
    }
}

// Names must match exactly: other case, a trailing space or no match at all, the empty name
// included, yield row 25 rather than an error, and several names, such as the A and B variants of
// MODEL-12, can lead to one row.
TEST(TileTypeTable, FindsModelsByExactNameOrAlias)
{
    const std::pair<const char*, std::int32_t> cases[] = {
        {"MODEL-07", 7},  {"MODEL-12A", 12}, {"MODEL-12B", 12}, {"MODEL-13A", 13}, {"MODEL-15A", 15},
        {"CUSTOM3", 19},  {"UNKNOWN", 25},   {"unknown", 25},   {"model-07", 25},  {"MODEL-07 ", 25},
        {"MODEL-99", 25}, {"", 25},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(findTileDef(name).tileType, type) << name;
}

// Format numbers 0 to 6 have names, Auto being 6; any other number, negative ones included, gives
// "Unknown".
TEST(TileTypeTable, PixelFormatNames)
{
    const char* names[] = {"Rgb16", "Rgb8", "L", "L8", "Yuv422", "Yuv420", "Auto"};
    for (int f = 0; f < 7; ++f)
        EXPECT_STREQ(pixelFormatName(f), names[f]);
    EXPECT_STREQ(pixelFormatName(7), "Unknown");
    EXPECT_STREQ(pixelFormatName(-1), "Unknown");
}

// Each expected count is the smallest divisor of the height whose packets stay within 1454 bytes.
// For 40 x 40 in Rgb16 (6 bytes a pixel) the tile has 9600 bytes, so at least 7 packets are needed
// and 8, the next divisor of 40, is taken; in Yuv420 (1.5 bytes) 2400 bytes need 2. If no divisor
// below half the height fits, half is used: a 255-wide Rgb16 row is 1530 bytes, so 255 rows get
// 127.
TEST(TileDef, ComputesPacketCountsFromTheSize)
{
    struct Case {
        std::uint32_t width, height;
        Packets expected;
    };
    const Case cases[] = {
        {40, 40, {8, 4, 4, 2, 4, 2}},
        {48, 48, {12, 6, 4, 2, 4, 3}},
        {72, 7, {3, 3, 1, 1, 1, 1}},    // 7 rows: no divisor fits Rgb16 or Rgb8, so half the height
        {40, 2, {1, 1, 1, 1, 1, 1}},    // half is 1: never more packets than that
        {255, 255, {127, 127, 127, 51, 127, 85}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TileDef def;
        def.width = c.width;
        def.height = c.height;
        def.computePackets();
        EXPECT_EQ(def.packets, c.expected);
    }
}

// Checks the rule over many sizes rather than exact counts: each count is at least 1, and either
// lies below half the height, divides it and keeps each packet within 1454 bytes, or equals half
// the height.
TEST(TileDef, ComputedPacketsStayWithinTheBudgetWhenADivisorFits)
{
    const double bytesPerPixel[] = {6, 3, 2, 1, 2, 1.5};
    for (std::uint32_t h : {8u, 16u, 18u, 20u, 24u, 32u, 36u, 40u, 48u, 64u, 72u, 96u}) {
        for (std::uint32_t w : {16u, 32u, 40u, 48u, 64u, 72u, 96u}) {
            TileDef def;
            def.width = w;
            def.height = h;
            def.computePackets();
            for (int f = 0; f < 6; ++f) {
                const std::uint32_t n = def.packets[f];
                ASSERT_GE(n, 1u);
                if (n < h / 2) {
                    EXPECT_EQ(h % n, 0u);
                    const auto total = static_cast<std::uint64_t>(h) *
                                       static_cast<std::uint64_t>(w * bytesPerPixel[f]);
                    EXPECT_LE(total / n, 1454u) << w << " x " << h << " format " << f;
                } else {
                    EXPECT_EQ(n, h / 2);
                }
            }
        }
    }
}

// A count already set is kept and only the unset ones are derived: L8 stays 3 where 40 x 40 would
// give 2.
TEST(TileDef, KeepsGivenPacketCounts)
{
    TileDef def;
    def.width = 40;
    def.height = 40;
    def.packets[PixelFormat::L8] = 3;
    def.computePackets();
    EXPECT_EQ(def.packets, (Packets{8, 4, 4, 3, 4, 2}));
}

// packetsPerTile gives 0 for Auto or any format outside 0 to 5, and rowBytes of MODEL-00, 40 wide,
// falls back to the Rgb16 width of 240 bytes for those. rowsInPacket puts the leftover rows in the
// last packets: MODEL-11 has 32 rows in 11 packets, 2 each with 10 left, so packet 0 gets 2 and
// packets 1 to 10 get 3. Each throws for a type outside 0 to 25.
TEST(TileTypeTable, PacketAndRowArithmetic)
{
    EXPECT_EQ(packetsPerTile(16, PixelFormat::Rgb16), 24u);
    EXPECT_EQ(packetsPerTile(16, PixelFormat::Yuv420), 6u);
    for (std::int32_t format : {6, 7, -1})
        EXPECT_EQ(packetsPerTile(0, format), 0u);

    const std::pair<std::int32_t, std::uint32_t> widths[] = {{0, 240}, {1, 120}, {2, 80}, {3, 40}, {4, 80},
                                                             {5, 40},  {6, 240}, {7, 240}, {-3, 240}};
    for (const auto& [format, bytes] : widths)
        EXPECT_EQ(rowBytes(0, format), bytes) << "format " << format;

    EXPECT_THAT((std::vector<std::uint32_t>{rowsInPacket(11, 0, 0), rowsInPacket(11, 0, 1), rowsInPacket(11, 0, 10)}),
                ElementsAre(2, 3, 3));
    EXPECT_EQ(rowsInPacket(0, PixelFormat::Auto, 0), 0u);
    EXPECT_EQ(rowsInPacket(25, PixelFormat::Rgb8, 0), 0u);

    for (std::int32_t bad : {-1, 26}) {
        EXPECT_THROW(packetsPerTile(bad, 0), std::out_of_range);
        EXPECT_THROW(rowsInPacket(bad, 0, 0), std::out_of_range);
        EXPECT_THROW(rowBytes(bad, 0), std::out_of_range);
    }
}

// Row 25 is left out, having no size; for every other row and format the packets' rows add up to
// the height, none above the height over the packet count rounded up.
TEST(TileTypeTable, PacketRowsAddUpToTheHeight)
{
    for (std::int32_t type = 0; type < 25; ++type) {
        const TileDef& def = tileTypeTable().at(type);
        for (std::int32_t format = 0; format < 6; ++format) {
            const std::uint32_t n = packetsPerTile(type, format);
            std::uint32_t sum = 0;
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t rows = rowsInPacket(type, format, k);
                EXPECT_LE(rows, (def.height + n - 1) / n);
                sum += rows;
            }
            EXPECT_EQ(sum, def.height) << def.displayName << " format " << format;
        }
    }
}

// Each case uses a fresh table and recorder, so its one line is all that is logged. A missing file
// is logged at Info level; an empty file, malformed JSON or a top level that is not an array, as a
// Warning. Each makes load return false and leaves the built-in rows and names as they were.
TEST_F(TileDefFile, FileErrorsEndLoading)
{
    struct Case {
        const char* text; // nullptr: no file at all
        std::string message;
        LogLevel level;
    };
    const std::string absent = dir.filePath("absent.def").toStdString();
    const Case cases[] = {
        // Most walls have no tile of their own: no file is no fault.
        {nullptr, "Tiledefs: " + absent + " is missing: only the built-in tile types are known", LogLevel::Info},
        {"", "Tiledefs: Parsing error loading def file", LogLevel::Warning},
        {"[{\"width\": 40,}]", "Tiledefs: Parsing error loading def file", LogLevel::Warning},
        {"{\"width\": 40}", "Tiledefs: Parsing error must be array type...", LogLevel::Warning},
        {"\"tiles\"", "Tiledefs: Parsing error must be array type...", LogLevel::Warning},
    };
    for (const Case& c : cases) {
        TileTypeTable fresh;
        test::HubRecorder log{"tiles.def log", true};
        const std::string path = c.text ? write(c.text) : absent;
        EXPECT_FALSE(fresh.load(path));
        EXPECT_THAT(log.logTexts(), ElementsAre(c.message));
        EXPECT_EQ(log.records().at(0).level, c.level);
        EXPECT_EQ(fresh.at(17).displayName, "CUSTOM1");
        EXPECT_EQ(fresh.names().size(), 17u);
    }
}

// Entries apply as they are read: the first takes row 17, then a non-object ends loading, so the
// third never reaches row 19 and load returns false.
TEST_F(TileDefFile, NonObjectEntryEndsLoadingAfterEarlierEntries)
{
    EXPECT_FALSE(table.load(write(R"([{"display_name": "FIRST"}, 5, {"display_name": "THIRD"}])")));
    EXPECT_THAT(capture.logTexts(),
                ElementsAre("Tiledef added: FIRST", "Tiledefs: Parsing error expected object..."));
    EXPECT_EQ(capture.records().at(0).level, LogLevel::Info);
    EXPECT_EQ(table.at(17).displayName, "FIRST");
    EXPECT_EQ(table.at(19).displayName, "CUSTOM3");
}

// The entry's tile_type is not used: it goes to the next custom row, 17, and row 3 keeps its
// model. Keys left out take 40 x 40, Rgb16 alone supported and preferred, and packet counts
// derived from that size.
TEST_F(TileDefFile, EntryWithOnlyANameGetsTheFileDefaults)
{
    EXPECT_TRUE(table.load(write(R"([{"display_name": "PLAIN", "tile_type": 3}])")));
    const TileDef& def = table.at(17);
    EXPECT_EQ(def.displayName, "PLAIN");
    EXPECT_EQ(def.tileType, 17);
    EXPECT_EQ(def.width, 40u);
    EXPECT_EQ(def.height, 40u);
    EXPECT_EQ(def.supports, (Supports{true, false, false, false, false, false}));
    EXPECT_EQ(def.preferredFormat, PixelFormat::Rgb16);
    EXPECT_EQ(def.packets, (Packets{8, 4, 4, 2, 4, 2}));
    EXPECT_EQ(table.names().at(17), "PLAIN");
    EXPECT_EQ(table.find("PLAIN").tileType, 17);
    EXPECT_EQ(table.at(3).displayName, "MODEL-03");
}

// With both spellings present the camelCase one is taken whatever their order. A preferred format
// is clamped into 0 to 6, so 9 becomes 6 and -2 becomes 0; a given packet count is kept while the
// others are derived; a support flag given as a non-boolean ends false, even Rgb16, which is true
// by default.
TEST_F(TileDefFile, ReadsKeysInBothSpellingsCamelCaseWinning)
{
    struct Case {
        const char* entry;
        std::function<void(const TileDef&)> check;
    };
    const Case cases[] = {
        {R"({"preferredFormat": 9})", [](const TileDef& d) { EXPECT_EQ(d.preferredFormat, 6); }},
        {R"({"preferred_format": -2})", [](const TileDef& d) { EXPECT_EQ(d.preferredFormat, 0); }},
        {R"({"preferred_format": 4, "preferredFormat": 3})", [](const TileDef& d) { EXPECT_EQ(d.preferredFormat, 3); }},
        {R"({"packetsPerL8": 3})", [](const TileDef& d) { EXPECT_EQ(d.packets, (Packets{8, 4, 4, 3, 4, 2})); }},
        {R"({"packets_per_tile_L": 2, "packetsPerL": 5})", [](const TileDef& d) { EXPECT_EQ(d.packets[2], 5u); }},
        {R"({"packets_per_tile_Rgb16": 10, "packets_per_tile_420": 4})",
         [](const TileDef& d) { EXPECT_EQ(d.packets, (Packets{10, 4, 4, 2, 4, 4})); }},
        {R"({"supports_srgb": true, "supportsRgb8": false})", [](const TileDef& d) { EXPECT_FALSE(d.supports[1]); }},
        {R"({"supports_422": true, "supports420": true, "supportsL": 1, "supports_rgb16": "yes"})",
         [](const TileDef& d) { EXPECT_EQ(d.supports, (Supports{false, false, false, false, true, true})); }},
        {R"({"width": 32, "height": 16, "displayName": "B", "display_name": "A"})",
         [](const TileDef& d) {
             EXPECT_EQ(d.displayName, "B");
             // At 32 x 16, Rgb16 rows of 192 bytes make 3072, so 3 packets are needed and 4, the
             // next divisor of 16, is taken; from L on, a single packet of at most 1024 bytes
             // fits.
             EXPECT_EQ(d.packets, (Packets{4, 2, 1, 1, 1, 1}));
         }},
        // A value of the wrong type ends the reading: later keys are not read.
        {R"({"height": 20, "packetsPerRgb8": "many", "display_name": "LOST", "preferred_format": 2})",
         [](const TileDef& d) {
             EXPECT_EQ(d.height, 20u);
             EXPECT_EQ(d.displayName, "");
             EXPECT_EQ(d.preferredFormat, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        TileTypeTable fresh;
        // load returns true for every one of these entries, so neither a clamped value nor a
        // wrongly typed one counts as a refusal.
        EXPECT_TRUE(fresh.load(write(std::string("[") + c.entry + "]")));
        c.check(fresh.at(17));
    }
}

// Only eight custom rows exist: the ninth and tenth entries are logged as not loaded and make load
// return false, while row 25 keeps UNKNOWN, zero size and no name entry, so T9 cannot be found.
TEST_F(TileDefFile, NinthEntryLeavesTheUnknownRowAlone)
{
    std::string text = "[";
    for (int k = 1; k <= 10; ++k)
        text += std::string(k > 1 ? "," : "") + R"({"display_name": "T)" + std::to_string(k) + "\"}";
    text += "]";
    EXPECT_FALSE(table.load(write(text)));
    for (int k = 1; k <= 8; ++k)
        EXPECT_EQ(table.at(16 + k).displayName, "T" + std::to_string(k));
    EXPECT_EQ(table.at(25).displayName, "UNKNOWN");
    EXPECT_EQ(table.at(25).width, 0u);
    EXPECT_EQ(table.find("T9").tileType, 25);
    EXPECT_EQ(table.find("nothing").displayName, "UNKNOWN");
    EXPECT_EQ(table.names().count(25), 0u);
    EXPECT_EQ(countContaining(capture, "Tiledef added: "), 8);
    EXPECT_EQ(countContaining(capture, "Tiledefs: entry 9 \"T9\" not loaded"), 1);
    EXPECT_EQ(countContaining(capture, "Tiledefs: entry 10 \"T10\" not loaded"), 1);
}

// A valid entry follows each case. Heights below 2, widths of 0 or above 255, negative values
// (logged as given) and a packet count outside 1 to the height are refused and make load return
// false. A refused entry still uses up its row: row 17 keeps CUSTOM1, 48 wide, with no name entry,
// and NEXT lands in row 18.
TEST_F(TileDefFile, RefusesSizesThatCannotBeDriven)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"display_name": "FLAT", "height": 0})", "entry 1 \"FLAT\" refused: tile size 40 x 0"},
        {R"({"display_name": "ROW", "height": 1})", "entry 1 \"ROW\" refused: tile size 40 x 1"},
        {R"({"display_name": "THIN", "width": 0})", "entry 1 \"THIN\" refused: tile size 0 x 40"},
        {R"({"display_name": "NEG", "width": -8})", "entry 1 \"NEG\" refused: tile size -8 x 40"},
        {R"({"display_name": "HUGE", "width": 2147483647, "height": 65536})", "entry 1 \"HUGE\" refused: tile size"},
        {R"({"display_name": "WIDE", "width": 256})", "entry 1 \"WIDE\" refused: tile size 256 x 40"},
        // Read as 4294967294 rows, it once searched two billion divisors before being refused.
        {R"({"display_name": "TALL", "height": -2})", "entry 1 \"TALL\" refused: tile size 40 x -2"},
        {R"({"height": 10, "packetsPerRgb8": 11})", "entry 1 refused: Rgb8 packet count 11 is outside 1..10"},
        {R"({"display_name": "LESS", "packets_per_tile_L": -1})", "entry 1 \"LESS\" refused: L packet count -1"},
    };
    for (const auto& [entry, message] : cases) {
        SCOPED_TRACE(entry);
        TileTypeTable fresh;
        test::HubRecorder log{"tiles.def log", true};
        EXPECT_FALSE(fresh.load(write(std::string("[") + entry + R"(, {"display_name": "NEXT"}])")));
        EXPECT_EQ(countContaining(log, std::string("Tiledefs: ") + message), 1) << ::testing::PrintToString(log.logTexts());
        EXPECT_EQ(fresh.at(17).displayName, "CUSTOM1");
        EXPECT_EQ(fresh.at(17).width, 48u);
        EXPECT_EQ(fresh.names().count(17), 0u);
        EXPECT_EQ(fresh.at(18).displayName, "NEXT"); // later entries keep their own rows
    }
}

TEST_F(TileDefFile, ProcessWideTableLoadsAndLogsItsDefinitions)
{
    // The only test that changes the process-wide table; it uses its last custom row.
    std::string text = "[";
    for (int k = 1; k < 8; ++k)
        text += R"({"display_name": "SKIP)" + std::to_string(k) + R"(", "width": 0},)";
    // The seven SKIP entries are refused for width 0 but use up rows 17 to 23, so GLOBAL lands in
    // row 24; its given Rgb16 count of 3 is kept though it does not divide 40, giving packets of
    // 13, 13 and 14 rows.
    text += R"({"display_name": "GLOBAL", "height": 40, "packetsPerRgb16": 3}])";
    EXPECT_FALSE(loadTileDefs(write(text)));
    EXPECT_EQ(findTileDef("GLOBAL").tileType, 24);
    EXPECT_THAT((std::vector<std::uint32_t>{rowsInPacket(24, 0, 0), rowsInPacket(24, 0, 1), rowsInPacket(24, 0, 2)}),
                ElementsAre(13, 13, 14));

    // Made after loading, so it holds only logTileDefs' output: one Plain line per named row, the
    // type in two hex digits (24 shows as 18), the size, the six packet counts in two decimal
    // digits, then the name.
    test::HubRecorder log{"tiles.def log", true};
    logTileDefs();
    const std::vector<test::HubRecord> lines = log.records();
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[0].text, "00 [ 40, 40 ] 08 04 04 02 04 02 MODEL-00");
    EXPECT_EQ(lines[0].level, LogLevel::Plain);
    EXPECT_EQ(lines[16].text, "10 [ 72, 72 ] 24 12 08 04 08 06 MODEL-16");
    EXPECT_EQ(lines[17].text, "18 [ 40, 40 ] 03 04 04 02 04 02 GLOBAL");
}
