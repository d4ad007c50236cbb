// The text pages of the pattern renderer: the identification, address, firmware, counter and
// section pages and the statistics page, painted tile by tile into the section's image.

#include "engine/pixels/frame_info.h"
#include "engine/pixels/section_buffer.h"
#include "engine/wall/pattern_renderer.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "foundation/timer.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace tavrel {

namespace {

// Yellow marks corner labels and names on short tiles; white is used for the rest of the text.
const QColor kWhite(255, 255, 255);
const QColor kYellow(200, 200, 0);

// Sizes are set in pixels, not points, so text keeps its size in tile pixels whatever the
// display's resolution.
QFont pixelFont(const char* family, int pixels)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    return font;
}

struct TileGeometry {
    int width = 0;
    int height = 0;
    bool tall() const { return height > 20; }
};

TileGeometry tileGeometryOf(const FrameInfo& fi)
{
    const TileDef& def = tileTypeTable().at(fi.tileType);
    return {static_cast<int>(def.width), static_cast<int>(def.height)};
}

// The section's image at the frame's size; a new one is filled with `colour`, one of the right
// size keeps what its tiles last showed.
QImage& preparedImage(const FrameInfo& fi, const ScreenSection& section, const QColor& colour)
{
    QImage& image = sectionImage(section.listIndex);
    // The size follows the frame layout; only a change of size makes a new image, so tiles the
    // budget skipped this frame keep what they showed.
    const int width = SectionBuffer::requiredWidth(fi);
    const int height = SectionBuffer::requiredHeight(fi);
    if (image.width() != width || image.height() != height) {
        image = QImage(width, height, QImage::Format_ARGB32);
        image.fill(colour);
    }
    return image;
}

// Copies src into dst, reusing dst's pixels when it has the same size.
void copyImage(QImage& dst, const QImage& src)
{
    if (dst.size() != src.size() || dst.format() != src.format())
        dst = QImage(src.size(), src.format());
    // After the check above, dst has src's size and format, so their strides match and one memcpy
    // of src's bytes copies every row.
    if (dst.bytesPerLine() == src.bytesPerLine())
        std::memcpy(dst.bits(), src.constBits(), static_cast<std::size_t>(src.sizeInBytes()));
}

// Draws the section's tiles from its cursor on, round-robin, until all were drawn once or the
// screen's share of the frame budget is spent. draw(tile, origin) paints one tile.
template <typename Draw>
void forTilesInBudget(const FrameInfo& fi, ScreenSection& section, const TileGeometry& g, double budget,
                      Draw&& draw)
{
    const std::size_t count = section.tiles.size();
    if (count == 0 || fi.tilesWide <= 0)
        return;
    const std::shared_ptr<Screen> screen = section.screenLink.lock();
    // At least 1, so a missing screen or empty section list never divides by zero; a screen of 4
    // sections gives each a quarter of the budget.
    const std::size_t sections = screen ? std::max<std::size_t>(screen->sections.size(), 1) : 1;
    const double limit = budget / static_cast<double>(sections);
    Timer watch;
    watch.start();
    for (std::size_t i = 0; i < count; ++i) {
        // The cursor can be negative after wrapping, so it is reduced twice: cursor -3 with 10
        // tiles gives n 7.
        const auto n = static_cast<std::int32_t>(
            ((section.tileCursor % static_cast<std::int64_t>(count)) + static_cast<std::int64_t>(count)) %
            static_cast<std::int64_t>(count));
        // Incremented as unsigned so passing the int32 maximum wraps instead of overflowing a
        // signed value.
        section.tileCursor =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(section.tileCursor) + 1u);
        // Tiles are placed row by row, tilesWide per row: with tilesWide 4, tile 6 lands in column
        // 2, row 1, at (2 * width, height).
        const QPoint origin((n % fi.tilesWide) * g.width, (n / fi.tilesWide) * g.height);
        if (const std::shared_ptr<Tile>& tile = section.tiles[static_cast<std::size_t>(n)])
            draw(tile, origin);
        // The check follows the draw, so each call draws at least one tile, and the cursor lets
        // the next frame resume where this one stopped.
        if (watch.elapsed() > limit)
            break;
    }
}

