// The pattern module: the latched colour of a screen found by any screen argument.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/script_fixture.h"

#include <array>
#include <mutex>
#include <shared_mutex>

using namespace tavrel;

namespace {

class PatternModule : public test::ScriptFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. Then the one screen, named "Lobby", becomes the whole
        // list under the write lock.
        ScriptFixture::SetUp();
        screen->name = "Lobby";
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList = {screen};
    }

    test::ScreenListGuard screens;
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
};

using Rgb = std::array<std::uint16_t, 3>;

} // namespace

TEST_F(PatternModule, LatchKeepsTheLastColourOfAFoundScreen)
{
    // The same screen is reached by index 1 and by name, and the later call's colour is the one
    // that stays latched.
    script.runText("pattern.latchColour(1, rgb(1, 2, 3)) pattern.latchColour('Lobby', rgb(4000, 5, 65535))");
    EXPECT_EQ(screen->patternRenderer.latchedColour(), (Rgb{4000, 5, 65535}));

    // Index 99 matches no screen: one Plain line is logged and the latched colour stays as it was.
    script.runText("pattern.latchColour(99, rgb(7, 7, 7))");
    EXPECT_EQ(logCount("no such screen", LogLevel::Plain), 1u);
    EXPECT_EQ(screen->patternRenderer.latchedColour(), (Rgb{4000, 5, 65535}));
}

TEST_F(PatternModule, OverloadChecks)
{
    // A number in place of a colour, or a message call with an argument that does not fit, must
    // raise. latchMessage with no arguments returns no values and does not raise, and the colour
    // stays at zero.
    script.runText("a = pcall(pattern.latchColour, 1, 5) b = pcall(pattern.latchMessage, 1) "
                   "c = pcall(pattern.latchMessage) d = select('#', pattern.latchMessage())");
    EXPECT_EQ(global("a"), "false");
    EXPECT_EQ(global("b"), "false");
    EXPECT_EQ(global("c"), "true");
    EXPECT_EQ(global("d"), "0");
    EXPECT_EQ(screen->patternRenderer.latchedColour(), (Rgb{0, 0, 0}));
}
