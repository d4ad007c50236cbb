// What a WebSocket client may reach through the object bridge, with a real client on the
// process's own server: only the members the facades' classes declare, names that mean one
// object, and work bounded by the input.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/gui_task_queue.h"
#include "remote/socket_server.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/screen_qml.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/tcp_client.h"
#include "tests/support/ws_clients.h"

#include <QCoreApplication>
#include <QEvent>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrel {
namespace {

// The function-local static runs the lambda once, on the first call, so every test in this file
// shares one socket server on one free port; later calls only return that port.
std::uint16_t serverPort()
{
    static const std::uint16_t port = [] {
        const std::uint16_t p = test::freeTcpPort();
        startSocketServer(p, "");
        return p;
    }();
    return port;
}

// Writes the value with rapidjson's plain Writer, which adds no whitespace, and takes the length
// from GetSize rather than stopping at a NUL.
std::string compact(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Sends the messages in order from one client, then a version call that marks the end; returns
// the answers the client received, parsed.
std::vector<rapidjson::Document> exchange(const std::vector<std::string>& messages)
{
    // The calling thread is recorded before any client is started.
    recordGuiThread();
    // The scenario handed to runWebClients is one JSON object: the server's port, a single client
    // "A", one step per message sent from A in order, a text A must see before the run stops, and
    // a timeout.
    rapidjson::Document scenario(rapidjson::kObjectType);
    auto& a = scenario.GetAllocator();
    scenario.AddMember("port", serverPort(), a);
    rapidjson::Value clients(rapidjson::kObjectType);
    clients.AddMember("A", rapidjson::Value(rapidjson::kObjectType), a);
    scenario.AddMember("clients", clients, a);
    rapidjson::Value steps(rapidjson::kArrayType);
    // The version call is appended last, and its answer's text is the "until" condition, so the
    // run stops once that answer is seen.
    std::vector<std::string> all = messages;
    all.push_back(R"({"invoke": {"object": "global", "function": "version", "args": [], "return": "QString"}})");
    for (const std::string& message : all) {
        rapidjson::Value step(rapidjson::kObjectType);
        step.AddMember("client", "A", a);
        // The allocator overload copies the message into the document, so the scenario does not
        // point into the local strings.
        step.AddMember("send", rapidjson::Value(message.c_str(), static_cast<rapidjson::SizeType>(message.size()), a), a);
        steps.PushBack(step, a);
    }
    scenario.AddMember("steps", steps, a);
    rapidjson::Value until(rapidjson::kObjectType);
    rapidjson::Value texts(rapidjson::kArrayType);
    texts.PushBack("\"function\":\"version\"", a);
    until.AddMember("A", texts, a);
    scenario.AddMember("until", until, a);
    scenario.AddMember("timeout", 60, a);

    const std::string report = test::runWebClients(compact(scenario));
    rapidjson::Document parsed;
    parsed.Parse(report.c_str());
    std::vector<rapidjson::Document> frames;
    // The report must be an object with an array of raw frame strings under "A"; otherwise the
    // test fails and an empty vector is returned, which makes each caller's size assertion fail
    // too.
    if (parsed.HasParseError() || !parsed.IsObject() || !parsed.HasMember("A") || !parsed["A"].IsArray()) {
        ADD_FAILURE() << "no report: " << report.substr(0, 2000);
        return frames;
    }
    // The answers only: pushes (log lines, property changes) come in between.
    for (const auto& frame : parsed["A"].GetArray()) {
        rapidjson::Document document;
        // Each frame is itself JSON text and is parsed again; a frame that is not an object is
        // dropped.
        document.Parse(frame.GetString(), frame.GetStringLength());
        if (document.IsObject() &&
            (document.HasMember("error") || document.HasMember("property") || document.HasMember("invokeResult")))
            frames.push_back(std::move(document));
    }
    // The version answer must be the last frame kept, since it was the last message sent.
    if (frames.empty() || !frames.back().HasMember("invokeResult"))
        ADD_FAILURE() << "the exchange did not end with the version call";
    return frames;
}

// A frame that is not an error gives a marked text with its compact JSON, so a failed comparison
// shows what came instead of the refusal.
std::string errorText(const rapidjson::Document& frame)
{
    if (!frame.IsObject() || !frame.HasMember("error"))
        return "(not an error: " + compact(frame) + ")";
    return frame["error"]["message"].GetString();
}

// Each case names a member the bridge must refuse, so exactly one error answer per case is
// expected before the version answer.
TEST(RemoteRights, OnlyTheFacadesOwnMembersAreReached)
{
    GlobalShunt& global = GlobalShunt::instance();
    // Taken before the exchange so that a clear or remove_ that got through would show as a lost
    // row.
    const int rowsBefore = ScreenListModel::instance().count();
    const struct {
        const char* message;
        const char* refusal;
    } cases[] = {
        // One message used to end the controller.
        {R"({"signal": {"object": "global", "function": "deleteLater", "args": []}})", "signal function refused"},
        {R"({"invoke": {"object": "settings", "function": "deleteLater", "args": []}})", "invoke function refused"},
        {R"({"signal": {"object": "screenModel", "function": "deleteLater", "args": []}})", "signal function refused"},
        {R"({"signal": {"object": "global", "function": "destroyed", "args": []}})", "signal function refused"},
        {R"({"invoke": {"object": "global", "function": "setObjectName", "args": ["x"]}})", "invoke function refused"},
        {R"({"signal": {"object": "inputs", "function": "setParent", "args": []}})", "signal function refused"},
        {R"({"signal": {"object": "schedule", "function": "dumpObjectInfo", "args": []}})", "signal function refused"},
        {R"({"invoke": {"object": "global", "function": "disconnect", "args": [], "return": "bool"}})",
         "invoke function refused"},
        {R"({"signal": {"object": "screen:0", "function": "objectNameChanged", "args": ["x"]}})",
         "signal function refused"},
        {R"({"signal": {"object": "screenModel", "function": "dataChanged", "args": []}})", "signal function refused"},
        {R"({"writeProperty": {"object": "global", "property": "objectName", "value": "x"}})",
         "writeProperty property refused"},
        // An undeclared name would stay with the object as a dynamic property.
        {R"({"writeProperty": {"object": "global", "property": "noSuchProperty", "value": 1}})",
         "writeProperty property refused"},
        // The screen facades stay while their screens do.
        {R"({"signal": {"object": "screenModel", "function": "clear", "args": []}})", "signal function refused"},
        {R"({"invoke": {"object": "screenModel", "function": "remove_", "args": [0]}})", "invoke function refused"},
        {R"({"signal": {"object": "screen:0", "function": "clearSections", "args": []}})", "signal function refused"},
        // A model QML would own: one left behind per call.
        {R"({"invoke": {"object": "global", "function": "enumeratingAdapters", "args": [], "return": "QVariant"}})",
         "invoke function refused"},
    };
    std::vector<std::string> messages;
    for (const auto& c : cases)
        messages.push_back(c.message);
    const auto frames = exchange(messages);
    // 16 cases give 17 frames: one refusal each, then the version answer.
    ASSERT_EQ(frames.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(errorText(frames[i]), cases[i].refusal) << cases[i].message;

    // A deleteLater that had got through would free the process-wide object here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // An empty objectName shows that neither the setObjectName invoke nor the objectName write
    // took effect.
    EXPECT_EQ(global.objectName(), QString());
    // No dynamic property means the write to noSuchProperty was not kept.
    EXPECT_TRUE(global.dynamicPropertyNames().isEmpty());
    // An unchanged row count shows that neither clear nor remove_ reached the screen model.
    EXPECT_EQ(ScreenListModel::instance().count(), rowsBefore);
}

// Object names carry positions: "screen:N" and "section:S:N". Each read returns the name, or null
// when the name means no object.
TEST(RemoteRights, ANumberInANameIsReadAsStoiReadsItAndABadPartFindsNothing)
{
    test::ScreenListGuard guard;
    auto screen = std::make_shared<Screen>();
    screen->name = "Lobby";
    auto section = std::make_shared<ScreenSection>(screen);
    section->name = "Left";
    screen->sections.push_back(section);
    ScreenList.push_back(screen);
    SectionList.push_back(section);
    // Made on the heap because the model takes it as a row; the section facade stays on the stack
    // and is unlinked at the end.
    auto* screenFacade = new ScreenQml;
    screenFacade->screen = screen;
    SectionQml sectionFacade;
    sectionFacade.section = section;
    {
        // The facade links are set here, and cleared at the end, under facadeMutex.
        std::lock_guard<std::recursive_mutex> lock(facadeMutex());
        screen->screenQml = screenFacade;
        section->sectionQml = &sectionFacade;
    }
    // The screen list model owns its rows.
    ScreenListModel::instance().appendRow(screenFacade);

    // The digits at the head of a part are read and anything after them is ignored. So "0x10", "0
    // ", "00" and "0z" all mean 0, while an empty part ("section:0:"), a second section that does
    // not exist ("section:0:1") and an adapter that was never added all read null.
    const struct {
        const char* object;
        const char* value; // the compact JSON of the value read
    } cases[] = {
        {"screen:0", R"("Lobby")"},     {"screen:0x10", R"("Lobby")"}, {"screen:0 ", R"("Lobby")"},
        {"screen:00", R"("Lobby")"},    {"section:0", R"("Left")"},    {"section:0:0", R"("Left")"},
        {"section:0:0x", R"("Left")"},  {"section:0z", R"("Left")"},   {"section:0:", "null"},
        {"section:0:1", "null"},        {"adapter:0:0", "null"},
    };
    std::vector<std::string> messages;
    for (const auto& c : cases)
        messages.push_back(std::string(R"({"readProperty": {"object": ")") + c.object + R"(", "property": "name"}})");
    // Out of remote reach; afterwards the screen is still named by its position.
    messages.push_back(R"({"signal": {"object": "screenModel", "function": "clear", "args": []}})");
    messages.push_back(R"({"readProperty": {"object": "screen:0", "property": "name"}})");
    // A refusal is answered at once, the reads when the GUI thread has made them.
    std::vector<std::string> values, refusals;
    // Read answers are kept in order and refusals apart; the version answer falls into neither
    // list. Refusals can come before reads, so only values are compared by position.
    for (const auto& frame : exchange(messages)) {
        if (frame.HasMember("property"))
            values.push_back(compact(frame["property"]["value"]));
        else if (frame.HasMember("error"))
            refusals.push_back(errorText(frame));
    }
    // Eleven cases plus the read after the refused clear give 12 values.
    ASSERT_EQ(values.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(values[i], cases[i].value) << cases[i].object;
    EXPECT_EQ(values.back(), R"("Lobby")");
    EXPECT_EQ(refusals, std::vector<std::string>{"signal function refused"});

    // Clearing the model removes the row that holds the screen facade. The section's link is then
    // cleared under the lock before sectionFacade goes out of scope.
    ScreenListModel::instance().clear();
    std::lock_guard<std::recursive_mutex> lock(facadeMutex());
    section->sectionQml = nullptr;
}

// Both oversized texts must come back byte for byte, while a small object is formatted with four
// spaces per level.
TEST(RemoteRights, PrettyPrintRefusesWhatItCannotBoundAndReturnsTheTextUnchanged)
{
    // Deeper than any JSON the controller takes from outside.
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    // 6 kB in, over a megabyte once each line is indented a hundred levels deep.
    std::string wide = std::string(100, '[') + "1";
    // wide is 100 + 1 + 3000 × 2 + 100 = 6201 bytes. Printed, its 3001 elements each sit on a line
    // indented 100 × 4 = 400 spaces, about 1.2 MB of indentation alone.
    for (int i = 0; i < 3000; ++i)
        wide += ",1";
    wide += std::string(100, ']');
    const std::vector<std::string> texts = {deep, wide, R"({"a":1})"};
    std::vector<std::string> messages;
    // Each text is put into the message as a rapidjson string, so it is sent as one quoted
    // argument however many brackets it holds.
    for (const std::string& text : texts) {
        rapidjson::Document message(rapidjson::kObjectType);
        auto& a = message.GetAllocator();
        rapidjson::Value invoke(rapidjson::kObjectType);
        invoke.AddMember("object", "global", a);
        invoke.AddMember("function", "prettyPrint", a);
        rapidjson::Value args(rapidjson::kArrayType);
        args.PushBack(rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), a), a);
        invoke.AddMember("args", args, a);
        invoke.AddMember("return", "QString", a);
        message.AddMember("invoke", invoke, a);
        messages.push_back(compact(message));
    }
    const auto frames = exchange(messages);
    // Three prettyPrint answers plus the version answer.
    ASSERT_EQ(frames.size(), texts.size() + 1);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(frames[i].IsObject() && frames[i].HasMember("invokeResult")) << i;
        const auto& value = frames[i]["invokeResult"]["value"];
        ASSERT_TRUE(value.IsString()) << i;
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing both long strings
        // whole.
        EXPECT_TRUE(std::string(value.GetString(), value.GetStringLength()) == texts[i]) << i;
    }
    EXPECT_STREQ(frames[2]["invokeResult"]["value"].GetString(), "{\n    \"a\": 1\n}");
}

} // namespace
} // namespace tavrel
