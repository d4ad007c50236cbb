#pragma once
// The helper threads of the queueing thread's parallel packet build. They are engine threads like
// the others: named "Packet Build", with the fault handler installed, so that a crash in a builder
// names its thread. Started on first use and kept for the life of the process; handing them a
// frame's work allocates nothing.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel {

class BuildWorkers {
public:
    // One frame's work: every helper calls run(context) once, and each claims its share itself.
    struct Job {
        void (*run)(void* context) = nullptr;
        void* context = nullptr;
    };

    explicit BuildWorkers(unsigned count);
    ~BuildWorkers();
    BuildWorkers(const BuildWorkers&) = delete;
    BuildWorkers& operator=(const BuildWorkers&) = delete;

    // The process's workers, one per processor.
    static BuildWorkers& shared();

    std::size_t size() const { return threads_.size(); }
    // Runs the job on `helpers` workers (at most size()) beside the calling thread, which should
    // do its own share before calling finish(). One frame at a time.
    void start(std::size_t helpers, Job job);
    // Returns once every helper of the frame has left the job.
    void finish();

private:
    void work(std::size_t index);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    std::size_t wanted_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    Job job_;
    std::vector<std::thread> threads_;
};

} // namespace tavrel
