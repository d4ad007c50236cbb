// What the tile text pages say about a tile: statistics, serial lines, addresses, firmware,
// heat colours, and the glow blur.

#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/tile_text.h"
#include "tests/support/fresh_tile.h"
#include "tiles/adapter.h"


#include <gmock/gmock.h>

#include <arpa/inet.h>

#include <cstring>
#include <limits>

using namespace tavrel;

namespace {

// The whole field is zeroed first, so no bytes of an earlier, longer text remain and the zero
// after the copied characters ends the string; a text must therefore be shorter than kTextSize.
void setText(std::array<char, TileStatus::kTextSize>& field, const char* text)
{
    field.fill(0);
    std::memcpy(field.data(), text, std::strlen(text));
}

// Marking the status as accepted is what lets the status-backed statistics (firmware, factory,
// temperature, link, Pll) report their fields; the test later sets result to 0 to see them go
// blank.
std::shared_ptr<Tile> tileWithStatus()
{
    auto tile = test::freshTile();
    tile->status.result = TileStatus::kAccepted;
    return tile;
}

void place(Tile& tile, const char* address)
{
    // The port is fixed at 2000 because only the address reaches the address page.
    tile.endpoint = UdpEndpoint::fromText(address, 2000);
}

} // namespace

TEST(TileText, StatisticNamesValuesAndTexts)
{
    auto tile = tileWithStatus();
    tile->stats.vsyncCount = 4000000000u; // unsigned, not negative
    tile->stats.phaseMax = 77;
    tile->stats.stackHeadroom = 12;
    tile->stats.gclkUnlockedCount = 200;
    tile->status.firmware = 0x1A2;
    tile->status.factory = 0x5;
    tile->status.localBoardTemp = -4;
    tile->status.link = 3;
    tile->status.pllLockStatus = 1;

    struct Case {
        std::uint32_t stat;
        const char* label;
        const char* name;
        double value;
        const char* text;
    };
    // Value and text are checked separately because they can disagree: Factory and Pll Status read
    // 0 as a value yet print "05" and "1". Index 38 lies past the known statistics and reads as
    // Unknown with value 0.
    const Case cases[] = {
        {0, "Vsync Packets", "Vs Packs", 4000000000.0, "4000000000"},
        {11, "Max Phase", "Mx Phz", 77, "77"},
        {14, "Firmware", "Firm", 0x1A2, "1A2"},
        {15, "Factory", "Fact", 0, "05"},
        {16, "Local Board Temp", "Lo Temp", -4, "-4"},
        {23, "Link", "Link", 3, "3"},
        {24, "Stats Packets Received", "Stats", 0, "0"},
        {26, "Last Communication", "Comms", 0, "0"},
        {33, "Stack Headroom", "Headroom", 12, "12"},
        {35, "Gclk Unlock", "GClk", 200, "200"},
        {36, "Pll Status", "Pll", 0, "1"},
        {37, "Gclk Status", "GClk", 0, "0"},
        {38, "Unknown", "Unknown", 0, "0"},
    };
    // Streaming the index into each expectation names the failing case.
    for (const Case& c : cases) {
        EXPECT_STREQ(TileStat::label(c.stat), c.label) << c.stat;
        EXPECT_STREQ(TileStat::name(c.stat), c.name) << c.stat;
        EXPECT_EQ(TileStat::value(*tile, c.stat), c.value) << c.stat;
        EXPECT_EQ(TileStat::text(*tile, c.stat).toStdString(), c.text) << c.stat;
    }

    // Without a valid status the status fields count nothing.
    tile->status.result = 0;
    // With result 0, firmware reads 0 with an empty text, factory and Pll texts are empty,
    // temperature still prints "0", and indices 27 and 28 print "Unknown".
    EXPECT_EQ(TileStat::value(*tile, 14), 0.0);
    EXPECT_EQ(TileStat::text(*tile, 14), QString());
    EXPECT_EQ(TileStat::text(*tile, 15), QString());
    EXPECT_EQ(TileStat::text(*tile, 16), QStringLiteral("0"));
    EXPECT_EQ(TileStat::text(*tile, 36), QString());
    EXPECT_EQ(TileStat::text(*tile, 27), QStringLiteral("Unknown"));
    EXPECT_EQ(TileStat::text(*tile, 28), QStringLiteral("Unknown"));
    EXPECT_EQ(TileStat::value(*tile, 0), 4000000000.0); // counters do not need a status
}

