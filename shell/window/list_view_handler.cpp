/*
 * Forwards hub callbacks to the window through Qt's meta-object calls. Every callback reads
 * window_ under a shared lock, so detach, which takes it exclusively, waits for any forward in
 * progress and blocks later ones. Log lines go either straight to the window or into batch_, which
 * endBatch hands over as one GUI task.
 */
#include "shell/window/list_view_handler.h"

#include "foundation/gui_task_queue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace tavrel {

ListViewHandler::ListViewHandler(QObject* window) : ClientMessageHandler("Controller"), window_(window)
{
    onLog = [this](std::string text, LogLevel level, int flags) { receiveLog(std::move(text), level, flags); };
    onEvent = [this](std::shared_ptr<Event> event) {
        std::shared_lock<std::shared_mutex> guard(windowMutex_);
        if (window_)
            QMetaObject::invokeMethod(window_, "on_event", Qt::QueuedConnection,
                                      Q_ARG(std::shared_ptr<Event>, std::move(event)));
    };
    onCommand = [this](std::shared_ptr<Command> command) {
        std::shared_lock<std::shared_mutex> guard(windowMutex_);
        if (window_)
            QMetaObject::invokeMethod(window_, "on_command", Qt::QueuedConnection,
                                      Q_ARG(std::shared_ptr<Command>, std::move(command)));
    };
}

void ListViewHandler::detach()
{
    std::unique_lock<std::shared_mutex> guard(windowMutex_);
    window_ = nullptr;
}

void ListViewHandler::receiveLog(std::string text, LogLevel level, int flags)
{
    // While batching, lines only collect under mutex_, and the window is not touched until
    // endBatch.
    if (batching_.load()) {
        std::lock_guard<std::mutex> guard(mutex_);
        batch_.push_back(LogLine{flags, static_cast<int>(level), std::move(text)});
        return;
    }
    std::shared_lock<std::shared_mutex> guard(windowMutex_);
    if (window_)
        QMetaObject::invokeMethod(window_, "on_message", Qt::AutoConnection, Q_ARG(std::string, text),
                                  Q_ARG(LogLevel, level), Q_ARG(int, flags));
}

void ListViewHandler::beginBatch()
{
    batching_ = true;
}

void ListViewHandler::endBatch()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Moving out leaves batch_ valid but unspecified; clear makes it empty for the next batch.
    std::vector<LogLine> lines = std::move(batch_);
    batch_.clear();
    QPointer<QObject> window;
    {
        std::shared_lock<std::shared_mutex> windowGuard(windowMutex_);
        // Copied into a QPointer so the GUI task can tell whether the window was destroyed before
        // it ran.
        window = window_;
    }
    queueGuiTask([window, lines = std::move(lines)] {
        if (window)
            QMetaObject::invokeMethod(window, "on_messages", Qt::DirectConnection,
                                      Q_ARG(std::vector<LogLine>, lines));
    });
    batching_ = false;
}

} // namespace tavrel
