/*
 * Keeps a process-wide count of detached worker threads so that exit code can wait for them.
 * startDetachedWorker counts a worker in under the mutex before its thread exists, and each thread
 * counts itself out once its work ends, whether the work returned or threw; the last one out wakes
 * every waiter on the condition variable. finishDetachedWorkers also shuts out later starts, while
 * settleDetachedWorkers only waits. When a wait runs out, abandonWorkers reports how many are left
 * and ends the process through endProcessNow, skipping static destruction.
 */
#include "model/detached_workers.h"

#include "foundation/message_hub.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace tavrel {

namespace {

struct Workers {
    std::mutex mutex;
    std::condition_variable idle;
    // Raised before a thread is created and lowered by countOut; idle is notified each time it
    // reaches zero.
    std::size_t running = 0;
    // Set by finishDetachedWorkers and never cleared, so every later start drops its work without
    // error.
    bool closed = false;
};

// Never destroyed: a worker that outlives main may still end and count itself out.
Workers& workers()
{
    static Workers* state = new Workers;
    return *state;
}

void countOut()
{
    Workers& w = workers();
    std::lock_guard<std::mutex> guard(w.mutex);
    if (--w.running == 0)
        w.idle.notify_all();
}

} // namespace

void startDetachedWorker(std::function<void()> work)
{
    Workers& w = workers();
    {
        std::lock_guard<std::mutex> guard(w.mutex);
        if (w.closed)
            return;
        // Counted before the thread exists, so a wait that begins right after this call already
        // sees the worker.
        ++w.running;
    }
    try {
        std::thread([work = std::move(work)] {
            try {
                work();
            } catch (const std::exception& e) {
                log(e.what(), LogLevel::Warning);
            } catch (...) {
                log("Unknown exception in a worker", LogLevel::Warning);
            }
            // Reached after either catch, so a throwing work item still lowers the count.
            countOut();
        }).detach();
    } catch (...) {
        // The thread could not be made, so the count raised above is taken back before the
        // exception goes on; otherwise every later wait would run out on a worker that never ran.
        countOut();
        throw;
    }
}

std::size_t runningDetachedWorkers()
{
    Workers& w = workers();
    std::lock_guard<std::mutex> guard(w.mutex);
    return w.running;
}

bool finishDetachedWorkers(std::chrono::milliseconds limit)
{
    Workers& w = workers();
    std::unique_lock<std::mutex> guard(w.mutex);
    w.closed = true;
    // The predicate is rechecked on every wakeup; the result is true only when running reached
    // zero within the limit.
    return w.idle.wait_for(guard, limit, [&] { return w.running == 0; });
}

void endProcessNow(int status)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

namespace {

[[noreturn]] void abandonWorkers(int status)
{
    std::cerr << "Tavrel: " << runningDetachedWorkers() << " transfer(s) still running at exit; abandoned" << std::endl;
    endProcessNow(status);
}

} // namespace

void settleDetachedWorkers(int status, std::chrono::milliseconds limit)
{
    Workers& w = workers();
    std::unique_lock<std::mutex> guard(w.mutex);
    if (w.idle.wait_for(guard, limit, [&] { return w.running == 0; }))
        return;
    // Released first because abandonWorkers calls runningDetachedWorkers, which locks this same
    // non-recursive mutex.
    guard.unlock();
    abandonWorkers(status);
}

void endWithDetachedWorkers(int status, std::chrono::milliseconds limit)
{
    if (finishDetachedWorkers(limit))
        return;
    abandonWorkers(status);
}

} // namespace tavrel
