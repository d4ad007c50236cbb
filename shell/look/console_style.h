#pragma once
// How a log line looks in the console: text colour and row background by level (the background
// alternates with the console's line counter), bold and italic by level and flags, and the colour
// of its snack. Levels outside 0..11 take the look of the nearest level.

#include "foundation/message_hub.h"

#include <QColor>

#include <cstdint>

namespace tavrel {

struct ConsoleStyle {
    QColor text;
    QColor background;
    bool bold = false;
    bool italic = false;
};

int clampLogLevel(LogLevel level);

// counter: the console line counter after this line was counted.
ConsoleStyle consoleStyle(LogLevel level, int flags, std::uint32_t counter);

// The snack colour of a level; level 3 takes the theme's red, 4 and 5 its orange.
QColor snackColour(LogLevel level, const QColor& tavRed, const QColor& tavOrange);

} // namespace tavrel
