// The tile text pages painted for real: identification, overlays, the statistics page, the tile
// cursor and the copy into the section buffer. Pages are checked by their structure (colours
// that dominate a tile, where text lies) rather than pixel by pixel, since glyphs differ between
// font versions; one page of each kind is written as a PNG for a person to look at.

#include "engine/pixels/frame_info.h"
#include "engine/pixels/section_buffer.h"
#include "engine/wall/pattern_renderer.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/tile_text.h"
#include "tests/support/fresh_tile.h"
#include "tiles/tile_def.h"

#include <QCoreApplication>
#include <QDir>

#include <gmock/gmock.h>

#include <iostream>
#include <map>
#include <thread>

using namespace tavrel;

namespace {

using Colour = PatternRenderer::Colour;

// Each rig takes its own section list index: section images live for the whole process.
std::int32_t nextListIndex()
{
    static std::int32_t next = 100;
    return next++;
}

struct Rig {
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<ScreenSection> section = std::make_shared<ScreenSection>(screen);
    FrameInfo fi;
    SectionBuffer buffer;
    PatternRenderer& renderer = screen->patternRenderer;
    int tw = 0;
    int th = 0;

    Rig(std::int32_t tileType, std::int32_t wide, std::int32_t high, std::int32_t format = PixelFormat::Rgb8)
    {
        screen->sections.push_back(section);
        section->listIndex = nextListIndex();
        const TileDef& def = tileTypeTable().at(tileType);
        tw = static_cast<int>(def.width);
        th = static_cast<int>(def.height);
        fi.tilesWide = wide;
        fi.tilesHigh = high;
        fi.widthPx = wide * tw;
        fi.heightPx = high * th;
        fi.format = format;
        fi.tileType = tileType;
        buffer.reallocate(fi);
        renderer.frameBudget = 1000.0; // every tile every call, unless a test says otherwise
        for (int i = 0; i < wide * high; ++i) {
            auto tile = test::freshTile();
            tile->id = static_cast<std::uint32_t>(i + 1);
            tile->adapterIndex = 1;
            tile->strandPosition = static_cast<std::uint32_t>(i);
            section->tiles.push_back(tile);
        }
    }

    void render(std::uint32_t n, Colour colour = {255, 255, 255}, float time = 0.0f)
    {
        renderer.render(n, *section, fi, buffer, colour, time);
    }
    const QImage& page() const { return sectionImage(section->listIndex); }
    QRect tileRect(int n) const { return QRect((n % fi.tilesWide) * tw, (n / fi.tilesWide) * th, tw, th); }
};

int countPixels(const QImage& image, const QRect& rect, const std::function<bool(QColor)>& test)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            n += test(QColor(image.pixel(x, y))) ? 1 : 0;
    return n;
}

// The glow's halo (black text blurred across most of the tile, drawn four times) darkens a text
// tile almost everywhere; where it is thinnest the tile's own colour shows through.
bool shows(const QImage& image, const QRect& rect, QColor colour)
{
    const int near = countPixels(image, rect, [&](QColor c) {
        return std::abs(c.red() - colour.red()) <= 8 && std::abs(c.green() - colour.green()) <= 8 &&
               std::abs(c.blue() - colour.blue()) <= 8;
    });
    return near >= 3;
}

bool whiteish(QColor c)
{
    return c.red() > 200 && c.green() > 200 && c.blue() > 200;
}

bool yellowish(QColor c)
{
    return c.red() > 130 && c.green() > 130 && c.blue() < 60 && std::abs(c.red() - c.green()) < 20;
}

