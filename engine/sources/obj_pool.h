#pragma once
// A pool of fixed-size objects carved from 4096-byte blocks and kept on two lock-free lists: the
// blocks (freed when the pool goes) and the free slots. Taking and returning a slot never locks; a
// block is allocated only when no slot is free. Slots are never returned to the system before the
// pool is destroyed, so every object must be given back (or abandoned) by then.

#include "platform/interlocked_list.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

namespace tavrel {

template <class T>
class ObjPool {
public:
    static constexpr std::size_t blockSize = 4096;
    static constexpr std::size_t slotSize =
        (std::max(sizeof(T), sizeof(platform::ListEntry)) + 15) / 16 * 16;
    // The block's own list entry comes first; the rest is cut into slots.
    static constexpr std::size_t slotsPerBlock = (blockSize - sizeof(platform::ListEntry)) / slotSize;
    static_assert(alignof(T) <= 16, "pool slots are 16-byte aligned");
    static_assert(slotsPerBlock > 0, "object too large for a pool block");

    ObjPool() = default;
    ObjPool(const ObjPool&) = delete;
    ObjPool& operator=(const ObjPool&) = delete;

    ~ObjPool()
    {
        while (platform::ListEntry* block = blocks_.pop())
            std::free(block);
    }

    // Throws std::bad_alloc when a new block is needed and none can be had.
    template <class... Args>
    T* create(Args&&... args)
    {
        void* slot = takeSlot();
        try {
            return new (slot) T(std::forward<Args>(args)...);
        } catch (...) {
            freeSlots_.push(new (slot) platform::ListEntry);
            throw;
        }
    }

    void destroy(T* object)
    {
        if (!object)
            return;
        object->~T();
        freeSlots_.push(new (static_cast<void*>(object)) platform::ListEntry);
    }

    std::size_t blockCount() const { return blocks_.depth(); }
    std::size_t freeCount() const { return freeSlots_.depth(); }

private:
    void* takeSlot()
    {
        if (platform::ListEntry* slot = freeSlots_.pop())
            return slot;
        void* memory = std::aligned_alloc(16, blockSize);
        if (!memory)
            throw std::bad_alloc();
        blocks_.push(new (memory) platform::ListEntry);
        unsigned char* first = static_cast<unsigned char*>(memory) + sizeof(platform::ListEntry);
        for (std::size_t i = 1; i < slotsPerBlock; ++i)
            freeSlots_.push(new (first + i * slotSize) platform::ListEntry);
        return first;
    }

    platform::InterlockedList blocks_;
    platform::InterlockedList freeSlots_;
};

} // namespace tavrel
