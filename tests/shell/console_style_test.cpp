/*
 * Checks how console log lines and snack bars are coloured: consoleStyle turns a log level, flag
 * bits and a row counter into text and background colours plus bold and italic, and snackColour
 * picks a bar colour per level from the two colours it is given.
 */
#include "shell/look/console_style.h"

#include <gtest/gtest.h>

using namespace tavrel;

TEST(ConsoleStyle, ColoursBoldAndItalic)
{
    // The counter only moves the background: at level 0, counter 2 gives 15,15,15 and counter 3
    // gives 22,22,22.
    struct Case {
        int level;
        int flags;
        std::uint32_t counter;
        QColor text;
        QColor background;
        bool bold;
        bool italic;
    } cases[] = {
        {0, 0, 2, QColor(255, 255, 255), QColor(15, 15, 15), false, false},
        {0, 0, 3, QColor(255, 255, 255), QColor(22, 22, 22), false, false},
        {1, 0, 1, QColor(200, 200, 255), QColor(33, 33, 55), true, false},
        {3, 0, 4, QColor(255, 55, 55), QColor(44, 26, 26), false, false},
        {10, 0, 5, QColor(200, 200, 200), QColor(22, 22, 25), false, false},
        {2, 32, 2, QColor(55, 150, 55), QColor(15, 26, 15), true, true},
        {2, 16, 2, QColor(55, 150, 55), QColor(15, 26, 15), true, true},
        {2, 48, 2, QColor(55, 150, 55), QColor(15, 26, 15), false, false},
        // Levels out of range take the nearest level's look.
        {12, 0, 2, QColor(255, 55, 255), QColor(44, 15, 44), false, false},
        {-1, 0, 2, QColor(255, 255, 255), QColor(15, 15, 15), false, false},
    };
    for (const Case& c : cases) {
        // Any int is cast to LogLevel, including values outside the enum's range, as in the last
        // two cases.
        const ConsoleStyle s = consoleStyle(static_cast<LogLevel>(c.level), c.flags, c.counter);
        EXPECT_EQ(s.text, c.text) << c.level;
        EXPECT_EQ(s.background, c.background) << c.level << " counter " << c.counter;
        EXPECT_EQ(s.bold, c.bold) << c.level << " flags " << c.flags;
        EXPECT_EQ(s.italic, c.italic) << c.level << " flags " << c.flags;
    }
}

TEST(ConsoleStyle, SnackColours)
{
    // Error takes the first colour and warning and caution the second; success uses a fixed green
    // whatever is passed.
    const QColor red("#bc1b1b"), orange("#bc501b");
    EXPECT_EQ(snackColour(LogLevel::Error, red, orange), red);
    EXPECT_EQ(snackColour(LogLevel::Warning, red, orange), orange);
    EXPECT_EQ(snackColour(LogLevel::Caution, red, orange), orange);
    EXPECT_EQ(snackColour(LogLevel::Success, red, orange), QColor("#53902c"));
    EXPECT_EQ(snackColour(LogLevel::Plain, red, orange).alpha(), 0);
    // A level outside the enum gets a fixed colour of its own, 55,0,55, rather than either
    // argument.
    EXPECT_EQ(snackColour(static_cast<LogLevel>(99), red, orange), QColor(55, 0, 55));
}
