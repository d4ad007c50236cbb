/*
 * Builds the pieces the tile text pages draw with: section colours and cached images, the glow
 * blur, hexadecimal and firmware text, line breaks, tile labels, the texts of pages 1 to 9, and
 * the statistics. The TileStat functions index the stats table by number. Its source picks how
 * text() formats the raw number and whether an accepted status is needed. Its counts flag decides
 * whether value() returns field() or 0. heatColour turns a value between a section's bounds into
 * the heat page's colour.
 */
#include "engine/wall/tile_text.h"

#include "engine/wall/screen_section.h"
#include "tiles/adapter.h"
#include "tiles/tile.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace tavrel {

QColor sectionColour(std::int32_t listIndex)
{
    static const std::array<QRgb, 8> colours = {0x880e4f, 0x311b92, 0x0d47a1, 0x006064,
                                                0x1b5e20, 0x827717, 0xff6f00, 0xbf360c};
    // C++ keeps the sign of %, so a negative index is wrapped twice: -1 % 8 is -1, plus 8 is 7,
    // and 7 % 8 stays 7.
    const std::int32_t i = ((listIndex % 8) + 8) % 8;
    return QColor(colours[static_cast<std::size_t>(i)]);
}

QImage& sectionImage(std::int32_t listIndex)
{
    // operator[] inserts a null QImage on first lookup; std::map never moves its elements on later
    // insertions, so the returned reference stays usable while other sections add theirs.
    static std::map<std::int32_t, QImage> cache;
    return cache[listIndex];
}

void blurImage(QImage& image, const QRect& rect, int radius)
{
    static constexpr int alphas[17] = {14, 10, 8, 6, 5, 5, 4, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2};
    // alpha is the weight of each new pixel in sixteenths: radius 0 or below gives 16, which
    // copies every pixel unchanged; 1 to 17 come from the table; anything larger gives 1, the
    // slowest follow.
    const int alpha = radius <= 0 ? 16 : radius <= 17 ? alphas[radius - 1] : 1;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty())
        return;

    const int stride = image.bytesPerLine();
    std::uint8_t* const origin = image.bits() + r.top() * stride + r.left() * 4;
    // One exponential run over `count` pixels `step` bytes apart, every channel.
    const auto run = [alpha](std::uint8_t* p, int count, int step) {
        // The accumulator holds the value times 16 for four fraction bits, and the first pixel of
        // a run seeds it and keeps its value. For example, with alpha 8, a 0 followed by 255 gives
        // 8 * 4080 / 16 = 2040, written as 127.
        int acc[4];
        for (int c = 0; c < 4; ++c)
            acc[c] = p[c] * 16;
        for (int i = 1; i < count; ++i) {
            p += step;
            for (int c = 0; c < 4; ++c) {
                acc[c] += alpha * (p[c] * 16 - acc[c]) / 16;
                p[c] = static_cast<std::uint8_t>(acc[c] >> 4);
            }
        }
    };
    const int w = r.width();
    const int h = r.height();
    for (int x = 0; x < w; ++x)
        run(origin + x * 4, h, stride);
    for (int y = 0; y < h; ++y)
        run(origin + y * stride, w, 4);
    // The backward passes start at the last row and last column with a negative step, so the trail
    // the forward passes drag down and right is matched up and left.
    for (int x = 0; x < w; ++x)
        run(origin + (h - 1) * stride + x * 4, h, -stride);
    for (int y = 0; y < h; ++y)
        run(origin + y * stride + (w - 1) * 4, w, -4);
}