TEST(TileText, SerialAndInventoryLines)
{
    auto tile = tileWithStatus();
    // Serials break after 6 characters, then after 5 more, and the rest forms the last line; 6 or
    // fewer stay on one line and an empty serial stays empty.
    const std::pair<const char*, const char*> serials[] = {
        {"ABCDEF12345XYZ", "ABCDEF\n12345\nXYZ"}, // 14 characters: 6, 5, 3
        {"ABCDEF123456", "ABCDEF\n12345\n6"},     // 12 characters: 6, 5, 1
        {"ABCDEFG", "ABCDEF\nG"},
        {"ABCDEF", "ABCDEF"},
        {"", ""},
    };
    for (const auto& [serial, shown] : serials) {
        setText(tile->status.serial, serial);
        EXPECT_EQ(TileStat::text(*tile, TileStat::Serial).toStdString(), shown) << serial;
        // Serial is text only, so its numeric value is always 0.
        EXPECT_EQ(TileStat::value(*tile, TileStat::Serial), 0.0);
    }
    // The 30 inventory characters break as 8, 7, 7 and the remaining 8; a 9-character inventory
    // breaks only after its first 8.
    setText(tile->status.inventory, "0123456789abcdefghijklmnopqrst");
    EXPECT_EQ(TileStat::text(*tile, TileStat::Inventory).toStdString(), "01234567\n89abcde\nfghijkl\nmnopqrst");
    setText(tile->status.inventory, "012345678");
    EXPECT_EQ(TileStat::text(*tile, TileStat::Inventory).toStdString(), "01234567\n8");
}

TEST(TileText, DigitStrings)
{
    // firmwareText prints uppercase hex padded to at least two digits and grows past two as
    // needed: 0x5 gives "05" and 0x1A23 gives "1A23".
    EXPECT_EQ(firmwareText(0x5), QStringLiteral("05"));
    EXPECT_EQ(firmwareText(0xFF), QStringLiteral("FF"));
    EXPECT_EQ(firmwareText(0x1A2), QStringLiteral("1A2"));
    EXPECT_EQ(firmwareText(0xFFF), QStringLiteral("FFF"));
    EXPECT_EQ(firmwareText(0x1A23), QStringLiteral("1A23"));
    // The sign comes before the zero padding, so -0x2B at width 4 gives "-002B"; INT64_MIN prints
    // its full magnitude as 8 followed by fifteen zeros.
    EXPECT_EQ(toDigitString(-0x2B, 4), QStringLiteral("-002B"));
    EXPECT_EQ(toDigitString(INT64_MIN, 1), QStringLiteral("-8000000000000000"));
}

