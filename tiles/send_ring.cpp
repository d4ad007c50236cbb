#include "tiles/send_ring.h"

#include <sys/mman.h>

#include <new>

namespace tavrel {

SendRing::SendRing(std::uint32_t firstCount) : counter_(firstCount)
{
    // Anonymous pages are zero-filled and page-aligned. They are all made resident now: left to
    // be touched one by one, the program's memory would grow by every slot the ticks take until
    // the ring had gone round once (some 20 minutes of VSyncs), like a leak.
    void* memory =
        ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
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
