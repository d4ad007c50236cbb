// The remote console: typed lines, the history and the coloured line model.
#include "control/console.h"
#include "tests/control/control_rig.h"

#include <gtest/gtest.h>

namespace tavrel::test {
namespace {

using control::consoleModel;

// The connection below sends each message through the TavShunt's own handler as well as into the
// rig's list, so an echoed line lands in both rig.console and the shared console model.
TEST(ControlConsole, TypedLinesAreRewrittenEchoedAndRemembered)
{
    ControlRig rig;
    QObject::connect(&rig.tavrel, &control::TavShunt::writeMessage, &rig.tavrel, &control::TavShunt::onWriteMessage);
    const std::pair<const char*, const char*> cases[] = {
        {"?x", "print(x)"}, {"?", "stats( )"}, {"??", "print(?)"}, {"?!", "print(!)"}, {"", ""}};
    for (const auto& [typed, echoed] : cases) {
        rig.console.clear();
        rig.global.consoleLine(typed);
        // The echo comes back as a single line at level 2, which the rig records as "2 " followed
        // by the rewritten text.
        EXPECT_EQ(rig.console, QStringList{QStringLiteral("2 ") + echoed}) << typed;
        // The history keeps its newest entry first, and it stores the rewritten text rather than
        // the typed text.
        EXPECT_EQ(rig.global.history().entries().first(), echoed);
        ASSERT_FALSE(consoleModel().items.isEmpty());
        // An echoed line is the only kind of item here that is both bold and italic. Items
        // appended at plain levels in the next test are never italic.
        EXPECT_TRUE(consoleModel().items.last()->bold() && consoleModel().items.last()->italic());
    }
    rig.console.clear();
    // "!" is not echoed. It empties the console model, which held five echoes at this point.
    rig.global.consoleLine("!");
    EXPECT_TRUE(rig.console.isEmpty());
    EXPECT_EQ(consoleModel().rowCount(), 0);
    // All five rewritten lines from the loop are remembered, including the empty one, but "!" is
    // not added.
    EXPECT_EQ(rig.global.history().entries().size(), 5);
}

TEST(ControlConsole, HistoryWalksAndCompletes)
{
    control::CommandHistory history;
    for (const char* line : {"a", "b", "a"})
        history.add(line);
    // Adding "a" again drops its older copy and puts it first, so the history holds no duplicates.
    EXPECT_EQ(history.entries(), QStringList({"a", "b"}));

    control::CommandHistory walk;
    for (const char* line : {"c", "b", "a"})
        walk.add(line);
    // The history holds a, b, c from newest to oldest. up() steps toward older entries, and down()
    // steps back.
    EXPECT_EQ(walk.up(), "a");
    EXPECT_EQ(walk.up(), "b");
    EXPECT_EQ(walk.down(), "a");
    // A down() from the newest entry wraps around to the oldest, "c".
    EXPECT_EQ(walk.down(), "c");

    control::CommandHistory tab;
    for (const char* line : {"print(2)", "stats( )", "print(1)"})
        tab.add(line);
    // complete() returns the newest entry that starts with the prefix. Given a full entry, it
    // moves on to the next older match, and after the oldest match it wraps back to the newest.
    EXPECT_EQ(tab.complete("pr"), "print(1)");
    EXPECT_EQ(tab.complete("print(1)"), "print(2)");
    EXPECT_EQ(tab.complete("print(2)"), "print(1)");

    control::CommandHistory full;
    for (int i = 0; i < 21; ++i)
        full.add(QString::number(i));
    // The history holds at most 20 entries. The 21st add drops "0", the oldest, and leaves "20"
    // first and "1" last.
    EXPECT_EQ(full.entries().size(), 20);
    EXPECT_EQ(full.entries().first(), "20");
    EXPECT_EQ(full.entries().last(), "1");
    // Moving through an empty history gives an empty string.
    EXPECT_EQ(control::CommandHistory().up(), "");
}

TEST(ControlConsole, KeepsTheNewestLinesColouredByLevel)
{
    consoleModel().clear();
    for (int i = 1; i <= 1002; ++i)
        control::appendConsoleLine(QString::number(i), 6, 0);
    ASSERT_EQ(consoleModel().rowCount(), 1001);
    EXPECT_EQ(consoleModel().items.first()->line(), "2");
    EXPECT_EQ(consoleModel().items.last()->line(), "1002");

    const QRgb text[] = {qRgb(255, 255, 255), qRgb(200, 200, 255), qRgb(55, 150, 55),  qRgb(255, 55, 55),
                         qRgb(255, 80, 0),    qRgb(255, 120, 40),  qRgb(55, 255, 55),  qRgb(255, 255, 55),
                         qRgb(55, 255, 255),  qRgb(80, 80, 255),   qRgb(200, 200, 200), qRgb(255, 55, 255)};
    // Each of the twelve levels has its own text colour, given in the table in level order. Only
    // level 1 is bold.
    for (int level = 0; level < 12; ++level) {
        control::appendConsoleLine("x", level, 0);
        const control::ConsoleItem* item = consoleModel().items.last();
        EXPECT_EQ(item->color().rgb(), text[level]) << level;
        EXPECT_EQ(item->bold(), level == 1) << level;
        EXPECT_FALSE(item->italic());
    }
    // Backgrounds alternate between the level's two shades.
    control::appendConsoleLine("y", 3, 0);
    control::appendConsoleLine("z", 3, 0);
    const QRgb a = consoleModel().items[consoleModel().rowCount() - 2]->background().rgb();
    const QRgb b = consoleModel().items.last()->background().rgb();
    EXPECT_NE(a, b);
    // The two shades alternate from row to row, and which one comes first depends on the rows
    // already present, so either order passes.
    EXPECT_TRUE((a == qRgb(55, 33, 33) && b == qRgb(44, 26, 26)) || (a == qRgb(44, 26, 26) && b == qRgb(55, 33, 33)));
    consoleModel().clear();
}

} // namespace
} // namespace tavrel::test
