/*
 * Checks the exact JSON text that the cloud payload builders produce, by building each message
 * into a fresh rapidjson document and comparing the serialised string. Before each test, a fixture
 * sets the controller's client id and organisation, so every envelope carries "ctl-7" and an
 * organisation whose quotes must come out escaped. The tests cover the envelope, errors, proof
 * image names, hash and record messages, screen state, pod file lists and the heartbeat. The
 * heartbeat test swaps the global screen list under its lock and restores it afterwards, and the
 * last test reads cloud settings from several threads after each change.
 */
#include "remote/cloud_payloads.h"

#include "engine/realtime/events.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/settings_model.h"
#include "proof/frame_proof_record.h"
#include "remote/hub_json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

using namespace tavrel;

namespace {

// Each builder gets the allocator of a throwaway document, and the document outlives the
// jsonToString call, so the returned value's memory stays valid while it is written out.
std::string write(const std::function<rapidjson::Value(JsonAllocator&)>& build)
{
    rapidjson::Document doc;
    return jsonToString(build(doc.GetAllocator()));
}

// Sixty-four hex digits, the length that the generated image name cases accept.
const std::string hex64(64, 'a');

class CloudPayloads : public ::testing::Test {
protected:
    // The settings are written under fileMutex, the same lock the concurrent test takes for its
    // writes; the embedded quotes check that string values are escaped.
    void SetUp() override
    {
        std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
        controllerSettings().global.clientId = "ctl-7";
        controllerSettings().global.organization = "org \"A\"";
    }
};

// With 500 by 301 pixels on a 2 by 3 grid, the expected tile size is 250 by 100, so 301 / 3
// truncates to 100; a zero column count makes the grid members drop out instead.
FrameProofRecord gridRecord(std::int32_t columns, std::int32_t rows)
{
    FrameProofRecord record;
    record.layout.columns = columns;
    record.layout.rows = rows;
    record.layout.width = 500;
    record.layout.height = 301;
    record.layout.pixelFormat = 1;
    record.layout.colourSpace = 5;
    TileProof first;
    first.computed = -1; // all bits set: the unsigned text, not "-1"
    TileProof second;
    second.computed = 42;
    // The default key and the key with x = 100 give two distinct tiles, and the expected tileHash
    // lists the default key's value first.
    record.tiles[TileKey{}] = first;
    TileKey other{};
    other.x = 100;
    record.tiles[other] = second;
    return record;
}

} // namespace

// Every envelope starts with command, controllerId and organisationId in that order; the error
// message appends only message.
TEST_F(CloudPayloads, EnvelopeAndError)
{
    EXPECT_EQ(write([](JsonAllocator& a) { return makeCloudMessage("accessRequest", a); }),
              R"({"command":"accessRequest","controllerId":"ctl-7","organisationId":"org \"A\""})");
    EXPECT_EQ(write([](JsonAllocator& a) { return makeErrorMessage("eventWriteProperty missing property", a); }),
              R"({"command":"error","controllerId":"ctl-7","organisationId":"org \"A\"",)"
              R"("message":"eventWriteProperty missing property"})");
}