TEST(TileText, AddressPageSplitsByTheAdapterNetwork)
{
    auto adapter = std::make_shared<Adapter>();
    auto screen = std::make_shared<Screen>();
    ScreenSection section(screen);
    auto tile = test::freshTile();
    tile->adapterLink = adapter;

    struct Case {
        const char* adapter;
        const char* tile;
        const char* corner;
        const char* centre;
    };
    // Adapters from 128.x to 191.x put the last two octets in the centre, while the 10.x and
    // 192.168.x adapters put only the last one there; 128 and 191 test both ends of that band.
    const Case cases[] = {
        {"10.0.0.1", "10.0.0.5", "10.0.0.", "5"},
        {"172.16.0.1", "172.16.3.7", "172.16.", "3.7"},
        {"128.0.0.1", "128.0.200.255", "128.0.", "200.255"},
        {"191.255.0.1", "191.255.0.2", "191.255.", "0.2"},
        {"192.168.1.1", "192.168.1.20", "192.168.1.", "20"},
    };
    for (const Case& c : cases) {
        // The adapter's ip is held in network byte order, so the host-order value from ipv4() is
        // swapped with htonl.
        adapter->ip = htonl(UdpEndpoint::fromText(c.adapter, 0).ipv4());
        place(*tile, c.tile);
        const PageTexts t = pageTexts(*tile, section, 1);
        EXPECT_EQ(t.corner.toStdString(), c.corner) << c.tile;
        EXPECT_EQ(t.centre.toStdString(), c.centre) << c.tile;
    }
    // A tile whose adapter is gone: its own address decides.
    adapter.reset();
    place(*tile, "172.16.3.7");
    // With the test's adapter pointer dropped, the tile's own 172.16 address still splits off two
    // octets, giving "3.7".
    EXPECT_EQ(pageTexts(*tile, section, 1).centre, QStringLiteral("3.7"));
    tile->endpoint = {};
    // An IPv6 endpoint leaves the page with "?" as its centre.
    tile->endpoint = UdpEndpoint::fromText("::", 1);
    EXPECT_EQ(pageTexts(*tile, section, 1).centre, QStringLiteral("?"));
}

TEST(TileText, CounterAndSectionPages)
{
    auto screen = std::make_shared<Screen>();
    ScreenSection section(screen);
    section.position = 2;
    section.chainIndex = 0;
    auto tile = test::freshTile();
    tile->firmware = 0x1A;
    tile->stats.vsyncCount = 1;
    tile->stats.packetCount = 2;
    tile->stats.dropped = 3;
    tile->stats.vsyncAvg = 5;
    tile->stats.vsyncMin = 4;
    tile->stats.vsyncMax = 6;
    tile->stats.ocLed = 8;
    tile->stats.driverChain = 9;
    // Page 2 prints the tile's own firmware field (0x1A) in hex, not the status firmware.
    EXPECT_EQ(pageTexts(*tile, section, 2).corner, QStringLiteral("Fi"));
    EXPECT_EQ(pageTexts(*tile, section, 2).centre, QStringLiteral("1A"));
    EXPECT_EQ(pageTexts(*tile, section, 3).centre, QStringLiteral("?"));
    // Pages 4 and 6 put three labelled counters in the corner, each line ending in a newline, and
    // leave the centre empty.
    EXPECT_EQ(pageTexts(*tile, section, 4).corner, QStringLiteral("V 1\nP 2\nDr 3\n"));
    EXPECT_EQ(pageTexts(*tile, section, 4).centre, QString());
    EXPECT_EQ(pageTexts(*tile, section, 6).corner, QStringLiteral("Av 5\nMn 4\nMx 6\n"));
    EXPECT_EQ(pageTexts(*tile, section, 8).corner, QStringLiteral("1 8\n2 9"));
    // Page 9 prints position + 1 in the corner and chainIndex + 1 in the centre: position 2 gives
    // "3" and chainIndex 0 gives "1".
    EXPECT_EQ(pageTexts(*tile, section, 9).corner, QStringLiteral("3"));
    EXPECT_EQ(pageTexts(*tile, section, 9).centre, QStringLiteral("1"));
}

TEST(TileText, SectionPagePrintsPositionPlusOneAsUnsignedDecimal)
{
    const struct {
        std::int32_t value;
        const char* text;
    } cases[] = {
        {0, "1"},
        {-2, "4294967295"}, // no requested position
        {-1, "0"},
        {std::numeric_limits<std::int32_t>::max(), "2147483648"},
    };
    auto screen = std::make_shared<Screen>();
    ScreenSection section(screen);
    auto tile = test::freshTile();
    // The sum is printed as unsigned: -2 + 1 wraps to 4294967295, -1 + 1 gives 0, and INT32_MAX +
    // 1 gives 2147483648.
    for (const auto& c : cases) {
        section.position = c.value;
        section.chainIndex = c.value;
        EXPECT_EQ(pageTexts(*tile, section, 9).corner, QString::fromLatin1(c.text)) << c.value;
        EXPECT_EQ(pageTexts(*tile, section, 9).centre, QString::fromLatin1(c.text)) << c.value;
    }
}

