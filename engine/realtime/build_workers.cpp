/*
 * Keeps a fixed pool of helper threads that wake on a generation counter, run the shared job
 * outside the lock and then count themselves out. start stores the job and the number of helpers,
 * bumps the generation and wakes every thread. finish waits until the running count reaches zero.
 * Helpers whose index is at or above the wanted count note the generation and sleep again.
 */
#include "engine/realtime/build_workers.h"

#include "platform/fault_handler.h"
#include "platform/thread_priority.h"

#include <algorithm>

namespace tavrel {

BuildWorkers::BuildWorkers(unsigned count)
{
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        threads_.emplace_back([this, i] { work(i); });
}

BuildWorkers::~BuildWorkers()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set under the mutex so that a worker between its predicate check and its wait cannot
        // miss the stop.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

BuildWorkers& BuildWorkers::shared()
{
    // hardware_concurrency may return 0, so at least one worker is made.
    static BuildWorkers workers(std::max(1u, std::thread::hardware_concurrency()));
    return workers;
}

void BuildWorkers::start(std::size_t helpers, Job job)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        job_ = job;
        wanted_ = std::min(helpers, threads_.size());
        // running_ is set before any helper wakes, so finish cannot return before the helpers have
        // started.
        running_ = wanted_;
        ++generation_;
    }
    wake_.notify_all();
}

void BuildWorkers::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
}

void BuildWorkers::work(std::size_t index)
{
    platform::setCurrentThreadName("Packet Build");
    platform::installFaultHandler("Packet Build");
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Comparing against the last generation seen runs each start at most once per worker and
        // ignores spurious wakeups.
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_)
            return;
        seen = generation_;
        if (index >= wanted_)
            continue;
        const Job job = job_;
        // Unlocked while the job runs, so the helpers work in parallel.
        lock.unlock();
        try {
            job.run(job.context);
        } catch (...) {
            // The builders end a section's build on their own faults; nothing more to do here.
        }
        lock.lock();
        // The last helper to leave wakes finish. A helper that threw still counts as having left.
        if (--running_ == 0)
            done_.notify_all();
    }
}

} // namespace tavrel
