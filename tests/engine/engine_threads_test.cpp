#include "engine/realtime/engine.h"
#include "engine/realtime/engine_threads.h"
#include "engine/realtime/packet_builders.h"
#include "engine/realtime/proof_feed.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tests/support/real_fault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include <sys/prctl.h>

using namespace tavrel;

// Every engine thread starts with nameThread, so a crash in it names the thread.
TEST(EngineThreadsDeathTest, ACrashAfterNameThreadNamesTheThread)
{
    EXPECT_EXIT(
        {
            prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); // no core file for the expected crash
            std::thread thread([] {
                nameThread("Queue", platform::ThreadPriority::Normal, 0);
                test::writeThroughNull();
            });
            thread.join();
        },
        testing::KilledBySignal(SIGSEGV), testing::HasSubstr("Fault in Queue thread: ACCESS_VIOLATION"));
}

namespace {

// Hashes on the workers crash; the queueing thread's own share waits until a worker has taken one,
// so that the crash happens on a worker whatever the scheduling.
class CrashingFeed : public ProofFeed {
public:
    explicit CrashingFeed(std::thread::id caller) : caller_(caller) {}
    bool enabled() const override { return true; }
    bool uploading() const override { return false; }
    void clearRecords() override {}
    void hashSection(ScreenSection&) override
    {
        if (std::this_thread::get_id() == caller_) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        test::writeThroughNull();
    }
    std::string recordFrame(Screen&, double, double) override { return {}; }
    void publishLiveHash(const std::string&, const std::string&, const std::string&) override {}
    void startSnapshot(Engine&) override {}
    void startProofImage(Engine&) override {}

private:
    std::thread::id caller_;
};

} // namespace

// The packet build's helper threads are the engine's too: a crash there names its thread.
TEST(EngineThreadsDeathTest, ACrashInAPacketBuildWorkerNamesTheThread)
{
    if (std::thread::hardware_concurrency() <= 1)
        GTEST_SKIP() << "one processor: the build runs on the queueing thread alone";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
            auto screen = std::make_shared<Screen>();
            std::vector<std::shared_ptr<ScreenSection>> sections;
            for (int i = 0; i < 16; ++i)
                sections.push_back(std::make_shared<ScreenSection>(screen));
            Engine engine;
            CrashingFeed feed(std::this_thread::get_id());
            buildSectionsParallel(sections, engine, &feed);
            std::exit(0);
        },
        testing::KilledBySignal(SIGSEGV), testing::HasSubstr("Fault in Packet Build thread: ACCESS_VIOLATION"));
}