// The page, four times enlarged, as a PNG next to the test executable; the path is printed.
void savePicture(const QImage& page, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_output");
    QDir().mkpath(dir);
    const QString path = dir + '/' + name;
    ASSERT_TRUE(page.scaled(page.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(path));
    std::cout << "picture of the page: " << path.toStdString() << std::endl;
}

std::array<std::uint32_t, 3> bufferPixel(const SectionBuffer& buffer, int x, int y)
{
    if (buffer.rgb16()) {
        const std::uint16_t* p = buffer.rgb16()->row(y) + 3 * x;
        return {p[0], p[1], p[2]};
    }
    const std::uint8_t* p = buffer.rgb8()->row(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// The buffer holds the page times the frame colour, in the buffer's layout.
void expectBufferIsPage(const Rig& rig, Colour c)
{
    const QImage& page = rig.page();
    const bool wide = rig.buffer.rgb16() != nullptr;
    int faults = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb p = page.pixel(x, y);
            const std::uint32_t v[3] = {static_cast<std::uint32_t>(qRed(p)), static_cast<std::uint32_t>(qGreen(p)),
                                        static_cast<std::uint32_t>(qBlue(p))};
            std::array<std::uint32_t, 3> want{};
            for (int k = 0; k < 3; ++k)
                want[k] = wide ? v[k] * c[k] : v[k] * c[k] / 255;
            if (bufferPixel(rig.buffer, x, y) != want && ++faults <= 3)
                ADD_FAILURE() << "buffer differs from the page at " << x << ", " << y;
        }
    EXPECT_EQ(faults, 0);
}

} // namespace

TEST(TextPages, IdentificationShowsIdAndTileNamesOffTheGuiThread)
{
    for (std::int32_t tileType : {0, 1}) { // 40 x 40 (tall) and 40 x 20 (small)
        Rig rig(tileType, 3, 2);
        for (std::size_t i = 0; i < rig.section->tiles.size(); ++i)
            rig.section->tiles[i]->strandName = i % 2 == 1; // some named by strand
        const Colour colour = {255, 128, 0};
        std::thread engine([&] { rig.render(19, colour); }); // painted where the engine paints
        engine.join();

        const QImage& page = rig.page();
        ASSERT_EQ(page.size(), QSize(3 * rig.tw, 2 * rig.th));
        const bool tall = rig.th > 20;
        for (int n = 0; n < 6; ++n) {
            const QRect tile = rig.tileRect(n);
            if (tall) { // small tiles are nearly all name and halo
                EXPECT_TRUE(shows(page, tile, sectionColour(rig.section->listIndex))) << n;
            }
            // "Id" in the top-left corner: white on tall tiles, yellow on small ones.
            const QRect corner(tile.x(), tile.y(), 12, 9);
            EXPECT_GT(countPixels(page, corner, tall ? whiteish : yellowish), 3) << "Id on tile " << n;
            // The name (small) or label and strand position (tall) in white across the middle.
            const QRect middle(tile.x() + 4, tile.y() + rig.th / 4, rig.tw - 8, rig.th / 2);
            EXPECT_GT(countPixels(page, middle, whiteish), 10) << "name on tile " << n;
        }
        // Different names, different pictures.
        EXPECT_NE(page.copy(rig.tileRect(0)), page.copy(rig.tileRect(1)));
        expectBufferIsPage(rig, colour);
        savePicture(page, tall ? QStringLiteral("identification_tall.png") : QStringLiteral("identification_small.png"));
    }
}

TEST(TextPages, OverlaysColourTextAndFrame)
{
    Rig rig(0, 3, 1); // tall 40 x 40 tiles
    const auto& tiles = rig.section->tiles;
    const QColor green(0, 200, 0);
    rig.renderer.setTileColour(tiles[0], green);
    rig.renderer.setTileText(tiles[0], QString());
    {
        std::lock_guard<std::mutex> lock(rig.renderer.mutex);
        TileOverlay& framed = rig.renderer.overlayFor(tiles[1]);
        framed.framed = true;
        framed.text = QString();
        framed.colour = green;
    }
    rig.renderer.setTileText(tiles[2], QString());

    for (std::uint32_t mode : {0u, 1u, 2u}) {
        rig.renderer.backgroundMode = mode;
        rig.render(19);
        const QImage& page = rig.page();
        const int tw = rig.tw;
        const int th = rig.th;
        // Overlay colour, whatever the background; the tile's top and right edges darkened.
        EXPECT_EQ(QColor(page.pixel(10, 10)), green) << mode;
        EXPECT_NEAR(QColor(page.pixel(10, 0)).green(), 100, 2) << mode;
        EXPECT_NEAR(QColor(page.pixel(tw - 1, 10)).green(), 100, 2) << mode;
        // Framed: black frame, the colour darker inside from (3, 2) to (tw - 4, th - 3).
        const int x = tw;
        EXPECT_EQ(QColor(page.pixel(x + 1, 1)), QColor(Qt::black));
        EXPECT_EQ(QColor(page.pixel(x + 3, 2)), green.darker(200));
        EXPECT_EQ(QColor(page.pixel(x + tw - 4, th - 3)), green.darker(200));
        EXPECT_EQ(QColor(page.pixel(x + tw - 3, th - 3)), QColor(Qt::black));
        EXPECT_EQ(QColor(page.pixel(x + tw - 4, th - 2)), QColor(Qt::black));
        // No overlay colour: the section background of this mode.
        QColor background = sectionColour(rig.section->listIndex);
        if (mode == 1)
            background = background.darker(200);
        if (mode == 2)
            background = Qt::black;
        EXPECT_EQ(page.pixel(2 * tw + 10, 10), background.rgb()) << mode;
    }

    // A framed tile's text is grey on the darker colour.
    rig.renderer.setTileText(tiles[1], QStringLiteral("X"));
    rig.render(19);
    const int greys = countPixels(rig.page(), rig.tileRect(1), [](QColor c) {
        return c.red() == 128 && c.green() == 128 && c.blue() == 128;
    });
    EXPECT_GT(greys, 5);
    EXPECT_EQ(countPixels(rig.page(), rig.tileRect(1), whiteish), 0);

    // Overlays keep their tiles; clearing the map lets them go.
    EXPECT_EQ(rig.renderer.overlays.size(), 3u);
    rig.renderer.clearOverlays();
    EXPECT_TRUE(rig.renderer.overlays.empty());
}

TEST(TextPages, TileCursorResumesAfterTheLastTileDrawn)
{
    Rig rig(1, 3, 2);
    const auto& tiles = rig.section->tiles;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        rig.renderer.setTileColour(tiles[i], QColor(10 * static_cast<int>(i), 250, 0));
        rig.renderer.setTileText(tiles[i], QString());
    }
    rig.renderer.frameBudget = 0.0; // the budget is spent after every tile: one tile per frame
    const QRgb background = sectionColour(rig.section->listIndex).rgb();
    for (int frame = 1; frame <= 6; ++frame) {
        rig.render(19);
        for (int n = 0; n < 6; ++n) {
            const QRgb want = n < frame ? QColor(10 * n, 250, 0).rgb() : background;
            EXPECT_EQ(rig.page().pixel(rig.tileRect(n).center()), want) << "frame " << frame << " tile " << n;
        }
    }
    EXPECT_EQ(rig.section->tileCursor, 6);
    // After the last tile the first comes again.
    rig.renderer.setTileColour(tiles[0], QColor(1, 2, 3));
    rig.render(19);
    EXPECT_EQ(rig.page().pixel(rig.tileRect(0).center()), QColor(1, 2, 3).rgb());
    EXPECT_EQ(rig.page().pixel(rig.tileRect(1).center()), QColor(10, 250, 0).rgb());

    // A new frame size makes a new image, filled with the background.
    rig.fi.tilesWide = 2;
    rig.fi.widthPx = 2 * rig.tw;
    rig.buffer.reallocate(rig.fi);
    rig.renderer.backgroundMode = 2;
    rig.renderer.setTileColour(tiles[2], QColor(7, 7, 7));
    rig.render(19); // the cursor's tile 1 is drawn, at column 1 row 0
    EXPECT_EQ(rig.page().size(), QSize(2 * rig.tw, 2 * rig.th));
    EXPECT_EQ(rig.page().pixel(rig.tileRect(0).center()), QColor(Qt::black).rgb());
    EXPECT_EQ(rig.page().pixel(rig.tileRect(1).center()), QColor(10, 250, 0).rgb());
    EXPECT_EQ(rig.renderer.frameBudget, 0.0);
    EXPECT_EQ(PatternRenderer().frameBudget, 0.033);
}

