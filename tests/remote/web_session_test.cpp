// The WebSocket message protocol on a session without network: what each message does, which
// replies come back and in which order. The test thread is the GUI thread.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/gui_task_queue.h"
#include "remote/web_session.h"
#include "shell/objects/global_shunt.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/screen_list_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel {
namespace {

// Keeps each text the session posts instead of sending it, under a mutex because posts may come
// from a request worker while the test thread reads them.
class FakeSession : public WebSession {
public:
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Returns everything sent so far and leaves the list empty, so each take sees only the
        // texts posted since the previous one.
        return std::exchange(sent_, {});
    }

    // Runs GUI tasks until `count` texts were sent (or 30 s passed); returns them.
    std::vector<std::string> await(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // Replies that are queued for the GUI thread only run when this loop drains them.
            drainGuiTaskQueue();
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (sent_.size() >= count)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Returns what arrived even when the deadline passes, so the caller's size check reports
        // any shortfall.
        return take();
    }

protected:
    void post(std::shared_ptr<const std::string> text) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Stores a copy, in the order the posts were made.
        sent_.push_back(*text);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> sent_;
};

std::string error(const char* text)
{
    // Builds the error reply the session sends, always with code 0; text is inserted unescaped, so
    // only plain messages should be passed.
    return std::string(R"({"error":{"message":")") + text + R"(","code":0}})";
}

class WebProtocol : public testing::Test {
protected:
    void SetUp() override
    {
        // Marks this thread as the GUI thread and discards scripts left queued by an earlier test.
        recordGuiThread();
        test::takeQueuedScripts();
    }
    void TearDown() override { stopWebRequests(); }

    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
};

// Every case is answered at once with no reply or exactly one. Non-object JSON is a parse error,
// and a member of the wrong shape ends as the missing-command error. Heartbeat, lock and a command
// with another id answer nothing. Reading an unknown property or object, or invoking with
// arguments that don't fit, yields a null value.
TEST_F(WebProtocol, ImmediateRepliesAndRefusals)
{
    const std::string missing = error("JSon missing command field");
    const struct {
        const char* message;
        std::string reply; // empty: none
    } cases[] = {
        {"not json", error("Error Parsing JSon")},
        {"[1]", error("Error Parsing JSon")},
        {"5", error("Error Parsing JSon")},
        {"{}", missing},
        {R"({"foo": 1})", missing},
        {R"({"heartbeat": 1})", ""},
        {R"({"lua": 5})", missing},
        {R"({"readProperty": "global"})", missing},
        {R"({"readProperty": {"object": "global"}})", missing},
        {R"({"readProperty": {"object": "global", "property": 3}})", missing},
        {R"({"writeProperty": {"object": "global", "property": "p"}})", missing},
        {R"({"signal": {"object": "global", "function": "f", "args": 5}})", missing},
        {R"({"invoke": {"object": "global", "function": "f"}})", missing},
        {R"({"invoke": {"object": "global", "function": "f", "args": [], "return": 5}})", missing},
        {R"({"command": "lock"})", ""},
        {R"({"command": "foo"})", error("Error Parsing command: expected object")},
        {R"({"command": 5})", error("Error Parsing command: expected object")},
        {R"({"command": {}})", error("Error Parsing command: no id field found")},
        {R"({"command": {"id": 5}})", missing},
        {R"({"command": {"id": "other"}})", ""},
        {R"({"readProperty": {"object": "global", "property": "nosuch"}})",
         R"({"property":{"object":"global","property":"nosuch","value":null}})"},
        {R"({"readProperty": {"object": "section:1:", "property": "x"}})",
         R"({"property":{"object":"section:1:","property":"x","value":null}})"},
        {R"({"readProperty": {"object": "global", "property": "objectName"}})",
         R"({"property":{"object":"global","property":"objectName","value":""}})"},
        {R"({"invoke": {"object": "global", "function": "version", "args": [1, 2, 3, 4], "return": "QString"}})",
         R"({"invokeResult":{"object":"global","function":"version","value":null}})"},
    };
    for (const auto& c : cases) {
        session->onMessage(c.message);
        // Taken without draining the GUI queue, so only replies sent inside onMessage itself are
        // seen.
        const auto sent = session->take();
        if (c.reply.empty())
            EXPECT_TRUE(sent.empty()) << c.message << " got " << (sent.empty() ? "" : sent[0]);
        else
            EXPECT_EQ(sent, std::vector<std::string>{c.reply}) << c.message;
    }
    // The lua member holding a number queued no script.
    EXPECT_TRUE(test::takeQueuedScripts().empty());
}

TEST_F(WebProtocol, MembersRunInOrderAndTheFirstFailureStopsTheRest)
{
    // Members run in the order they are written: the script is queued before the writeProperty
    // without a value fails and ends the message.
    session->onMessage(R"({"lua": "x = 1", "writeProperty": {"object": "global", "property": "p"}})");
    EXPECT_EQ(session->take(), std::vector<std::string>{error("JSon missing command field")});
    EXPECT_EQ(test::takeQueuedScripts(), std::vector<std::string>{"x = 1"});

    // "lock" ends the message: the request after it is never answered.
    session->onMessage(R"({"command": "lock", "request": {"object": "status"}})");
    session->onMessage(R"({"readProperty": {"object": "global", "property": "nosuch"},
                           "invoke": {"object": "global", "function": "uptime", "args": [], "return": "int"}})");
    // Exactly two texts arrive, the answers to the third message in order, so nothing came for the
    // request after lock.
    const auto sent = session->await(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rfind(R"({"property":)", 0), 0u) << sent[0];
    EXPECT_EQ(sent[1].rfind(R"({"invokeResult":{"object":"global","function":"uptime","value":{"type":"int")", 0), 0u)
        << sent[1];
}

