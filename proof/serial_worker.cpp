/*
 * Runs posted jobs one at a time, in posting order, on a thread that the first post starts. post
 * queues each job under mutex_ and wakes the thread. run takes jobs from the front and runs each
 * with the lock released. The destructor sets stopping_ and joins once the queue is empty.
 */
#include "proof/serial_worker.h"

#include "foundation/message_hub.h"

#include <pthread.h>

#include <exception>

namespace tavrel {

SerialWorker::SerialWorker(std::string name) : name_(std::move(name)) {}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // stopping_ is set under the mutex, so the waiting thread cannot miss it between testing
        // its predicate and sleeping.
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void SerialWorker::post(std::function<void()> job)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // A worker that is never posted to never starts a thread, and its destructor then has nothing
    // to join.
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    jobs_.push_back(std::move(job));
    wake_.notify_one();
}

void SerialWorker::run()
{
    // The name is cut to 15 characters because thread names on Linux are limited to 16 bytes,
    // terminator included.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // The thread returns only once the queue is empty, so jobs still queued at stop run first.
        if (jobs_.empty())
            return; // stopping, and everything posted has run
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The lock is released while the job runs, so post can keep queueing and a slow job blocks
        // nobody.
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            log("Exception thrown in " + name_ + ": " + e.what(), LogLevel::Error);
        } catch (...) {
            log("Exception thrown in " + name_ + "...", LogLevel::Error);
        }
        lock.lock();
    }
}

} // namespace tavrel