// A name counts as generated only when it is "[" plus exactly 64 hex digits in either case plus
// "].png"; 63 digits, a non-hex 'g', another extension or a missing bracket all fail.
TEST_F(CloudPayloads, GeneratedProofImageNames)
{
    struct Case {
        std::string name;
        bool generated;
    } cases[] = {
        {"[" + hex64 + "].png", true},
        {"[" + std::string(32, 'F') + std::string(32, '0') + "].png", true},
        {"[" + std::string(63, 'a') + "].png", false},
        {"[" + std::string(63, 'a') + "g].png", false},
        {"[" + hex64 + "].jpg", false},
        {"x" + hex64 + "].png", false},
        {"clip.mp4", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isGeneratedProofImageName(c.name), c.generated) << c.name;
}

TEST_F(CloudPayloads, NewHashWithGridAndTileHashes)
{
    const FrameProofRecord record = gridRecord(2, 3);
    EXPECT_EQ(write([&](JsonAllocator& a) {
                  // With the fifth argument true the command is "newHash" and the grid members
                  // follow the hash; pixelFormat 1 and colourSpace 5 are written as the names
                  // "Rgb8" and "rec601".
                  return makeNewHashMessage(&record, "h1", "clip.mp4", "", true, true, a);
              }),
              R"({"command":"newHash","controllerId":"ctl-7","organisationId":"org \"A\"","payload":{"hash":"h1",)"
              R"("tilesWide":2,"tilesHigh":3,"tileWidth":250,"tileHeight":100,"pixelFormat":"Rgb8",)"
              R"("colourSpace":"rec601","filename":"clip.mp4","tileHash":["18446744073709551615","42"]}})");
}

TEST_F(CloudPayloads, HashDetailLeavesOutWhatItLacks)
{
    const FrameProofRecord flat = gridRecord(0, 3);
    // A zero grid drops the grid members but still lists the tile hashes.
    EXPECT_EQ(write([&](JsonAllocator& a) {
                  // With the fifth argument false the command becomes "hashDetail"; the generated
                  // image name does not appear as filename, while a non-empty URL does.
                  return makeNewHashMessage(&flat, "h2", "[" + hex64 + "].png", "http://u/x", false, true, a);
              }),
              R"({"command":"hashDetail","controllerId":"ctl-7","organisationId":"org \"A\"","payload":{"hash":"h2",)"
              R"("URL":"http://u/x","tileHash":["18446744073709551615","42"]}})");
    // A null record and empty names leave only the hash in the payload.
    EXPECT_EQ(write([&](JsonAllocator& a) { return makeNewHashMessage(nullptr, "h3", "", "", false, true, a); }),
              R"({"command":"hashDetail","controllerId":"ctl-7","organisationId":"org \"A\"","payload":{"hash":"h3"}})");
}

TEST_F(CloudPayloads, LiveHashAndRecordWithAGapTooLongForIntMillisecondsSaturated)
{
    // An empty screen id is written as "0".
    EXPECT_EQ(write([](JsonAllocator& a) { return makeLiveHashMessage("h", "", "10:00:00", a); }),
              R"({"command":"liveHash","controllerId":"ctl-7","organisationId":"org \"A\"",)"
              R"("payload":{"hash":"h","screenId":"0","startTime":"10:00:00"}})");
    // gapTime is the gap in seconds times 1000, truncated: 0.0009 gives 0.9 ms and so 0, and 1.5
    // gives 1500; a zero or negative gap omits the member, and 1e12 s saturates at 2147483647.
    struct Case {
        double gap;
        const char* member;
    } cases[] = {{0.0009, R"("gapTime":0,)"}, {1.5, R"("gapTime":1500,)"}, {0.0, ""}, {-2.0, ""},
                 {1e12, R"("gapTime":2147483647,)"}};
    for (const Case& c : cases)
        EXPECT_EQ(write([&](JsonAllocator& a) {
                      return makeNewRecordMessage("h", "S1", "t0", "t1", 1, 2, 3, c.gap, a);
                  }),
                  std::string(R"({"command":"newRecord","controllerId":"ctl-7","organisationId":"org \"A\"",)"
                              R"("payload":{"hash":"h","screenId":"S1",)") +
                      c.member + R"("startTime":"t0","stopTime":"t1","missingTiles":1,"hashErrors":2,"hammingDistance":3}})")
            << c.gap;
}

TEST_F(CloudPayloads, ScreenStateSleepFor)
{
    const std::string head = R"({"command":"screenState","controllerId":"ctl-7","organisationId":"org \"A\"",)";
    // A nonzero sleepFor is written even when negative, and zero is left out; the event type picks
    // the name.
    EXPECT_EQ(write([](JsonAllocator& a) { return makeScreenStateMessage(StartEvent(), -5, a); }),
              head + R"("payload":{"name":"started","sleepFor":-5}})");
    EXPECT_EQ(write([](JsonAllocator& a) { return makeScreenStateMessage(StopEvent(), 0, a); }),
              head + R"("payload":{"name":"stopped"}})");
}

