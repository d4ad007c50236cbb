#pragma once
// The proof manager's folder watcher and rescan timer: a burst of changes to the media folder
// gives one rescan a while after the last. GUI thread only.

#include <QFileSystemWatcher>
#include <QPointer>
#include <QTimer>

#include <string>

namespace tavrel {

class ProofManager;

class ProofFolderWatch {
public:
    explicit ProofFolderWatch(ProofManager& manager);
    ~ProofFolderWatch();
    ProofFolderWatch(const ProofFolderWatch&) = delete;
    ProofFolderWatch& operator=(const ProofFolderWatch&) = delete;

    // Watches that folder alone; nothing for an empty name.
    void watch(const std::string& folder);
    // The folder last given to watch.
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    QPointer<QFileSystemWatcher> watcher_;
    QPointer<QTimer> timer_;
};

} // namespace tavrel
