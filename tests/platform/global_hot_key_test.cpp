/*
 * Grabs Ctrl+Alt+L on a private Xvfb server and checks that a second grab of the same combination
 * fails with a message naming another program. It then injects key events through XTest on a
 * separate connection and polls takePresses. The hot key must fire only with both Control and Alt
 * held, and still fire while Caps Lock is on.
 */
#include "platform/global_hot_key.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

using namespace tavrel::platform;
using tavrel::test::XvfbServer;

namespace {

// Presses and releases the keys in order through the XTest extension, as a keyboard would.
void type(Display* display, std::initializer_list<KeySym> keys)
{
    // All keys go down in order, then come up in reverse, so the modifiers are held while the last
    // key is pressed.
    for (KeySym k : keys)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), True, 0);
    for (auto k = std::rbegin(keys); k != std::rend(keys); ++k)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *k), False, 0);
    XSync(display, False);
}

// Polls takePresses every 20 ms and returns true at the first nonzero count, or false once ms
// milliseconds have passed.
bool pressedWithin(GlobalHotKey& key, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (key.takePresses())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

TEST(GlobalHotKey, ControlAltLReachesItsOwnerAnywhere)
{
    XvfbServer server;
    if (!server.running())
        GTEST_SKIP() << server.failure();
    std::string error;
    auto key = GlobalHotKey::grabControlAlt("L", server.display().c_str(), &error);
    ASSERT_TRUE(key) << error;

    auto other = GlobalHotKey::grabControlAlt("L", server.display().c_str(), &error);
    EXPECT_FALSE(other) << "a second program cannot take the same combination";
    EXPECT_NE(error.find("another program"), std::string::npos) << error;

    Display* keyboard = XOpenDisplay(server.display().c_str());
    ASSERT_NE(keyboard, nullptr);
    type(keyboard, {XK_L});
    type(keyboard, {XK_Control_L, XK_L});
    // A 300 ms silence after L alone and Ctrl+L counts as no press.
    EXPECT_FALSE(pressedWithin(*key, 300)) << "L alone or with Ctrl only is not the hot key";
    type(keyboard, {XK_Control_L, XK_Alt_L, XK_L});
    EXPECT_TRUE(pressedWithin(*key, 3000));
    // Pressing Caps Lock once turns the lock on, so the next combination arrives with the lock
    // modifier set.
    type(keyboard, {XK_Caps_Lock});
    type(keyboard, {XK_Control_L, XK_Alt_L, XK_L});
    EXPECT_TRUE(pressedWithin(*key, 3000)) << "Caps Lock on";
    XCloseDisplay(keyboard);
}
