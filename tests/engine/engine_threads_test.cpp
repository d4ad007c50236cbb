#include "engine/engine_threads.h"
#include "tests/support/real_fault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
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
