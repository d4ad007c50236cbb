// Object requests on the cloud transport, through a sink as the cloud link uses them: only
// "object" names the kind, "system" holds the model's own JSON, and the results say whether an
// error was answered.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/gui_task_queue.h"
#include "remote/hub_json.h"
#include "remote/object_request.h"
#include "tests/support/screen_list_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tavrel {
namespace {

// Keeps replies as JSON text and errors verbatim, so the tests compare plain strings.
struct RecordingSink : ObjectRequestSink {
    std::vector<std::string> replies;
    std::vector<std::string> errors;

    void reply(rapidjson::Value& payload, rapidjson::Document&) override { replies.push_back(jsonToString(payload)); }
    void error(const std::string& text) override { errors.push_back(text); }
};

struct Outcome {
    int result;
    RecordingSink sink;
};

// Parse errors are not checked, so "[1]" arrives as a parsed array. The reply document is local
// and discarded, and only the return value and the sink's records reach the caller.
Outcome ask(const char* request)
{
    rapidjson::Document json;
    json.Parse(request);
    Outcome outcome{0, {}};
    rapidjson::Document reply;
    outcome.result = handleObjectRequest(json, RequestTransport::Cloud, reply, outcome.sink);
    return outcome;
}

TEST(CloudObjectRequest, KindsErrorsAndResults)
{
    recordGuiThread();
    test::ScreenListGuard guard;
    // One screen, so the system dump below has a non-empty "screens" array.
    ScreenList.push_back(std::make_shared<Screen>());

    // A request without "object" fails with -1, and a "setting" field alone does not count on the
    // cloud transport.
    auto failed = ask(R"({"setting": "status"})");
    EXPECT_EQ(failed.result, -1);
    EXPECT_EQ(failed.sink.errors, std::vector<std::string>{"Error Parsing Request: no setting/object field found"});

    failed = ask("[1]");
    EXPECT_EQ(failed.result, -1);
    EXPECT_EQ(failed.sink.errors, std::vector<std::string>{"Error Parsing Request: expected object"});

    // An unknown object name returns 0 and sends nothing at all.
    const auto unknown = ask(R"({"object": "foo"})");
    EXPECT_EQ(unknown.result, 0);
    EXPECT_TRUE(unknown.sink.replies.empty() && unknown.sink.errors.empty());

    // The extra "setting" field is ignored once "object" is present.
    const auto status = ask(R"({"object": "status", "setting": "x"})");
    EXPECT_EQ(status.result, 0);
    EXPECT_EQ(status.sink.replies, std::vector<std::string>{R"({"object":"status","result":{"isRunning":false}})"});

    const auto system = ask(R"({"object": "system"})");
    ASSERT_EQ(system.sink.replies.size(), 1u);
    const std::string& text = system.sink.replies[0];
    // rfind with position 0 returning 0 checks that the text starts with the given prefix.
    EXPECT_EQ(text.rfind(R"({"object":"system","result":{"settings":{)", 0), 0u) << text;
    const auto adapters = text.find(R"("adapters":[)");
    const auto screens = text.find(R"("screens":[{)");
    EXPECT_NE(adapters, std::string::npos);
    // adapters must come before screens in the dump.
    EXPECT_LT(adapters, screens);
    EXPECT_EQ(text.find("\"password\""), std::string::npos);
    EXPECT_EQ(text.find("\"global\":"), std::string::npos);
}

// A request waiting for the GUI thread ends, unanswered, when its task is dropped unrun (the
// shut-down's discard), without needing its stop flag.
TEST(CloudObjectRequest, ADiscardedGuiTaskEndsTheWait)
{
    recordGuiThread();
    // Clears any tasks left over from earlier tests, so the count below sees only this request's
    // task.
    discardGuiTasks();
    std::atomic<bool> stop{false};
    RecordingSink sink;
    auto waiting = std::async(std::launch::async, [&] {
        rapidjson::Document json;
        json.Parse(R"({"object": "gui"})");
        rapidjson::Document reply;
        return handleObjectRequest(json, RequestTransport::Cloud, reply, sink, &stop);
    });
    // Polls for up to 30 s until the request has queued its GUI task.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (guiTaskCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly one task, this request's, is dropped without running.
    EXPECT_EQ(discardGuiTasks(), 1u);
    const bool ended = waiting.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The stop flag is set only after the wait, so it cannot be what ended the request.
    stop = true;
    EXPECT_TRUE(ended);
    EXPECT_EQ(waiting.get(), 0);
    // A request ended by discard answers with neither a reply nor an error.
    EXPECT_TRUE(sink.replies.empty() && sink.errors.empty());
}

} // namespace
} // namespace tavrel
