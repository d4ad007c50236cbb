// The main window's end of the shared-memory link: opened by the constructor, fed by the GUI
// tick (controller_timers.cpp) and the engine's start and stop events, and the daemon push that
// everything in the controller uses.

#include "shell/window/controller_window.h"

#include "foundation/message_hub.h"
#include "platform/shared_link.h"
#include "shell/window/inter_process.h"

#include <mutex>

namespace tavrel {

namespace {

// The window's link as the cloud and script threads see it: a pusher holds its own reference,
// so the link outlives a push that overlaps the window's end.
std::mutex theLinkMutex;
std::shared_ptr<InterProcess> theLink;

void publishLink(std::shared_ptr<InterProcess> link)
{
    std::lock_guard<std::mutex> guard(theLinkMutex);
    theLink = std::move(link);
}

} // namespace

void ControllerWindow::openLink()
{
    std::string tookBack;
    std::string failure;
    LogLevel failureLevel = LogLevel::Warning;
    try {
        link = std::make_shared<InterProcess>(&tookBack);
        link->setStopMonitoring(false);
        publishLink(link);
    } catch (const platform::SharedLinkError& e) {
        link.reset();
        // A foreign segment could feed Lua to this controller: refuse it, and say so.
        failure = e.what();
        if (e.kind() == platform::SharedLinkError::Kind::ForeignOwner)
            failureLevel = LogLevel::Error;
    } catch (const std::exception& e) {
        link.reset();
        failure = e.what();
    }
    linkReports.clear();
    if (!tookBack.empty())
        linkReports.push_back({"Daemon link: " + tookBack, LogLevel::Warning});
    if (!link)
        linkReports.push_back({"Running without the daemon link: " + failure, failureLevel});
}

void ControllerWindow::closeLink()
{
    publishLink(nullptr);
    link.reset();
}

bool ControllerWindow::sendDaemon(std::string text)
{
    std::shared_ptr<InterProcess> target;
    {
        std::lock_guard<std::mutex> guard(theLinkMutex);
        target = theLink;
    }
    return target && target->sendDaemon(text) == InterProcess::SendResult::Sent;
}

void ControllerWindow::setPlaying(bool playing)
{
    if (link)
        link->setPlaying(playing);
}

} // namespace tavrel
