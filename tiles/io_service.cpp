/*
 * Owns an asio io_context and the threads that run it, behind one shared State that every running
 * thread also holds. startThreads spawns threads that each record that State in a thread-local and
 * run the context until it stops, carrying on after a completion throws. stop and the destructor
 * both drop the work guard and stop the context; off an I/O thread they join the threads, while on
 * one the destructor detaches them instead.
 */
#include "tiles/io_service.h"

#include "foundation/message_hub.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

namespace tavrel {

// Each thread holds the state while it runs, so that the context is never destroyed under a
// thread that is still inside it.
struct IoService::State {
    // The work guard keeps run() from returning while nothing is queued; stop and the destructor
    // reset it so run() can end.
    State() : workGuard(boost::asio::make_work_guard(context)) {}

    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard;
    std::mutex threadsMutex; // leaf: guards threads and stopping
    std::vector<std::thread> threads;
    bool stopping = false;
};

namespace {

// The service state whose context the current thread runs, if any.
thread_local const void* ioThreadState = nullptr;

// Marks the thread as belonging to this State for isIoThread, then reruns the context after each
// exception; only run() returning normally ends the thread.
void runIoThread(const std::shared_ptr<void>& keep, boost::asio::io_context& context, int number)
{
    ioThreadState = keep.get();
    const std::string name = "tav-io-" + std::to_string(number);
    pthread_setname_np(pthread_self(), name.c_str());
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            log("I/O thread: " + std::string(e.what()), LogLevel::Error);
        } catch (...) {
            log("I/O thread: unknown exception", LogLevel::Error);
        }
    }
}

} // namespace

IoService::IoService() : state_(std::make_shared<State>()) {}

std::shared_ptr<IoService> IoService::create()
{
    return std::shared_ptr<IoService>(new IoService);
}

std::shared_ptr<IoService> IoService::start(int threadCount)
{
    auto service = create();
    service->startThreads(threadCount);
    return service;
}

IoService::~IoService()
{
    if (!isIoThread()) {
        stop();
        return;
    }
    std::lock_guard<std::mutex> guard(state_->threadsMutex);
    state_->stopping = true;
    // Detaching lets each thread finish by itself; the State, and with it the context, stays alive
    // through each thread's own keep.
    state_->workGuard.reset();
    state_->context.stop();
    for (auto& thread : state_->threads)
        thread.detach();
}

boost::asio::io_context& IoService::context()
{
    return state_->context;
}

void IoService::startThreads(int threadCount)
{
    std::lock_guard<std::mutex> guard(state_->threadsMutex);
    if (state_->stopping)
        return;
    for (int i = 0; i < threadCount; ++i) {
        // Numbers continue from the threads already started: start(2) then startThreads(1) names
        // them tav-io-0, tav-io-1 and tav-io-2.
        const int number = static_cast<int>(state_->threads.size());
        std::shared_ptr<void> keep = state_;
        state_->threads.emplace_back(
            [keep = std::move(keep), &context = state_->context, number] { runIoThread(keep, context, number); });
    }
}

void IoService::stop()
{
    if (isIoThread())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "I/O service stopped from its own thread");
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(state_->threadsMutex);
        state_->stopping = true;
        state_->workGuard.reset();
        state_->context.stop();
        threads.swap(state_->threads);
    }
    // Joined without the lock: a completion may still be asking for more threads.
    for (auto& thread : threads)
        thread.join();
}

bool IoService::stopped() const
{
    return state_->context.stopped();
}

bool IoService::isIoThread() const
{
    // Compares State pointers only, so a thread of another IoService, or a thread running none,
    // answers false.
    return ioThreadState == state_.get();
}

} // namespace tavrel
