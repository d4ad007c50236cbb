#pragma once
// A WebSocket server stand-in that records every frame it is asked to send.

#include "remote/socket_server.h"

#include <mutex>
#include <string>
#include <vector>

namespace tavrel::test {

class RecordingSocketServer : public SocketServer {
public:
    void send(std::string text) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        frames_.push_back(std::move(text));
    }

    std::vector<std::string> frames() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        frames_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> frames_;
};

} // namespace tavrel::test