void drawItems(QPainter& painter, const TextItem* items, int count, const QColor* colour)
{
    for (int i = 0; i < count; ++i) {
        painter.setFont(items[i].font);
        // A non-null colour replaces every item's own colour; the glow passes use it to draw the
        // text in black first.
        painter.setPen(colour ? *colour : items[i].colour);
        painter.drawText(items[i].rect, items[i].flags, items[i].text);
    }
}

} // namespace

QImage& PatternRenderer::tileImage(int width, int height)
{
    if (tileImage_.width() != width || tileImage_.height() != height)
        tileImage_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    // Cleared on every call, even when the buffer is reused, so no earlier tile's text shows
    // through.
    tileImage_.fill(Qt::transparent);
    return tileImage_;
}

void PatternRenderer::drawGlowText(int tileWidth)
{
    // The black text is blurred twice. A wide copy with radius tileWidth / 4 (8 for a 32-pixel
    // tile) is drawn four times as a dark halo. A narrow radius-2 copy is drawn twice at (2, 2) as
    // a shadow.
    copyImage(blurWide_, tileImage_);
    blurImage(blurWide_, blurWide_.rect(), tileWidth / 4);
    copyImage(blurNarrow_, tileImage_);
    blurImage(blurNarrow_, blurNarrow_.rect(), 2);
    QPainter painter(&tileImage_);
    for (int i = 0; i < 4; ++i)
        painter.drawImage(0, 0, blurWide_);
    for (int i = 0; i < 2; ++i)
        painter.drawImage(2, 2, blurNarrow_);
}

void PatternRenderer::drawGlowItems(const TextItem* items, int count, int tileWidth)
{
    const QColor black(0, 0, 0);
    {
        // This painter ends with its block, before drawGlowText copies the image and opens another
        // painter on it.
        QPainter painter(&tileImage_);
        painter.setRenderHint(QPainter::TextAntialiasing);
        drawItems(painter, items, count, &black);
    }
    drawGlowText(tileWidth);
    QPainter painter(&tileImage_);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawItems(painter, items, count, nullptr);
}