TEST(TextPages, LargeSectionFillsOverSeveralFrames)
{
    Rig rig(5, 20, 20); // 400 tiles of 32 x 16, named
    rig.renderer.frameBudget = 0.033;
    const QRgb fill = sectionColour(rig.section->listIndex).rgb();
    int frames = 0;
    while (rig.section->tileCursor < 400 && frames < 400) {
        const std::int32_t before = rig.section->tileCursor;
        rig.render(19);
        EXPECT_GT(rig.section->tileCursor, before); // at least one tile each frame
        EXPECT_LE(rig.section->tileCursor - before, 400); // and each at most once
        ++frames;
    }
    std::cout << "400 tiles drawn in " << frames << " frame(s)" << std::endl;
    for (int n = 0; n < 400; ++n) {
        const QRect tile = rig.tileRect(n);
        ASSERT_LT(countPixels(rig.page(), tile, [&](QColor c) { return c.rgb() == fill; }),
                  tile.width() * tile.height())
            << "tile " << n << " never drawn";
    }
}

TEST(TextPages, StatisticsPageWithHeat)
{
    Rig rig(0, 3, 1);
    const auto& tiles = rig.section->tiles;
    for (std::size_t i = 0; i < tiles.size(); ++i)
        tiles[i]->stats.vsyncCount = static_cast<std::uint32_t>(1 + 4 * i); // 1, 5, 9
    rig.renderer.patternStat = 0;
    rig.renderer.heat = true;
    rig.render(22);
    EXPECT_TRUE(shows(rig.page(), rig.tileRect(0), QColor(50, 50, 200)));
    EXPECT_TRUE(shows(rig.page(), rig.tileRect(1), QColor(125, 50, 125)));
    EXPECT_TRUE(shows(rig.page(), rig.tileRect(2), QColor(200, 50, 50)));
    // Edge lines in dark grey along the top and right.
    EXPECT_EQ(QColor(rig.page().pixel(rig.tw - 1, rig.th - 1)), QColor(55, 55, 55));
    // The name in the corner, white on tall tiles.
    EXPECT_GT(countPixels(rig.page(), QRect(0, 0, 20, 9), whiteish), 3);
    savePicture(rig.page(), QStringLiteral("heat_page.png"));

    for (auto& tile : tiles)
        tile->stats.vsyncCount = 7;
    rig.render(22);
    for (int n = 0; n < 3; ++n)
        EXPECT_TRUE(shows(rig.page(), rig.tileRect(n), QColor(200, 50, 50))) << "all equal: red";

    rig.renderer.heat = false;
    rig.render(22);
    EXPECT_TRUE(shows(rig.page(), rig.tileRect(0), sectionColour(rig.section->listIndex)));
}

