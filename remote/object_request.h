#pragma once
// Object requests: snapshots of one adapter, screen, section or tile, of the lists, the settings,
// the engine status, the whole system and the input list, asked for over WebSocket or the cloud.
// The evaluation is the same on both; each transport wraps the answer through its own sink.

#include "foundation/settings_json.h"

#include <atomic>
#include <functional>
#include <string>

namespace tavrel {

enum class RequestTransport {
    WebSocket, // also knows "setting" as the kind member; "system" holds the QML objects' dumps
    Cloud,
};

class ObjectRequestSink {
public:
    virtual ~ObjectRequestSink() = default;
    // {K: kind, "result": R} ("result", K, "tile" for a tile), K being "object" or "setting".
    virtual void reply(rapidjson::Value& payload, rapidjson::Document& document) = 0;
    virtual void error(const std::string& text) = 0;
};

// Runs work on the GUI thread and returns when it has run; false when it never will (the task
// was discarded, or `stop` was set while waiting). Runs it at once on the GUI thread itself.
bool runOnGuiThreadAndWait(const std::function<void()>& work, const std::atomic<bool>* stop = nullptr);

// Evaluates one request and answers through the sink: 0 after a reply or for an unknown kind
// (which gets no answer), -1 after an error. Blocks: reads of QML objects wait for the GUI thread
// and a tile refresh waits for the tile, so it must not run on an I/O thread that others share.
// `stop` (optional) ends a wait for the GUI thread early; the request then gets no answer.
int handleObjectRequest(const rapidjson::Value& request, RequestTransport transport, rapidjson::Document& document,
                        ObjectRequestSink& sink, const std::atomic<bool>* stop = nullptr);

} // namespace tavrel
