#include "tiles/send_ring.h"

#include <sys/mman.h>

#include <new>

namespace tavrel {

SendRing::SendRing(std::uint32_t firstCount) : counter_(firstCount)
{
    // Anonymous pages are zero-filled and page-aligned, and cost nothing until first touched.
    void* memory = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    base_ = static_cast<std::uint8_t*>(memory);
}

SendRing::~SendRing() { ::munmap(base_, kBytes); }

SendRing& sendRing()
{
    static SendRing ring;
    return ring;
}

} // namespace tavrel