TEST(TextPages, SerialPageAndUndrawnTiles)
{
    Rig rig(0, 3, 1);
    rig.renderer.frameBudget = 0.0;
    rig.renderer.patternStat = TileStat::Serial;
    rig.renderer.heat = true;
    const char* serials[] = {"ABCDEF12345XYZ", "ABCDEF123456", ""};
    for (std::size_t i = 0; i < 3; ++i) {
        Tile& tile = *rig.section->tiles[i];
        tile.status.result = TileStatus::kAccepted;
        std::copy(serials[i], serials[i] + std::strlen(serials[i]), tile.status.serial.begin());
    }
    rig.section->tiles[2]->status.result = 0; // "Unknown"
    rig.render(22);
    rig.render(22);
    // Serial and inventory have no range: heat shows red. The third tile is not drawn yet.
    EXPECT_TRUE(shows(rig.page(), rig.tileRect(0), QColor(200, 50, 50)));
    EXPECT_EQ(rig.page().pixel(rig.tileRect(2).center()), QColor(127, 0, 127).rgb());
    // Three lines of text in the first tile: white rows in three separate bands.
    int bands = 0;
    bool inText = false;
    const QRect t = rig.tileRect(0);
    for (int y = t.top(); y <= t.bottom(); ++y) {
        const bool row = countPixels(rig.page(), QRect(t.left(), y, t.width(), 1), whiteish) > 0;
        bands += row && !inText ? 1 : 0;
        inText = row;
    }
    EXPECT_EQ(bands, 3);
    rig.render(22);
    savePicture(rig.page(), QStringLiteral("serial_page.png"));
}

TEST(TextPages, PatternNumbersChooseThePages)
{
    Rig rig(0, 2, 1, PixelFormat::Rgb16);
    rig.section->position = 1;
    const Colour colour = {255, 255, 128};
    const auto pageFor = [&](std::uint32_t pattern, float time) {
        rig.render(pattern, colour, time);
        expectBufferIsPage(rig, colour);
        return rig.page().copy();
    };
    const auto pageOfMode = [&](std::int32_t mode) {
        rig.renderer.drawTileInfo(rig.fi, *rig.section, mode);
        return rig.page().copy();
    };
    EXPECT_EQ(pageFor(19, 0), pageOfMode(0));
    EXPECT_EQ(pageFor(28, 0), pageOfMode(0));
    EXPECT_EQ(pageFor(20, 0), pageOfMode(9));
    EXPECT_EQ(pageFor(40, 0), pageOfMode(9)); // above 28: the section page
    EXPECT_EQ(pageFor(21, 0.5f), pageOfMode(0));
    EXPECT_EQ(pageFor(21, 2.5f), pageOfMode(2));
    EXPECT_EQ(pageFor(21, 3.5f), pageOfMode(3));
    EXPECT_EQ(pageFor(23, 0), pageOfMode(4));
    EXPECT_EQ(pageFor(27, 0), pageOfMode(8));
    savePicture(pageOfMode(4), QStringLiteral("vsync_counter_page.png"));
    EXPECT_NE(pageOfMode(2), pageOfMode(3));
    EXPECT_NE(pageOfMode(0), pageOfMode(9));
}

TEST(TextPages, SectionWithoutTilesKeepsItsPreparedImage)
{
    Rig rig(0, 2, 1);
    rig.section->tiles.clear();
    rig.render(19);
    EXPECT_EQ(rig.page().size(), QSize(2 * rig.tw, rig.th));
    EXPECT_EQ(rig.page().pixel(5, 5), sectionColour(rig.section->listIndex).rgb());
    rig.render(22);
    EXPECT_EQ(rig.section->tileCursor, 0);
}