TEST_F(WebProtocol, RequestErrorsAndReplies)
{
    test::ScreenListGuard guard;
    // The guard restores the global screen list afterwards; with one screen, only index 1 and the
    // name "Screen 1" resolve, and 0, -1, 2, 1.0 and true are refused.
    ScreenList.push_back(std::make_shared<Screen>());
    const struct {
        const char* request;
        std::string reply; // a prefix of the one reply; empty: none
    } cases[] = {
        {"5", error("Error Parsing Request: expected object")},
        {"{}", error("Error Parsing Request: no setting/object field found")},
        {R"({"object": "adapter"})", error("Missing adapter field")},
        {R"({"object": "adapter", "adapter": 1})", error("No such adapter")},
        {R"({"object": "screen"})", error("Missing screen field")},
        {R"({"object": "screen", "screen": 0})", error("No such screen")},
        {R"({"object": "screen", "screen": -1})", error("No such screen")},
        {R"({"object": "screen", "screen": 2})", error("No such screen")},
        {R"({"object": "screen", "screen": 1.0})", error("No such screen")},
        {R"({"object": "screen", "screen": true})", error("No such screen")},
        {R"({"object": "screen", "screen": 1})", R"({"requestReply":{"object":"screen","result":{)"},
        {R"({"object": "screen", "screen": "Screen 1"})", R"({"requestReply":{"object":"screen","result":{)"},
        {R"({"object": "section"})", error("Missing section field")},
        {R"({"object": "section", "section": 1})", error("No such section")},
        {R"({"object": "section", "screen": 9, "section": 1})", error("No such screen")},
        {R"({"object": "tile"})", error("Missing tile field")},
        {R"({"object": "tile", "tile": "a3"})", error("No such tile")},
        {R"({"setting": "status"})", R"({"requestReply":{"setting":"status","result":{"isRunning":false}}})"},
        {R"({"object": "status", "setting": "x"})", R"({"requestReply":{"object":"status","result":{"isRunning":false}}})"},
        {R"({"object": "screens"})", R"({"requestReply":{"object":"screens","result":[{)"},
        {R"({"object": "Screens"})", ""},
        {R"({"object": 5})", ""},
    };
    for (const auto& c : cases) {
        // A status request after each one marks where its answers end.
        session->onMessage(std::string(R"({"request": )") + c.request + "}");
        session->onMessage(R"({"request": {"object": "status"}})");
        // One text is expected when the case answers nothing, otherwise two.
        auto sent = session->await(c.reply.empty() ? 1 : 2);
        ASSERT_FALSE(sent.empty()) << c.request;
        sent.pop_back();
        if (c.reply.empty()) {
            EXPECT_TRUE(sent.empty()) << c.request;
        } else {
            ASSERT_EQ(sent.size(), 1u) << c.request;
            EXPECT_EQ(sent[0].rfind(c.reply, 0), 0u) << c.request << " got " << sent[0];
        }
    }
}

TEST_F(WebProtocol, SettingsRepliesNeverCarryThePassword)
{
    session->onMessage(R"({"request": {"object": "settings"}})");
    const auto sent = session->await(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind(R"({"requestReply":{"object":"settings","result":{)", 0), 0u) << sent[0];
    // No "password" key may appear anywhere in the reply.
    EXPECT_EQ(sent[0].find("\"password\""), std::string::npos);
}

