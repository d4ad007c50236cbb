/*
 * Maps a log level to how the console draws it and to a snack colour. The level is clamped to
 * 0..11 and then indexes a background table and a switch; the row background alternates with the
 * parity of the line counter.
 */
#include "shell/look/console_style.h"

#include <algorithm>

namespace tavrel {

namespace {

struct LevelBackgrounds {
    std::uint8_t even[3];
    std::uint8_t odd[3];
};

const LevelBackgrounds kBackgrounds[12] = {
    {{15, 15, 15}, {22, 22, 22}}, {{26, 26, 44}, {33, 33, 55}}, {{15, 26, 15}, {22, 33, 22}},
    {{44, 26, 26}, {55, 33, 33}}, {{44, 33, 15}, {55, 33, 22}}, {{15, 15, 15}, {22, 22, 22}},
    {{15, 15, 15}, {22, 22, 22}}, {{26, 44, 26}, {33, 55, 33}}, {{15, 44, 44}, {22, 55, 55}},
    {{15, 15, 15}, {22, 22, 22}}, {{15, 15, 15}, {22, 22, 25}}, {{44, 15, 44}, {55, 22, 55}},
};

} // namespace

int clampLogLevel(LogLevel level)
{
    return std::clamp(static_cast<int>(level), 0, 11);
}

ConsoleStyle consoleStyle(LogLevel level, int flags, std::uint32_t counter)
{
    const int index = clampLogLevel(level);
    const LogColour text = logLevelColour(static_cast<LogLevel>(index));
    // Odd counters take the odd background: counter 7 picks kBackgrounds[index].odd, counter 8 the
    // even one.
    const std::uint8_t* bg = (counter & 1u) ? kBackgrounds[index].odd : kBackgrounds[index].even;
    ConsoleStyle style;
    style.text = QColor(text.r, text.g, text.b);
    style.background = QColor(bg[0], bg[1], bg[2]);
    style.bold = index == 1;
    // A flags value equal to either echo flag makes the line bold and italic at any level;
    // otherwise only level 1 is bold.
    if (flags == LogCloudEcho || flags == LogConsoleEcho)
        style.bold = style.italic = true;
    return style;
}

QColor snackColour(LogLevel level, const QColor& tavRed, const QColor& tavOrange)
{
    // Levels below 0 clamp to case 0 and give a transparent snack; levels of 11 and above reach
    // the default.
    switch (clampLogLevel(level)) {
    case 0:
        return QColor(Qt::transparent);
    case 1:
        return QColor(55, 55, 77);
    case 2:
        return QColor(QStringLiteral("darkgreen"));
    case 3:
        return tavRed;
    case 4:
    case 5:
        return tavOrange;
    case 6:
        return QColor(QStringLiteral("#53902c"));
    case 7:
        return QColor(55, 55, 33);
    case 8:
        return QColor(33, 55, 55);
    case 9:
        return QColor(33, 33, 55);
    case 10:
        return QColor(33, 33, 33);
    default:
        return QColor(55, 0, 55);
    }
}

} // namespace tavrel
