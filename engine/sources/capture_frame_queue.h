#pragma once
// The queue of captured frames between the capture cards and the queueing thread, and the pool its
// nodes come from. Both exist from before main until exit.

#include "engine/sources/capture.h"
#include "engine/sources/obj_pool.h"

#include <atomic>
#include <cstddef>

namespace tavrel {

// A node of a linked queue: the link first, so a free-list link over a released node overlays it.
template <class T>
struct alignas(16) QueueNode {
    std::atomic<QueueNode*> next{nullptr};
    T value{};
};

using CaptureFrameNode = QueueNode<Capture::frame_t>;
static_assert(sizeof(CaptureFrameNode) == 48, "frame nodes are cut 85 to a pool block");
static_assert(ObjPool<CaptureFrameNode>::slotsPerBlock == 85, "frame nodes are cut 85 to a pool block");

ObjPool<CaptureFrameNode>& captureFramePool();

// Starts with one node from the pool as both head and tail (the queue's placeholder) and a count
// of 0; gives its nodes back to the pool when it goes.
class CaptureFrameQueue {
public:
    explicit CaptureFrameQueue(ObjPool<CaptureFrameNode>& pool);
    ~CaptureFrameQueue();
    CaptureFrameQueue(const CaptureFrameQueue&) = delete;
    CaptureFrameQueue& operator=(const CaptureFrameQueue&) = delete;

    CaptureFrameNode* head() const { return head_.load(std::memory_order_acquire); }
    CaptureFrameNode* tail() const { return tail_.load(std::memory_order_acquire); }
    std::size_t count() const { return count_.load(std::memory_order_relaxed); }

private:
    ObjPool<CaptureFrameNode>& pool_;
    std::atomic<CaptureFrameNode*> head_;
    std::atomic<CaptureFrameNode*> tail_;
    std::atomic<std::size_t> count_{0};
};

CaptureFrameQueue& captureFrameQueue();

} // namespace tavrel
