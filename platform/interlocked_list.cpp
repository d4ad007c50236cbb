/*
 * Implements the tagged-head stack. The head keeps an entry address, shifted right by four, in its
 * low 44 bits and a counter in its top 20 bits. The counter is bumped on every successful push or
 * pop. Push and pop retry their compare-and-swap until the head they read is still current; a
 * failed attempt reloads the head.
 */
#include "platform/interlocked_list.h"

#include <cstdio>
#include <cstdlib>

namespace tavrel::platform {

namespace {

// Entries are 16-byte aligned below 2^48, so their address needs 44 bits; the other 20 bits count
// changes of the head.
constexpr unsigned addressBits = 44;
constexpr std::uint64_t addressMask = (std::uint64_t(1) << addressBits) - 1;

ListEntry* entryOf(std::uint64_t head)
{
    // Shifting back by four restores the alignment bits. A head of 0 gives null, which means the
    // list is empty.
    return reinterpret_cast<ListEntry*>(static_cast<std::uintptr_t>((head & addressMask) << 4));
}

std::uint64_t pack(ListEntry* entry, std::uint64_t previous)
{
    // The counter wraps after 2^20 changes, since its top bits fall off the 64-bit shift.
    const std::uint64_t tag = (previous >> addressBits) + 1;
    return (tag << addressBits) | (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(entry)) >> 4);
}

} // namespace

void InterlockedList::push(ListEntry* entry)
{
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(entry));
    if ((address & 15) != 0 || (address >> 48) != 0) {
        std::fprintf(stderr, "InterlockedList: entry %p is not a 16-byte aligned user address\n",
                     static_cast<void*>(entry));
        std::abort();
    }
    std::uint64_t head = head_.load(std::memory_order_relaxed);
    do {
        entry->next.store(entryOf(head), std::memory_order_relaxed);
    } while (!head_.compare_exchange_weak(head, pack(entry, head), std::memory_order_release,
                                          std::memory_order_relaxed));
    depth_.fetch_add(1, std::memory_order_relaxed);
}

ListEntry* InterlockedList::pop()
{
    std::uint64_t head = head_.load(std::memory_order_acquire);
    for (;;) {
        ListEntry* entry = entryOf(head);
        if (!entry)
            return nullptr;
        // Another thread may already have taken this entry. A stale next does no harm, because the
        // changed head makes the compare-and-swap fail.
        ListEntry* next = entry->next.load(std::memory_order_relaxed);
        if (head_.compare_exchange_weak(head, pack(next, head), std::memory_order_acquire,
                                        std::memory_order_acquire)) {
            depth_.fetch_sub(1, std::memory_order_relaxed);
            return entry;
        }
    }
}

} // namespace tavrel::platform
