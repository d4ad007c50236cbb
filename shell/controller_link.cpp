// The main window's end of the shared-memory link: opened by the constructor, fed by the GUI
// tick (controller_timers.cpp) and the engine's start and stop events, and the daemon push that
// everything in the controller uses.

#include "shell/controller_window.h"

#include "foundation/message_hub.h"
#include "platform/shared_link.h"
#include "shell/inter_process.h"

#include <atomic>

namespace tavrel {

namespace {

// Set while the window lives; sendDaemon may come from the cloud and script threads.
std::atomic<InterProcess*> theLink{nullptr};

} // namespace

void ControllerWindow::openLink()
{
    try {
        link = std::make_shared<InterProcess>();
        link->setStopMonitoring(false);
        theLink = link.get();
    } catch (const platform::SharedLinkError& e) {
        link.reset();
        // A foreign segment could feed Lua to this controller: refuse it, and say so.
        log(std::string("Running without the daemon link: ") + e.what(),
            e.kind() == platform::SharedLinkError::Kind::ForeignOwner ? LogLevel::Error : LogLevel::Warning, 0);
    } catch (const std::exception& e) {
        link.reset();
        log(std::string("Running without the daemon link: ") + e.what(), LogLevel::Warning, 0);
    }
}

void ControllerWindow::closeLink()
{
    theLink = nullptr;
    link.reset();
}

void ControllerWindow::sendDaemon(std::string text)
{
    // The pointer is cleared before the link goes, and the link outlives every thread that
    // pushes (they are joined in the shut-down).
    if (InterProcess* target = theLink.load())
        target->sendDaemon(text);
}

void ControllerWindow::setPlaying(bool playing)
{
    if (link)
        link->setPlaying(playing);
}

} // namespace tavrel
