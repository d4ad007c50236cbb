#pragma once
// A lock-free singly linked list (a stack) of caller-owned entries, for free lists that any thread
// may push to and pop from. The head packs the entry address with a change counter into one 64-bit
// word, so a pop whose entry was popped and pushed again meanwhile fails its compare-and-swap
// instead of corrupting the list (the ABA problem). Entries must stay mapped for as long as the list
// is in use: a losing pop may still read an entry another thread has just taken.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavrel::platform {

// Placed at the start of each item while the item is on a list; 16-byte aligned.
struct alignas(16) ListEntry {
    std::atomic<ListEntry*> next{nullptr};
};

class InterlockedList {
public:
    InterlockedList() = default;
    InterlockedList(const InterlockedList&) = delete;
    InterlockedList& operator=(const InterlockedList&) = delete;

    // The entry must be 16-byte aligned and lie in the lower 256 TiB of the address space
    // (every user-space address on x86-64 and AArch64 Linux); anything else aborts.
    void push(ListEntry* entry);
    // The most recently pushed entry, or null when the list is empty.
    ListEntry* pop();
    // Number of entries; exact when no push or pop runs at the same time.
    std::size_t depth() const
    {
        const std::int64_t d = depth_.load(std::memory_order_relaxed);
        return d < 0 ? 0 : static_cast<std::size_t>(d);
    }

private:
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::int64_t> depth_{0}; // a pop may count down before its push counted up
};

} // namespace tavrel::platform
