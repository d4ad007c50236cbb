#include "remote/health_monitor.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

using namespace tavrel;
using namespace std::chrono_literals;

TEST(HealthMonitor, RunsWorkOnTwoThreads)
{
    HealthMonitor monitor;
    EXPECT_TRUE(monitor.running());
    EXPECT_FALSE(monitor.isIoThread());

    // Two handlers that wait for each other can only both finish when two threads run them.
    std::promise<void> firstIn, secondIn;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    auto arrive = [&](std::promise<void>& mine) {
        std::lock_guard<std::mutex> guard(mutex);
        threads.insert(std::this_thread::get_id());
        mine.set_value();
    };
    std::promise<void> done1, done2;
    boost::asio::post(monitor.ioContext(), [&] {
        arrive(firstIn);
        secondIn.get_future().wait();
        done1.set_value();
    });
    boost::asio::post(monitor.ioContext(), [&] {
        arrive(secondIn);
        firstIn.get_future().wait();
        done2.set_value();
    });
    ASSERT_EQ(done1.get_future().wait_for(30s), std::future_status::ready);
    ASSERT_EQ(done2.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(HealthMonitor, StopThreadsJoinsAndEndsOutstandingWork)
{
    HealthMonitor monitor;
    std::promise<bool> onIoThread;
    boost::asio::post(monitor.ioContext(), [&] { onIoThread.set_value(monitor.isIoThread()); });
    EXPECT_TRUE(onIoThread.get_future().get());

    monitor.stopThreads();
    EXPECT_FALSE(monitor.running());
    EXPECT_TRUE(monitor.ioContext().stopped());
    // Work posted after the stop never runs; a second stop does nothing.
    bool ran = false;
    boost::asio::post(monitor.ioContext(), [&] { ran = true; });
    monitor.stopThreads();
    EXPECT_FALSE(ran);
}

TEST(HealthMonitor, StopFromAnIoThreadIsRefused)
{
    HealthMonitor monitor;
    std::promise<std::error_code> refused;
    boost::asio::post(monitor.ioContext(), [&] {
        try {
            monitor.stopThreads();
            refused.set_value({});
        } catch (const std::system_error& e) {
            refused.set_value(e.code());
        }
    });
    auto future = refused.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << "stopThreads deadlocked on an I/O thread";
    EXPECT_EQ(future.get(), std::make_error_code(std::errc::resource_deadlock_would_occur));
    // Nothing was stopped: the threads still run work.
    EXPECT_TRUE(monitor.running());
    std::promise<void> stillRunning;
    boost::asio::post(monitor.ioContext(), [&] { stillRunning.set_value(); });
    EXPECT_EQ(stillRunning.get_future().wait_for(30s), std::future_status::ready);
    monitor.stopThreads();
}

TEST(HealthMonitor, AThrowingHandlerDoesNotEndItsThread)
{
    HealthMonitor monitor;
    for (int i = 0; i < HealthMonitor::ioThreadCount; ++i)
        boost::asio::post(monitor.ioContext(), [] { throw std::runtime_error("handler failure"); });
    std::promise<void> later;
    boost::asio::post(monitor.ioContext(), [&] { later.set_value(); });
    EXPECT_EQ(later.get_future().wait_for(30s), std::future_status::ready);
}
