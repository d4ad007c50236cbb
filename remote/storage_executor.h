#pragma once
// A small pool of threads for object-storage work (listings, downloads), so that none of it runs
// on the health monitor's thread. Jobs wait in one queue; each thread takes the next. An exception
// that leaves a job is logged. The destructor drops jobs that have not started, asks running
// transfers to end (cancelled()) and joins.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel {

class StorageExecutor {
public:
    explicit StorageExecutor(int threads = 2);
    ~StorageExecutor();
    StorageExecutor(const StorageExecutor&) = delete;
    StorageExecutor& operator=(const StorageExecutor&) = delete;

    // False when the executor is shutting down and the job was dropped.
    bool post(std::function<void()> job);
    // True once no job waits or runs; false when the time ran out.
    bool waitIdle(std::chrono::milliseconds limit);
    const std::atomic<bool>& cancelled() const { return stopping_; }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    int busy_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

} // namespace tavrel
