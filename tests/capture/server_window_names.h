#pragma once
// The names of a real window as window capture reads them, through the platform layer, for
// scoring it with scoreWindow.
#include "engine/sources/window_capture.h"
#include "platform/x11_windows.h"

#include <string>

namespace tavrel::test {

class ServerNames : public WindowNames {
public:
    ServerNames(platform::X11Windows& w, platform::X11WindowId id)
        : title_(w.title(id)), class_(w.windowClass(id)), exe_(platform::executableBaseName(w.processId(id)))
    {
    }
    const std::string& title() override { return title_; }
    const std::string& windowClass() override { return class_; }
    const std::string& exe() override { return exe_; }

private:
    std::string title_, class_, exe_;
};

} // namespace tavrel::test
