#pragma once
// TavScript's hand-over of texts to the controller and the daemon, and its clearing of the
// controller's screen lock.

#include <string>

namespace tavrel::script {

enum class PushOutcome {
    Pushed,
    Unreachable, // no segment, another user's, no room in it, or its push lock stayed held
    Full,        // the queue already holds its 10 texts: the text is dropped
};

// One push into the queue "Script" or "Daemon" of the existing segment; the segment is opened
// and closed around it and never created.
PushOutcome pushText(bool scriptQueue, const std::string& text);

enum class UnlockOutcome {
    Unlocked,
    NotElevated,
    NoLock, // the controller's store holds no screen lock
    Failed, // the store could not be written
};

// The controller's store whose lock an unlock clears: that of the user who ran sudo (SUDO_UID),
// else the calling user's ($XDG_CONFIG_HOME, else ~/.config).
std::string controllerStorePath();

// Sets "lock/isLocked" to "false" in the controller's store; only root may.
UnlockOutcome unlockController();

} // namespace tavrel::script
