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
    Failed,  // the store could not be written
    Refused, // a link, another user's file, or the sudo user's rights could not be taken
};

// The controller's store whose lock an unlock clears: that of the user who ran sudo (SUDO_UID;
// under $HOME when that folder is the user's own, else under the user's home), else the calling
// user's ($XDG_CONFIG_HOME, else ~/.config).
std::string controllerStorePath();

// Sets "lock/isLocked" to "false" in the controller's store; only root may. Under sudo it first
// takes the rights of the user who ran sudo for good, and it touches only a regular file that
// user owns (never a link), replacing it by rename. `reason` says why it refused.
UnlockOutcome unlockController(std::string& reason);

} // namespace tavrel::script