QString toDigitString(std::int64_t value, int minDigits)
{
    // The magnitude is negated in unsigned arithmetic, so even the lowest int64 value, whose
    // magnitude has no signed form, gives 2^63.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    QString digits = QString::number(magnitude, 16).toUpper();
    // For example, -26 with minDigits 3: "1A" is padded to "01A" and returned as "-01A".
    if (digits.size() < minDigits)
        digits = QString(minDigits - digits.size(), QLatin1Char('0')) + digits;
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString firmwareText(std::int64_t value)
{
    // For example, 10 gives "0A", 300 gives "12C" and 5000 gives "1388"; every negative value
    // takes the two-digit branch.
    return toDigitString(value, value <= 255 ? 2 : value <= 4095 ? 3 : 4);
}

QString breakLines(QString text, int first, int breaks)
{
    for (int k = 1; k <= breaks; ++k) {
        // The index counts breaks already inserted. "ABCDEFGHIJKLMN" with first 6 and 2 breaks
        // gets one at 6, then one at 12, now after "GHIJK", giving lines of 6, 5 and 3.
        const int at = first * k;
        if (text.size() > at)
            text.insert(at, QLatin1Char('\n'));
    }
    return text;
}

QString tileLabel(const Tile& tile)
{
    // adapterIndex 0 gives "A" and 2 gives "C".
    QString label(QLatin1Char(static_cast<char>('A' + tile.adapterIndex)));
    if (tile.strandName)
        label += QString::fromStdString(tile.strandLetters());
    return label;
}

PageTexts pageTexts(const Tile& tile, const ScreenSection& section, int mode)
{
    PageTexts out;
    const TileStats& st = tile.stats;
    switch (mode) {
    case 1: {
        if (!tile.endpoint.isV4()) {
            out.centre = QStringLiteral("?");
            break;
        }
        const std::uint32_t ip = tile.endpoint.ipv4();
        const std::uint32_t a = ip >> 24, b = (ip >> 16) & 0xFF, c = (ip >> 8) & 0xFF, d = ip & 0xFF;
        // Without a live adapter the tile's own address tells the class.
        const std::shared_ptr<Adapter> adapter = tile.adapter();
        // The adapter's address goes through ntohl before its top byte is taken, while the tile's
        // address is used as ipv4() returns it.
        const std::uint32_t top = adapter ? ntohl(adapter->ip) >> 24 : a;
        out.classB = (top & 0xC0) == 0x80;
        if (out.classB) {
            out.corner = QStringLiteral("%1.%2.").arg(a).arg(b);
            out.centre = QStringLiteral("%1.%2").arg(c).arg(d);
        } else {
            out.corner = QStringLiteral("%1.%2.%3.").arg(a).arg(b).arg(c);
            out.centre = QString::number(d);
        }
        break;
    }
    case 2:
        out.corner = QStringLiteral("Fi");
        out.centre = firmwareText(tile.firmware);
        break;
    case 3:
        out.corner = QStringLiteral("Status");
        out.centre = QStringLiteral("?");
        break;
    case 4:
        out.corner = QStringLiteral("V %1\nP %2\nDr %3\n").arg(st.vsyncCount).arg(st.packetCount).arg(st.dropped);
        break;
    case 5:
        out.corner = QStringLiteral("In %1\nSh %2\nLn %3\n").arg(st.incomplete).arg(st.shortFrames).arg(st.longFrames);
        break;
    case 6:
        out.corner = QStringLiteral("Av %1\nMn %2\nMx %3\n").arg(st.vsyncAvg).arg(st.vsyncMin).arg(st.vsyncMax);
        break;
    case 7:
        out.corner = QStringLiteral("Pa %1\nPl %2\nPh %3\n").arg(st.phaseAvg).arg(st.phaseMin).arg(st.phaseMax);
        break;
    case 8:
        out.corner = QStringLiteral("1 %1\n2 %2").arg(st.ocLed).arg(st.driverChain);
        break;
    case 9:
        // Unsigned 32-bit, as the tiles' counters: a section without a requested position (-2)
        // shows 4294967295.
        out.corner = QString::number(static_cast<std::uint32_t>(section.position) + 1u);
        out.centre = QString::number(static_cast<std::uint32_t>(section.chainIndex) + 1u);
        break;
    default:
        break;
    }
    return out;
}

bool hasValidStatus(const Tile& tile)
{
    return tile.status.result == TileStatus::kAccepted;
}

namespace {

enum class Source {
    Counter,   // a TileStats counter, decimal
    Firmware,  // a status number as firmware hex, empty without status
    Whole,     // a status number as a whole number, "0" without status
    Zero,      // always 0, "0"
    Serial,    // status text broken into lines, "Unknown" without status
    Lock,      // a status byte, decimal, empty without status; value 0
};

struct StatDef {
    const char* label;
    const char* name;
    Source source;
    bool counts; // the value follows the field (else 0)
};

// Indexed by statistic number, so the order must match field()'s cases and the header's Serial 27,
// Inventory 28 and Count 38. Entries with counts false give value 0 on the heat page.
constexpr std::array<StatDef, TileStat::Count> stats = {{
    {"Vsync Packets", "Vs Packs", Source::Counter, true},
    {"Video Packets", "Vi Packs", Source::Counter, true},
    {"Vsync Drops", "Vs Drops", Source::Counter, true},
    {"Incomplete Frames", "Incomplete", Source::Counter, true},
    {"Short Frames", "Short", Source::Counter, true},
    {"Long Frames", "Long", Source::Counter, true},
    {"Min Vsync", "Mn Vs", Source::Counter, true},
    {"Average Vsync", "Ag Vs", Source::Counter, true},
    {"Max Vsync", "Mx Vs", Source::Counter, true},
    {"Min Phase", "Mn Phz", Source::Counter, true},
    {"Average Phase", "Ag Phz", Source::Counter, true},
    {"Max Phase", "Mx Phz", Source::Counter, true},
    {"OC LED Test", "OC Led", Source::Counter, true},
    {"LED Chain Errors", "Chain", Source::Counter, true},
    {"Firmware", "Firm", Source::Firmware, true},
    {"Factory", "Fact", Source::Firmware, false},
    {"Local Board Temp", "Lo Temp", Source::Whole, true},
    {"Local Board Vref", "Lo Vref", Source::Whole, true},
    {"LED Board Firmware", "Led Firm", Source::Whole, true},
    {"LED Board Temp", "Led Temp", Source::Whole, true},
    {"LED Board VDDA", "Led VDDA", Source::Whole, true},
    {"Hts221 Humidity", "Humid", Source::Whole, true},
    {"Hts221 Temp", "Temp", Source::Whole, true},
    {"Link", "Link", Source::Whole, true},
    {"Stats Packets Received", "Stats", Source::Zero, false},
    {"Status Packets Received", "Status", Source::Zero, false},
    {"Last Communication", "Comms", Source::Zero, false},
    {"Serial", "Serial", Source::Serial, false},
    {"Inventory", "Invent", Source::Serial, false},
    {"Uptime", "Uptime", Source::Counter, true},
    {"Total Uptime", "Total Up", Source::Counter, true},
    {"Runtime", "Runtime", Source::Counter, true},
    {"Total Runtime", "Total Rn", Source::Counter, true},
    {"Stack Headroom", "Headroom", Source::Counter, true},
    {"Pll Unlock", "Pll", Source::Counter, true},
    {"Gclk Unlock", "GClk", Source::Counter, true},
    {"Pll Status", "Pll", Source::Lock, false},
    {"Gclk Status", "GClk", Source::Lock, false},
}};

// The raw number behind a statistic (status fields regardless of their validity).
std::int64_t field(const Tile& tile, std::uint32_t stat)
{
    // Numbers 24 to 28 have no field and fall to 0; text() never asks field() for them, as their
    // sources are Zero and Serial.
    const TileStats& s = tile.stats;
    const TileStatus& t = tile.status;
    switch (stat) {
    case 0: return s.vsyncCount;
    case 1: return s.packetCount;
    case 2: return s.dropped;
    case 3: return s.incomplete;
    case 4: return s.shortFrames;
    case 5: return s.longFrames;
    case 6: return s.vsyncMin;
    case 7: return s.vsyncAvg;
    case 8: return s.vsyncMax;
    case 9: return s.phaseMin;
    case 10: return s.phaseAvg;
    case 11: return s.phaseMax;
    case 12: return s.ocLed;
    case 13: return s.driverChain;
    case 14: return t.firmware;
    case 15: return t.factory;
    case 16: return t.localBoardTemp;
    case 17: return t.localBoardVref;
    case 18: return t.ledBoardFirmware;
    case 19: return t.ledBoardTemp;
    case 20: return t.ledBoardVdda;
    case 21: return t.hts221Humidity;
    case 22: return t.hts221Temp;
    case 23: return t.link;
    case 29: return s.uptime;
    case 30: return s.totalUptime;
    case 31: return s.runtime;
    case 32: return s.totalRuntime;
    case 33: return s.stackHeadroom;
    case 34: return s.pllUnlockedCount;
    case 35: return s.gclkUnlockedCount;
    case 36: return t.pllLockStatus;
    case 37: return t.gclkLockStatus;
    default: return 0;
    }
}

} // namespace

namespace TileStat {

const char* label(std::uint32_t stat)
{
    return stat < Count ? stats[stat].label : "Unknown";
}

const char* name(std::uint32_t stat)
{
    return stat < Count ? stats[stat].name : "Unknown";
}

double value(const Tile& tile, std::uint32_t stat)
{
    // For example, Factory (15) has counts false and gives 0; Link (23) gives 0 while the status
    // is not accepted; counters such as Uptime always give their field.
    if (stat >= Count || !stats[stat].counts)
        return 0.0;
    if (stats[stat].source != Source::Counter && !hasValidStatus(tile))
        return 0.0;
    return static_cast<double>(field(tile, stat));
}

QString text(const Tile& tile, std::uint32_t stat)
{
    if (stat >= Count)
        return QStringLiteral("0");
    const bool valid = hasValidStatus(tile);
    switch (stats[stat].source) {
    case Source::Counter:
        return QString::number(field(tile, stat));
    case Source::Firmware:
        return valid ? firmwareText(field(tile, stat)) : QString();
    case Source::Whole:
        return valid ? QString::number(field(tile, stat)) : QStringLiteral("0");
    case Source::Zero:
        return QStringLiteral("0");
    case Source::Serial:
        if (!valid)
            return QStringLiteral("Unknown");
        // Serial breaks after 6 and 12 characters, Inventory after 8, 16 and 24, each counting
        // earlier breaks.
        if (stat == Serial)
            return breakLines(QString::fromStdString(tile.status.serialText()), 6, 2);
        return breakLines(QString::fromStdString(tile.status.inventoryText()), 8, 3);
    case Source::Lock:
        return valid ? QString::number(field(tile, stat)) : QString();
    }
    return QStringLiteral("0");
}

} // namespace TileStat

QColor heatColour(double value, double min, double max)
{
    // o is 0 at max and 1 at min: o 0 gives (200, 50, 50), o 1 gives (50, 50, 200), and 0.5 gives
    // (125, 50, 125). Equal bounds set o to 0.
    double o = max == min ? 0.0 : (max - value) / (max - min);
    // NaN comes, for example, from a NaN value; o then takes the midway 0.5.
    if (std::isnan(o))
        o = 0.5;
    return QColor(static_cast<int>(50 + 150 * (1 - o)), 50, 50 + static_cast<int>(150 * o));
}

} // namespace tavrel
