#pragma once
// A key combination that reaches the program whichever window has the focus: a passive grab of
// Ctrl+Alt+<key> on the X display's root window, through a connection of its own so that the
// program's event loop only has to watch one descriptor. Caps Lock and Num Lock do not matter.

#include <memory>
#include <string>

namespace tavrel::platform {

class GlobalHotKey {
public:
    // keyName: an X key name such as "L"; displayName: null or empty for $DISPLAY. Null when the
    // display cannot be opened or another client holds the combination (error says which).
    static std::unique_ptr<GlobalHotKey> grabControlAlt(const char* keyName, const char* displayName = nullptr,
                                                        std::string* error = nullptr);
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Readable when events wait.
    int fd() const;
    // Reads every waiting event; true when the combination was pressed among them.
    bool takePresses();

private:
    struct State;
    explicit GlobalHotKey(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace tavrel::platform
