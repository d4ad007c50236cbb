#pragma once
// The hub handler "WebSocket": turns every log line, engine event, property change and signal
// into one compact JSON text frame and hands it to the WebSocket server, which sends it to every
// connected session. Engine commands are not shown to remote clients.

#include "foundation/message_hub.h"

#include <rapidjson/allocators.h>

#include <memory>
#include <mutex>
#include <string>

namespace tavrel {

class SocketServer;

class WebSocketMessageHandler : public ClientMessageHandler {
public:
    // Added to the hub by startSocketServer once the server exists; keeps the server alive.
    explicit WebSocketMessageHandler(std::shared_ptr<SocketServer> server);

    int kind() const override { return 1; }

private:
    // Builds one frame {key: body} and sends it, under the mutex. A message that fails to build
    // is dropped: an exception must not cut the hub's broadcast short, and logging it would come
    // straight back here.
    template <class Build>
    void push(const char* key, Build&& build);

    std::shared_ptr<SocketServer> server_;
    std::mutex mutex_; // serialises building and sending, so each producer's frames keep their order
    // Scratch memory of the message being built, released after each message (the first block
    // is reused), so memory use does not grow with the number of messages.
    char scratchBuffer_[4096];
    rapidjson::MemoryPoolAllocator<> scratch_;
};

} // namespace tavrel
