#pragma once
// Holds a mutex on another thread while the object lives, so the code under test finds it taken.

#include <atomic>
#include <mutex>
#include <thread>

namespace tavrel::test {

class HeldElsewhere {
public:
    explicit HeldElsewhere(std::mutex& mutex)
        : holder_([this, &mutex] {
              std::lock_guard<std::mutex> guard(mutex);
              held_ = true;
              while (!release_)
                  std::this_thread::yield();
          })
    {
        while (!held_)
            std::this_thread::yield();
    }
    ~HeldElsewhere()
    {
        release_ = true;
        holder_.join();
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
    std::thread holder_;
};

} // namespace tavrel::test
