/*
 * Runs posted jobs on a fixed set of threads that share one deque under mutex_; busy_ counts jobs
 * taken but not yet finished, so waitIdle can tell an empty queue from finished work.
 */
#include "remote/storage_executor.h"

#include "foundation/message_hub.h"

namespace tavrel {

StorageExecutor::StorageExecutor(int threads)
{
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { run(); });
}

StorageExecutor::~StorageExecutor()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        // Queued jobs are dropped here; running ones can see stopping_ through cancelled() and
        // finish before join returns.
        jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

bool StorageExecutor::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stopping_)
            return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

bool StorageExecutor::waitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return jobs_.empty() && busy_ == 0; });
}

void StorageExecutor::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_)
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
        // The job runs unlocked so other threads can take jobs and post meanwhile.
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            log(std::string("Exception thrown in storage job: ") + e.what(), LogLevel::Error);
        } catch (...) {
            log("Exception thrown in storage job", LogLevel::Error);
        }
        // The job's captures are destroyed before busy_ drops, so waitIdle cannot return while
        // they still live.
        job = nullptr;
        lock.lock();
        --busy_;
        if (jobs_.empty() && busy_ == 0)
            idle_.notify_all();
    }
}

} // namespace tavrel
