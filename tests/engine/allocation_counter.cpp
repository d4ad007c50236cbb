/*
 * Replaces every form of the global operator new and delete with malloc- and free-based versions,
 * and counts, per thread, the allocations made while an `AllocationCounter` is alive. Constructing
 * a counter sets this thread's count to zero and turns counting on; destroying it turns counting
 * off, and `count` reads the number reached so far. Only the news are counted, never the deletes.
 * Because the flag and the count are thread_local, allocations on other threads never appear.
 * Counters do not nest: a new counter zeroes the count, and destroying any counter stops counting
 * for the thread.
 */
#include "tests/engine/allocation_counter.h"

#include <cstdlib>
#include <new>

// Every form of the global operator new and delete is replaced, so that each allocation and its
// release go through the same pair (a sanitizer reports a mix of ours and the library's).
namespace {

// Thread-local, so each thread has its own flag and count.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* allocate(std::size_t size)
{
    if (counting)
        ++allocations;
    // A zero size is asked for as one byte, so that `malloc` returning null for a zero size cannot
    // become a `bad_alloc` in `orThrow`.
    return std::malloc(size ? size : 1);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (counting)
        ++allocations;
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = ((size ? size : 1) + align - 1) / align * align;
    return std::aligned_alloc(align, rounded);
}

// Only the throwing forms pass through here; the nothrow forms hand a null result straight back.
void* orThrow(void* p)
{
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

void* operator new(std::size_t size) { return orThrow(allocate(size)); }
void* operator new[](std::size_t size) { return orThrow(allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return orThrow(allocateAligned(size, a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return orThrow(allocateAligned(size, a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, a);
}

// Every delete form uses `free`, which also releases memory taken by `aligned_alloc`; the size and
// alignment arguments are not needed for that.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace tavrel::test {

AllocationCounter::AllocationCounter()
{
    // The count is cleared before counting is switched on.
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = false;
}

std::size_t AllocationCounter::count() const
{
    // Reports this thread's allocations since the counter was constructed.
    return allocations;
}

} // namespace tavrel::test