void PatternRenderer::drawTileInfo(const FrameInfo& frameInfo, ScreenSection& section, std::int32_t mode)
{
    const TileGeometry g = tileGeometryOf(frameInfo);
    const int tw = g.width;
    const int th = g.height;
    const bool tall = g.tall();

    QColor background = sectionColour(section.listIndex);
    // backgroundMode is read once per call: 1 halves the section colour's brightness, 2 makes it
    // black, and anything else keeps it.
    const std::uint32_t backgroundChoice = backgroundMode;
    if (backgroundChoice == 1)
        background = background.darker(200);
    else if (backgroundChoice == 2)
        background = QColor(0, 0, 0);

    QImage& image = preparedImage(frameInfo, section, background);
    if (image.isNull() || tw <= 0 || th <= 0)
        return;

    const QFont labelFont = pixelFont("Arial", mode <= 3 ? 9 : 8);
    // Page 3 draws its centre in a symbol font at 18 pixels; the other pages use 22.
    const QFont bigFont = mode == 3 ? pixelFont("Segoe UI Symbol", 18) : pixelFont("Seqoe UI", 22);
    const QFont nameFont = pixelFont("Segoe UI Symbol", tall ? 20 : 16);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setClipping(true);

    forTilesInBudget(frameInfo, section, g, frameBudget, [&](const std::shared_ptr<Tile>& tile, QPoint origin) {
        const int x = origin.x();
        const int y = origin.y();
        const QRect tileRect(x, y, tw, th);
        painter.setClipRect(tileRect);

        const TileOverlay overlay = overlayCopy(tile);
        QColor tileColour = overlay.colour ? *overlay.colour : background;
        QColor textColour = kWhite;
        // A framed tile is black with an inner rectangle inset 3 pixels left and right and 2 top
        // and bottom, since QRect's point form includes its corner. The rectangle is filled with
        // the darkened colour, under grey text.
        if (overlay.framed) {
            tileColour = tileColour.darker(200);
            textColour = QColor(128, 128, 128);
            painter.fillRect(tileRect, QColor(0, 0, 0));
            painter.fillRect(QRect(QPoint(x + 3, y + 2), QPoint(x + tw - 4, y + th - 3)), tileColour);
        } else {
            painter.fillRect(tileRect, tileColour);
            // Half-transparent black along the top and right edges marks the boundary between
            // neighbouring tiles.
            painter.setPen(QColor(0, 0, 0, 128));
            painter.drawLine(x, y, x + tw - 1, y);
            painter.drawLine(x + tw - 1, y, x + tw - 1, y + th - 1);
        }
        tileImage(tw, th);

        // Three slots are enough: the tall identification layout, the largest, adds three items.
        TextItem items[3];
        int count = 0;
        const auto add = [&](const QFont& font, QRect rect, int flags, const QColor& colour, const QString& text) {
            items[count++] = TextItem{font, rect, flags, text, colour};
        };

        // Page 0: overlay text replaces the identification; a tall tile shows its label above its
        // strand position, counted from 1.
        if (mode == 0) {
            if (overlay.text) {
                if (tall)
                    add(bigFont, QRect(0, 0, tw, th), TextAlign::Centred, textColour, *overlay.text);
                else
                    add(nameFont, QRect(0, 1, tw, th), TextAlign::Centred, textColour, *overlay.text);
            } else if (tall) {
                add(labelFont, QRect(0, -1, tw, th), TextAlign::LeftTop, textColour, QStringLiteral("Id"));
                add(nameFont, QRect(0, -1, tw, th / 2), TextAlign::Centred, textColour, tileLabel(*tile));
                add(bigFont, QRect(0, th / 2 - 2, tw, th / 2), TextAlign::Centred, textColour,
                    QString::number(tile->strandPosition + 1));
            } else {
                add(labelFont, QRect(0, -1, tw, th), TextAlign::LeftTop, kYellow, QStringLiteral("Id"));
                add(nameFont, QRect(0, 1, tw, th), TextAlign::Centred, textColour,
                    QString::fromStdString(tile->name()));
            }
            drawGlowItems(items, count, tw);
            painter.drawImage(origin, tileImage_);
            return;
        }

        const PageTexts texts = pageTexts(*tile, section, mode);
        if (mode == 1) {
            if (texts.classB) {
                // The centre font shrinks 2 pixels per character, floored at 8: "16.5" on a tall
                // tile gives 2 * (12 - 4) = 16, and "255.255" on a short one 2 * (11 - 7) = 8.
                const int size = std::max(8, 2 * (11 + (tall ? 1 : 0) - static_cast<int>(texts.centre.size())));
                add(labelFont, QRect(0, -1, tw, th), TextAlign::LeftTop, textColour, texts.corner);
                add(pixelFont("Seqoe UI", size), QRect(0, th / 2 - 2, tw, th / 2), TextAlign::Centred, textColour,
                    texts.centre);
            } else if (tall) {
                add(labelFont, QRect(0, -1, tw, th), TextAlign::LeftTop, textColour, texts.corner);
                add(bigFont, QRect(0, th / 2 - 2, tw, th / 2), TextAlign::Centred, textColour, texts.centre);
            } else {
                add(labelFont, QRect(0, -1, tw, th), TextAlign::LeftTop, kYellow, texts.corner);
                add(bigFont, QRect(0, 1, tw, th + 1), TextAlign::Centred, textColour, texts.centre);
            }
            drawGlowItems(items, count, tw);
            painter.drawImage(origin, tileImage_);
            return;
        }

        // Pages 2 to 9 build the glow differently: the black text is blurred in tileImage_, the
        // blurred copies are layered straight onto the section image, and the text itself is drawn
        // there.
        const QString& s = texts.corner;
        const QString& r = texts.centre;
        {
            QPainter tilePainter(&tileImage_);
            tilePainter.setRenderHint(QPainter::TextAntialiasing);
            tilePainter.setPen(QColor(0, 0, 0));
            tilePainter.setFont(labelFont);
            tilePainter.drawText(QRect(-1, 0, tw, th), TextAlign::LeftTop, s);
            tilePainter.setFont(bigFont);
            tilePainter.drawText(QRect(0, 3, tw, th), TextAlign::Centred, r);
        }
        copyImage(blurWide_, tileImage_);
        blurImage(blurWide_, blurWide_.rect(), tw / 4);
        copyImage(blurNarrow_, tileImage_);
        blurImage(blurNarrow_, blurNarrow_.rect(), 2);
        const QPoint shifted = origin + QPoint(1, 1);
        // Order: wide once, narrow at (1, 1), wide three more times, narrow again, then the text
        // on top.
        painter.drawImage(origin, blurWide_);
        painter.drawImage(shifted, blurNarrow_);
        for (int i = 0; i < 3; ++i)
            painter.drawImage(origin, blurWide_);
        painter.drawImage(shifted, blurNarrow_);
        painter.setFont(labelFont);
        painter.setPen(tall ? kWhite : kYellow);
        painter.drawText(QRect(x, y, tw, th), TextAlign::LeftTop, s);
        painter.setFont(bigFont);
        painter.setPen(kWhite);
        painter.drawText(tall ? QRect(x + 4, y + 1, tw, th) : QRect(x + 1, y + 1, tw, th), TextAlign::Centred, r);
    });
}