TEST(TileText, TileLabels)
{
    auto tile = test::freshTile();
    tile->adapterIndex = 2;
    tile->strandIndex = 27;
    // Adapter index 2 gives the letter 'A' + 2 = 'C'; without strandName the strand index adds
    // nothing.
    EXPECT_EQ(tileLabel(*tile), QStringLiteral("C"));
    tile->strandName = true;
    // With strandName set, strand 27 appends "bb" after the adapter letter.
    EXPECT_EQ(tileLabel(*tile), QStringLiteral("Cbb"));
}

TEST(TileText, HeatColours)
{
    // Red runs from 50 at the minimum to 200 at the maximum and blue the other way: for 5 in 1..9,
    // t = (5 - 1) / 8 = 0.5, giving 50 + 150 × 0.5 = 125 for both.
    EXPECT_EQ(heatColour(9, 1, 9), QColor(200, 50, 50));
    EXPECT_EQ(heatColour(1, 1, 9), QColor(50, 50, 200));
    EXPECT_EQ(heatColour(5, 1, 9), QColor(125, 50, 125));
    EXPECT_EQ(heatColour(4, 4, 4), QColor(200, 50, 50)); // all equal: red
    // A NaN value lands on the midpoint colour, the same as 5 in 1..9.
    EXPECT_EQ(heatColour(std::nan(""), 1, 9), QColor(125, 50, 125));
}

TEST(TileText, SectionColours)
{
    // Each section index maps to its own fixed colour.
    EXPECT_EQ(sectionColour(0), QColor("#880e4f"));
    EXPECT_EQ(sectionColour(3), QColor("#006064"));
    EXPECT_EQ(sectionColour(7), QColor("#bf360c"));
    EXPECT_EQ(sectionColour(9), QColor("#311b92"));
}

TEST(TileText, BlurRunsFourExponentialPasses)
{
    // One row: the column passes see single pixels; the rows run right, then back left.
    QImage image(3, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixel(0, 0, 0xFFFFFFFF);
    blurImage(image, image.rect(), 1); // alpha 14
    // Premultiplied white keeps all four channels equal, so each pixel repeats one byte; most of
    // the value stays on the lit pixel and falls off toward the right.
    EXPECT_EQ(image.pixel(0, 0), 0xE2E2E2E2u);
    EXPECT_EQ(image.pixel(1, 0), 0x1B1B1B1Bu);
    EXPECT_EQ(image.pixel(2, 0), 0x04040404u);

    // Radius 0 leaves the picture as it is; a rectangle outside the image does nothing.
    QImage still(4, 4, QImage::Format_ARGB32_Premultiplied);
    still.fill(0x80402010);
    still.setPixel(1, 2, 0xFF000000);
    const QImage before = still.copy();
    blurImage(still, still.rect(), 0);
    EXPECT_EQ(still, before);
    // The rectangle lies wholly outside the 4 x 4 image, so no pixel changes.
    blurImage(still, QRect(10, 10, 5, 5), 3);
    EXPECT_EQ(still, before);

    // A plain ARGB image is converted first.
    QImage plain(2, 2, QImage::Format_ARGB32);
    plain.fill(Qt::white);
    // A uniform white image blurs to itself, so only the conversion to premultiplied format shows.
    blurImage(plain, plain.rect(), 5);
    EXPECT_EQ(plain.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(plain.pixel(1, 1), 0xFFFFFFFFu);
}
