#pragma once
// Calls made on this thread for a remote caller (a WebSocket client, the cloud) rather than for
// the window or a local script: the objects keep some things (local file paths) for local callers.

namespace tavrel {

// Marks the calls made on this thread while it lives; nests.
class RemoteCallScope {
public:
    RemoteCallScope();
    ~RemoteCallScope();
    RemoteCallScope(const RemoteCallScope&) = delete;
    RemoteCallScope& operator=(const RemoteCallScope&) = delete;
};

bool insideRemoteCall();

} // namespace tavrel
