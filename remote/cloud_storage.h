#pragma once
// The cloud link's object-storage state (inside the remote folder only).

#include "remote/object_storage.h"
#include "remote/storage_executor.h"

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tavrel {

struct CloudStorage {
    mutable std::mutex credentialsLock; // the credentials and the shared client
    StorageCredentials credentials;
    std::shared_ptr<const StorageClient> client;
    // Jobs that wait for a key; emptied only by a refresh.
    moodycamel::ConcurrentQueue<std::function<void()>> pendingTasks;
    // One parked media synchronisation is enough, however often the link reconnects.
    std::atomic<bool> mediaSyncParked{false};
    std::mutex downloadsMutex;
    std::set<std::string> downloading; // local paths
    StorageExecutor executor{2};
};

} // namespace tavrel
