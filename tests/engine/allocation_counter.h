#pragma once
// Counts the calls of the global operator new made by this thread while a counter lives
// (test_engine replaces every form of the global operator new and delete to do so).

#include <cstddef>

namespace tavrel::test {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    std::size_t count() const;
};

} // namespace tavrel::test