TEST_F(CloudPayloads, PodFileList)
{
    const std::map<std::string, std::vector<std::string>> files{{"b.png", {"2", "1"}}, {"a.jpg", {}}};
    // Files come out in std::map key order (a.jpg before b.png), while each hash list keeps its
    // given order; there is no command envelope.
    EXPECT_EQ(write([&](JsonAllocator& a) { return makePodFileListMessage("/m", files, a); }),
              R"({"folder":"/m","files":[{"filename":"a.jpg","podHash":[]},{"filename":"b.png","podHash":["2","1"]}]})");
    // An empty folder drops the folder member, but files stays as an empty array.
    EXPECT_EQ(write([&](JsonAllocator& a) { return makePodFileListMessage("", {}, a); }), R"({"files":[]})");
}

TEST_F(CloudPayloads, HeartbeatWithOnlyTheExtraScreen)
{
    std::vector<std::shared_ptr<Screen>> saved;
    {
        // The exclusive lock guards the swap; the list holds only an extra screen, and the
        // expected empty screens array shows extra screens are not listed.
        std::unique_lock<std::shared_mutex> lock(screenListLock);
        saved = ScreenList;
        auto extra = std::make_shared<Screen>();
        extra->isExtra = true;
        ScreenList = {extra};
    }
    setPlaylistHash("d41d8cd98f00b204e9800998ecf8427e");
    struct Case {
        const char* player;
        std::int32_t quiet;
        // Timings and uptime vary between runs, so each case checks a prefix, one fixed fragment
        // and this tail; the first case has neither quiet nor playlistMD5, and the second has
        // both.
        std::string tail;
    } cases[] = {
        {"internal", 0, R"("version":"1.6.21","playerName":"internal"}})"},
        {"quorvane", 30,
         R"("version":"1.6.21","quiet":30,"playerName":"quorvane","playlistMD5":"d41d8cd98f00b204e9800998ecf8427e"}})"},
    };
    for (const Case& c : cases) {
        setPlayerNameSource([&] { return std::string(c.player); });
        const std::string text = write([&](JsonAllocator& a) { return makeHeartbeatMessage(ClientConnected(), c.quiet, a); });
        EXPECT_EQ(text.rfind(R"({"command":"heartbeat","controllerId":"ctl-7","organisationId":"org \"A\"",)"
                             R"("payload":{"name":"clientConnected","screens":[],"timings":{)",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find(R"(,"daemon":false,"restart":false,"uptime":)"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << text;
    }
    setPlayerNameSource(nullptr);
    setPlaylistHash("");
    // The lock is held to the end of the test while the saved list goes back.
    std::unique_lock<std::shared_mutex> lock(screenListLock);
    ScreenList = saved;
}

// Readers on several threads at once must each see the settings as they are, not the copy another
// reader took before a change: the storage jobs drop work for a bucket they believe is not theirs.
TEST_F(CloudPayloads, ConcurrentReadersSeeTheCurrentSettings)
{
    auto setServer = [](int server) {
        std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
        controllerSettings().global.mqServer = server;
    };
    // Each round reads once while the value is 1, so any cached copy holds 1, then sets 2 without
    // reading before the readers start.
    for (int round = 0; round < 500; ++round) {
        setServer(1);
        ASSERT_EQ(cloudSettings().mqServer, 1);
        setServer(2);
        std::atomic<int> ready{0};
        std::atomic<int> stale{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i)
            readers.emplace_back([&] {
                // All at once: the first read of a round is where a reader can meet another's copy.
                ++ready;
                // A reader leaves this spin only once all four have counted themselves in.
                while (ready.load() < 4) {
                }
                if (cloudSettings().mqServer != 2)
                    ++stale;
            });
        for (std::thread& reader : readers)
            reader.join();
        ASSERT_EQ(stale.load(), 0) << "round " << round;
    }
    // Leaves mqServer at 0 for later tests.
    setServer(0);
}
