#pragma once
// The hub handler "Controller": brings log lines, engine events and commands to the main window.
// A log line reaches the window's on_message at once on the GUI thread and queued from other
// threads; events and commands are always queued to on_event and on_command, so the window
// handles them later on the GUI thread in posting order. Lines logged between beginBatch and
// endBatch reach on_messages together, on the next GUI tick. Property changes and signals are
// not taken.
//
// The target is any QObject with the slots on_message(std::string, LogLevel, int),
// on_messages(std::vector<LogLine>), on_event(std::shared_ptr<Event>) and
// on_command(std::shared_ptr<Command>); registerShellMetaTypes must have run.

#include "foundation/message_hub.h"
#include "shell/objects/meta_types.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

class QObject;

namespace tavrel {

class ListViewHandler : public ClientMessageHandler {
public:
    explicit ListViewHandler(QObject* window);

    int kind() const override { return 0; }
    void beginBatch() override;
    void endBatch() override;

    // The log callback.
    void receiveLog(std::string text, LogLevel level, int flags);

    // From now on nothing reaches the window (it is going); the handler stays on the hub, inert.
    void detach();

private:
    std::shared_mutex windowMutex_; // readers: the callbacks; writer: detach
    QObject* window_;
    std::atomic<bool> batching_{false};
    std::vector<LogLine> batch_;
    std::mutex mutex_; // leaf: guards batch_
};

} // namespace tavrel
