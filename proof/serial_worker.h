#pragma once
// One background thread that runs posted jobs in order, so slow work (database writes, picture
// files) never holds up the thread that asks for it. The thread starts with the first job; the
// destructor lets it finish every job already posted and joins it, so nothing is lost at exit.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavrel {

class SerialWorker {
public:
    // name: the thread's name (at most 15 characters show).
    explicit SerialWorker(std::string name);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Throws std::system_error when the thread cannot be started. A job that throws is logged.
    void post(std::function<void()> job);

private:
    void run();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tavrel