TEST_F(WebProtocol, TheControlProgramsTwoRequestsAreAnsweredInOrder)
{
    // The gui reply is built from this input list alone.
    GlobalShunt::instance().setInputList({QStringLiteral("Desktop"), QStringLiteral("Pattern")}, {0, 1});
    session->onMessage(R"({"request": {"object": "gui"}})");
    session->onMessage(R"({"request": {"object": "system"}})");
    const auto sent = session->await(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], R"({"requestReply":{"object":"gui","result":{"inputList":["Desktop","Pattern"]}}})");
    EXPECT_EQ(sent[1].rfind(R"({"requestReply":{"object":"system","result":{"settings":{"objectName")", 0), 0u)
        << sent[1];
    for (const char* member : {R"("global":{)", R"("inputs":{)", R"("adapters":[)", R"("screens":[)"})
        EXPECT_NE(sent[1].find(member), std::string::npos) << member;
}

// A text over its property's bound is refused before it reaches the object, with an error reply and
// one line in the log; at the bound it is written. A tile's name takes 1,024 bytes.
TEST_F(WebProtocol, ATextOverItsPropertysBoundIsRefusedWithAnError)
{
    GlobalShunt& global = GlobalShunt::instance();
    const auto write = [](const std::string& value) {
        return R"({"writeProperty": {"object": "global", "property": "debugTile", "value": )" + value + "}}";
    };
    const std::string over(1025, 'b');
    // The array splits the text into 600 and 425 bytes, yet the log reports 1025, so the bound
    // applies to the joined text.
    const std::string refused[] = {
        "\"" + over + "\"",
        R"({"type": "string", "value": ")" + over + "\"}",
        R"([")" + over.substr(0, 600) + R"(", ")" + over.substr(600) + "\"]",
    };
    for (const std::string& value : refused) {
        // A fresh recorder for each value, so each round sees only its own log line.
        test::HubRecorder recorder;
        session->onMessage(write(value));
        EXPECT_EQ(session->take(), std::vector<std::string>{error("writeProperty value too long")}) << value;
        // Draining shows that no write was queued for later either.
        drainGuiTaskQueue();
        EXPECT_EQ(global.debugTile(), QString());
        EXPECT_EQ(recorder.logTexts(),
                  std::vector<std::string>{"debugTile refused: a text of 1025 bytes, more than the 1024 it may hold"});
    }
    const std::string fits(1024, 'a');
    session->onMessage(write("\"" + fits + "\""));
    // A write that fits sends no reply and lands once the GUI queue runs.
    EXPECT_TRUE(session->take().empty());
    drainGuiTaskQueue();
    EXPECT_EQ(global.debugTile().toStdString(), fits);
    // Clears the singleton so later tests see an empty debugTile.
    global.setDebugTile(QString());
}

TEST_F(WebProtocol, TasksOfAGoneSessionSendNothingButItsWriteIsKept)
{
    std::weak_ptr<WebSession> gone;
    {
        auto shortLived = std::make_shared<FakeSession>();
        gone = shortLived;
    }
    // The static helpers take a weak pointer; once the session is gone, replyProperty and
    // replyInvoke send nothing, while writeProperty still writes without any GUI draining.
    WebSession::replyProperty(gone, "global", "objectName");
    WebSession::replyInvoke(gone, "global", "uptime", {}, "int");
    // A client that wrote and closed its connection at once still has its value written.
    WebSession::writeProperty(gone, "global", "debugTile", QVariant(QStringLiteral("changed")));
    EXPECT_EQ(GlobalShunt::instance().debugTile(), QStringLiteral("changed"));
    GlobalShunt::instance().setDebugTile(QString());
    // The live session received none of those replies.
    EXPECT_TRUE(session->take().empty());

    // A request whose session has gone by the time the worker reaches it.
    auto shortLived = std::make_shared<FakeSession>();
    shortLived->onMessage(R"({"request": {"object": "gui"}})");
    shortLived.reset();
    session->onMessage(R"({"request": {"object": "status"}})");
    // The status request behind the abandoned one is still answered.
    EXPECT_EQ(session->await(1).size(), 1u);
}

// While a session's own write is under way (its mute raised on the GUI thread), what goes to every
// session skips it, but the answer the request worker makes meanwhile is still its own.
TEST_F(WebProtocol, AWriteInProgressMutesBroadcastsButNotTheSessionsReplies)
{
    // While mute is above zero, sendBroadcast skips this session, but the status reply the worker
    // makes is still posted.
    session->mute.fetch_add(1);
    session->sendBroadcast(std::make_shared<const std::string>("everybody"));
    session->onMessage(R"({"request": {"object": "status"}})");
    const auto sent = session->await(1);
    session->mute.fetch_sub(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind(R"({"requestReply":{"object":"status")", 0), 0u) << sent[0];
    // With mute back at zero, the same broadcast reaches the session.
    session->sendBroadcast(std::make_shared<const std::string>("everybody"));
    EXPECT_EQ(session->take(), std::vector<std::string>{"everybody"});
}

} // namespace
} // namespace tavrel