void PatternRenderer::drawTileStats(const FrameInfo& frameInfo, ScreenSection& section, std::uint32_t stat)
{
    const TileGeometry g = tileGeometryOf(frameInfo);
    const int tw = g.width;
    const int th = g.height;
    const bool tall = g.tall();
    const QColor background = sectionColour(section.listIndex);

    // A new image starts as (127, 0, 127), which stays only where no tile has been drawn yet.
    QImage& image = preparedImage(frameInfo, section, QColor(127, 0, 127));
    if (image.isNull() || tw <= 0 || th <= 0)
        return;

    const bool textOnly = stat == TileStat::Serial || stat == TileStat::Inventory;
    // The bounds start at plus and minus a million so the first tile replaces both. Text-only
    // statistics skip the scan and keep both bounds at 0, which heatColour treats as equal.
    double min = 1000000.0;
    double max = -1000000.0;
    if (textOnly) {
        min = 0.0;
        max = 0.0;
    } else {
        // The bounds cover every tile of the section, not only those drawn this frame, so a tile's
        // colour does not depend on where the budget stopped.
        for (const std::shared_ptr<Tile>& tile : section.tiles) {
            if (!tile)
                continue;
            const double v = TileStat::value(*tile, stat);
            min = std::min(min, v);
            max = std::max(max, v);
        }
    }
    // heat is read once per call, so a change mid-draw takes effect on the next call.
    const bool useHeat = heat;
    const QFont nameFont = pixelFont("Arial", 9);
    const QString name = QString::fromLatin1(TileStat::name(stat));

    QPainter painter(&image);
    forTilesInBudget(frameInfo, section, g, frameBudget, [&](const std::shared_ptr<Tile>& tile, QPoint origin) {
        const int x = origin.x();
        const int y = origin.y();
        tileImage(tw, th);
        painter.fillRect(QRect(x, y, tw, th),
                         useHeat ? heatColour(TileStat::value(*tile, stat), min, max) : background);

        const QString value = TileStat::text(*tile, stat);
        TextItem items[2];
        int count = 0;
        if (textOnly) {
            items[count++] = TextItem{pixelFont("Arial", stat == TileStat::Serial ? 10 : 8), QRect(0, 0, tw, th),
                                      TextAlign::Centred, value, kWhite};
        } else {
            // The value font loses 2 pixels per character, floored at 8: "12" gives 20, "123456"
            // gives 12, and 8 or more characters give 8.
            const QFont valueFont = pixelFont("Seqoe UI", std::max(8, 24 - 2 * static_cast<int>(value.size())));
            items[count++] = TextItem{nameFont, QRect(0, 0, tw, th), TextAlign::LeftTop, name, tall ? kWhite : kYellow};
            items[count++] = TextItem{valueFont, tall ? QRect(0, th / 2, tw, th / 2) : QRect(0, 2, tw, th),
                                      TextAlign::Centred, value, kWhite};
        }
        drawGlowItems(items, count, tw);
        painter.drawImage(origin, tileImage_);
        // The edge lines are drawn after the tile image so they stay visible on top of it.
        painter.setPen(QColor(55, 55, 55));
        painter.drawLine(x, y, x + tw - 1, y);
        painter.drawLine(x + tw - 1, y, x + tw - 1, y + th - 1);
        painter.setPen(kWhite);
    });
}

} // namespace tavrel
