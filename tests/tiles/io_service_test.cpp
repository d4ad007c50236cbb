/*
 * Tests IoService, which owns a boost::asio io_context and its worker threads. start(n) creates
 * the service and runs n threads, while create() followed by startThreads(n) leaves posted work
 * queued until threads exist. stop() joins the threads and drops outstanding work, and later stops
 * and starts do nothing. Called on one of its own threads, stop() throws a system_error with
 * resource_deadlock_would_occur instead of joining itself. Waits use futures with 30 s limits, so
 * a failing test reports instead of hanging.
 */
#include "tiles/io_service.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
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

TEST(IoService, RunsWorkOnItsThreads)
{
    auto io = IoService::start(2);
    EXPECT_FALSE(io->isIoThread());

    // Two handlers that wait for each other can only both finish when two threads run them.
    std::promise<void> firstIn, secondIn;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    auto arrive = [&](std::promise<void>& mine) {
        std::lock_guard<std::mutex> guard(mutex);
        threads.insert(std::this_thread::get_id());
        mine.set_value();
    };
    std::promise<bool> done1, done2;
    boost::asio::post(io->context(), [&] {
        arrive(firstIn);
        secondIn.get_future().wait();
        done1.set_value(io->isIoThread());
    });
    boost::asio::post(io->context(), [&] {
        arrive(secondIn);
        firstIn.get_future().wait();
        done2.set_value(io->isIoThread());
    });
    auto f1 = done1.get_future(), f2 = done2.get_future();
    ASSERT_EQ(f1.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(f2.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(f1.get());
    EXPECT_TRUE(f2.get());
    EXPECT_EQ(threads.size(), 2u);
    // The handlers ran on two distinct threads, and neither of them was the test's own thread.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(IoService, WorkWaitsUntilThreadsAreStarted)
{
    auto io = IoService::create();
    std::promise<void> ran;
    boost::asio::post(io->context(), [&] { ran.set_value(); });
    auto future = ran.get_future();
    // With no thread started, the handler stays queued for the whole 50 ms.
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
    io->startThreads(1);
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
}

TEST(IoService, StopJoinsAndEndsOutstandingWork)
{
    auto io = IoService::start(2);
    io->stop();
    EXPECT_TRUE(io->stopped());
    // Work posted after the stop never runs; a second stop and a late start do nothing.
    bool ran = false;
    boost::asio::post(io->context(), [&] { ran = true; });
    io->stop();
    io->startThreads(1);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran);
}

TEST(IoService, StopFromItsOwnThreadIsRefused)
{
    auto io = IoService::start(2);
    std::promise<std::error_code> refused;
    boost::asio::post(io->context(), [&] {
        try {
            io->stop();
            refused.set_value({});
        } catch (const std::system_error& e) {
            refused.set_value(e.code());
        }
    });
    auto future = refused.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << "stop deadlocked on an I/O thread";
    EXPECT_EQ(future.get(), std::make_error_code(std::errc::resource_deadlock_would_occur));
    // Nothing was stopped: the threads still run work.
    EXPECT_FALSE(io->stopped());
    std::promise<void> stillRunning;
    boost::asio::post(io->context(), [&] { stillRunning.set_value(); });
    EXPECT_EQ(stillRunning.get_future().wait_for(30s), std::future_status::ready);
}

TEST(IoService, AThrowingHandlerDoesNotEndItsThread)
{
    auto io = IoService::start(2);
    // One throwing handler for each of the two threads. If a throw ended its thread, none would be
    // left to run the later handler.
    for (int i = 0; i < 2; ++i)
        boost::asio::post(io->context(), [] { throw std::runtime_error("handler failure"); });
    std::promise<void> later;
    boost::asio::post(io->context(), [&] { later.set_value(); });
    EXPECT_EQ(later.get_future().wait_for(30s), std::future_status::ready);
}

TEST(IoService, TheLastHolderMayLetGoOnOneOfItsThreads)
{
    auto io = IoService::start(2);
    std::weak_ptr<IoService> watch = io;
    std::promise<void> testLetGo, released;
    // The completion holds the only reference left when it lets go.
    boost::asio::post(io->context(), [held = io, letGo = testLetGo.get_future().share(), &released]() mutable {
        letGo.wait();
        held.reset();
        released.set_value();
    });
    io.reset();
    testLetGo.set_value();
    ASSERT_EQ(released.get_future().wait_for(30s), std::future_status::ready);
    // An expired weak_ptr shows the service was destroyed there and released was still signalled.
    EXPECT_TRUE(watch.expired());
}
