#pragma once
// Sends do not copy, so a control packet's bytes must stay put until the I/O layer has sent them.
// Instead of allocating per packet, every control packet is built in the next slot of one
// process-wide ring; a slot comes round again only after all the others have been handed out.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavrel {

class SendRing {
public:
    static constexpr std::size_t kSlotCount = 81920;
    static constexpr std::size_t kSlotSize = 1600;
    static constexpr std::size_t kAlignment = 32;
    static constexpr std::size_t kBytes = kSlotCount * kSlotSize;
    static_assert(kSlotSize % kAlignment == 0, "every slot must stay 32-byte aligned");

    // Reserves the whole ring at once as lazily zeroed memory; throws std::bad_alloc when the
    // system refuses. firstCount is where the counter starts.
    explicit SendRing(std::uint32_t firstCount = 0);
    ~SendRing();
    SendRing(const SendRing&) = delete;
    SendRing& operator=(const SendRing&) = delete;

    // The next slot (kSlotSize bytes); lock-free, any thread.
    std::uint8_t* take()
    {
        return slot(indexOf(counter_.fetch_add(1, std::memory_order_relaxed)));
    }

    // The counter wraps at 2^32 on its own, being unsigned.
    static std::size_t indexOf(std::uint32_t count) { return count % kSlotCount; }
    std::uint8_t* slot(std::size_t index) const { return base_ + index * kSlotSize; }
    std::uint32_t counter() const { return counter_.load(std::memory_order_relaxed); }

private:
    std::uint8_t* base_;
    std::atomic<std::uint32_t> counter_;
};

// The process-wide ring.
SendRing& sendRing();

} // namespace tavrel
