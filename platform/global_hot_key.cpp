/*
 * Grabs Ctrl+Alt plus one key on the root window of a separate X connection, so the press arrives
 * wherever the focus is. grabControlAlt opens the display and turns the key name into a keycode.
 * It then makes one grab for each lock-modifier combination while a temporary error handler
 * records any refusal. The caller polls fd() and calls takePresses to drain events. The destructor
 * releases the same four grabs and closes the connection.
 */
#include "platform/global_hot_key.h"

#include <X11/Xlib.h>

#include <mutex>

namespace tavrel::platform {

namespace {

// Xlib reports a refused grab through the process-wide error handler; the grab holds a mutex
// while it swaps the handler in.
std::mutex handlerMutex;
// Holds the last X error code that recordError saw. It is only meaningful while handlerMutex is
// held.
int grabError = 0;

int recordError(Display*, XErrorEvent* event)
{
    grabError = event->error_code;
    return 0;
}

// The combination with and without the lock modifiers (Caps Lock, Num Lock).
const unsigned kLockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

} // namespace

struct GlobalHotKey::State {
    Display* display = nullptr;
    Window root = 0;
    int keycode = 0;
    unsigned modifiers = ControlMask | Mod1Mask;
};

GlobalHotKey::GlobalHotKey(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<GlobalHotKey> GlobalHotKey::grabControlAlt(const char* keyName, const char* displayName,
                                                           std::string* error)
{
    auto fail = [&](const std::string& text) -> std::unique_ptr<GlobalHotKey> {
        if (error)
            *error = text;
        return nullptr;
    };
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(displayName && *displayName ? displayName : nullptr);
    if (!state->display)
        return fail("cannot open the X display");
    state->root = DefaultRootWindow(state->display);
    const KeySym sym = XStringToKeysym(keyName);
    // XKeysymToKeycode returns 0 when the current keyboard map has no key for the symbol, so both
    // failures end in the same error.
    state->keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(state->display, sym);
    if (state->keycode == 0) {
        XCloseDisplay(state->display);
        return fail(std::string("no key ") + keyName);
    }
    int refused = 0;
    {
        std::lock_guard<std::mutex> guard(handlerMutex);
        // Flushing first lets errors from earlier requests arrive under the previous handler, so
        // grabError reflects only the grabs below.
        XSync(state->display, False);
        grabError = 0;
        XErrorHandler previous = XSetErrorHandler(&recordError);
        for (unsigned locks : kLockCombinations)
            XGrabKey(state->display, state->keycode, state->modifiers | locks, state->root, False, GrabModeAsync,
                     GrabModeAsync);
        // The grabs are asynchronous. This round trip makes the server report a refused grab while
        // recordError is still installed.
        XSync(state->display, False);
        XSetErrorHandler(previous);
        refused = grabError;
    }
    if (refused != 0) {
        XCloseDisplay(state->display);
        return fail("another program holds Ctrl+Alt+" + std::string(keyName));
    }
    XFlush(state->display);
    return std::unique_ptr<GlobalHotKey>(new GlobalHotKey(std::move(state)));
}

GlobalHotKey::~GlobalHotKey()
{
    for (unsigned locks : kLockCombinations)
        XUngrabKey(state_->display, state_->keycode, state_->modifiers | locks, state_->root);
    XCloseDisplay(state_->display);
}

int GlobalHotKey::fd() const
{
    return ConnectionNumber(state_->display);
}

bool GlobalHotKey::takePresses()
{
    bool pressed = false;
    while (XPending(state_->display) > 0) {
        XEvent event;
        XNextEvent(state_->display, &event);
        // Extra held modifiers such as Shift still count as a press, since only the Ctrl and Alt
        // bits are required.
        if (event.type == KeyPress && static_cast<int>(event.xkey.keycode) == state_->keycode &&
            (event.xkey.state & state_->modifiers) == state_->modifiers)
            pressed = true;
    }
    return pressed;
}

} // namespace tavrel::platform
