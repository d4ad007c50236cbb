#pragma once
// One running copy per program and data root: an exclusive flock on a file in the user's runtime
// folder ($XDG_RUNTIME_DIR, else /tmp/runtime-<uid>). The file is named after the lock name and a
// hash of the canonical data root, so copies with their own data roots (tests) run side by side.
// The kernel releases the lock when the process ends, however it ends.

#include <memory>
#include <string>

namespace tavrel::platform {

class InstanceLock {
public:
    enum class Outcome {
        Acquired,
        HeldElsewhere, // another process holds it
        Failed,        // the lock file could not be made or opened (see error)
    };

    // Tries once and never waits. name: e.g. "Tarn64::Controller"; root: the data root (it is
    // made canonical here, so "a/../b" and "b" share one lock).
    static std::unique_ptr<InstanceLock> tryAcquire(const std::string& name, const std::string& root,
                                                    Outcome& outcome, std::string* error = nullptr);

    // The file the lock of that name and root lives in.
    static std::string lockFilePath(const std::string& name, const std::string& root);

    // The per-user runtime folder; made (mode 0700) when missing. Empty when it cannot be used
    // safely (made by another user, not a folder, group- or world-writable).
    static std::string runtimeFolder(std::string* error = nullptr);
    // Names the runtime folder in $XDG_RUNTIME_DIR when nothing does (a root shell, a service), so
    // that Qt, which looks for it at start, finds it without a warning. Unset when the folder
    // cannot be used safely: Qt then says why. Before the application object exists.
    static void publishRuntimeFolder();

    // Releases the lock.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::string& path() const { return path_; }

private:
    InstanceLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

} // namespace tavrel::platform
