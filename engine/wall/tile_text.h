#pragma once
// Pieces of the tile text pages: the per-tile overlay a user or script puts on a tile, the
// section colours and the persistent per-section images, the glow blur, and the tile
// statistics the statistics page shows.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

namespace tavrel {

class ScreenSection;
class Tile;

// What a user or script put on one tile of a text page.
struct TileOverlay {
    std::optional<QColor> colour;
    std::optional<QString> text;
    bool framed = false;
};

// One text drawn on a tile; the rectangle is relative to the tile's top-left corner.
struct TextItem {
    QFont font;
    QRect rect;
    int flags = 0;
    QString text;
    QColor colour;
};

namespace TextAlign {
constexpr int LeftTop = 1;    // Qt::AlignLeft, top by default
constexpr int Centred = 132;  // Qt::AlignHCenter | Qt::AlignVCenter
} // namespace TextAlign

// Background colour of a section's tiles, by its place in the section list (modulo 8).
QColor sectionColour(std::int32_t listIndex);

// The persistent image of a section's text page, by the section's listIndex; created empty on
// first use and kept for the life of the process. Engine thread only.
QImage& sectionImage(std::int32_t listIndex);

// In-place exponential blur of `rect` (clipped to the image), four passes: columns down, rows
// right, columns up, rows left. The image becomes premultiplied ARGB32 first.
void blurImage(QImage& image, const QRect& rect, int radius);

// Upper-case hexadecimal digits of |value|, zero-padded to minDigits, "-" before negatives.
QString toDigitString(std::int64_t value, int minDigits);
// A firmware number as the pages show it: 2 digits at least up to 255, 3 up to 4095, else 4.
QString firmwareText(std::int64_t value);

// Line breaks put into `text` at index `first`, 2 x first, ... (each counting the breaks
// already put in), each only while the text is longer than that index; at most `breaks` of them.
QString breakLines(QString text, int first, int breaks);

// The tile's label on the identification page: its adapter letter, with its strand letters
// when the adapter has several strands.
QString tileLabel(const Tile& tile);

// The corner and centre texts of text pages 1 to 9. Page 1 (the address) splits a class-B
// address (adapter in 128.0.0.0/2) after its second octet, others after the third; a tile
// without an IPv4 address shows "?".
struct PageTexts {
    QString corner;
    QString centre;
    bool classB = false;
};
PageTexts pageTexts(const Tile& tile, const ScreenSection& section, int mode);

// Whether the tile's last status reply was accepted, so its status fields mean something.
bool hasValidStatus(const Tile& tile);

// The statistics of the statistics page, 0..37; any other number is "Unknown", 0 and "0".
namespace TileStat {
constexpr std::uint32_t Serial = 27;
constexpr std::uint32_t Inventory = 28;
constexpr std::uint32_t Count = 38;

// What the screen page calls it; "Unknown" outside 0..37.
const char* label(std::uint32_t stat);
// The short name drawn on the tile.
const char* name(std::uint32_t stat);
double value(const Tile& tile, std::uint32_t stat);
QString text(const Tile& tile, std::uint32_t stat);
} // namespace TileStat

// Colour of a tile on the heat page: red for the highest value of the section, blue for the
// lowest, red for all when they are equal.
QColor heatColour(double value, double min, double max);

} // namespace tavrel
