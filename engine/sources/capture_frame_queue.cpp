#include "engine/sources/capture_frame_queue.h"

namespace tavrel {

ObjPool<CaptureFrameNode>& captureFramePool()
{
    static ObjPool<CaptureFrameNode> pool;
    return pool;
}

CaptureFrameQueue::CaptureFrameQueue(ObjPool<CaptureFrameNode>& pool) : pool_(pool)
{
    CaptureFrameNode* placeholder = pool_.create();
    head_.store(placeholder, std::memory_order_relaxed);
    tail_.store(placeholder, std::memory_order_relaxed);
}

CaptureFrameQueue::~CaptureFrameQueue()
{
    CaptureFrameNode* node = head_.load(std::memory_order_acquire);
    while (node) {
        CaptureFrameNode* next = node->next.load(std::memory_order_relaxed);
        pool_.destroy(node);
        node = next;
    }
}

CaptureFrameQueue& captureFrameQueue()
{
    // The pool is built first, so it outlives the queue that gives its nodes back at exit.
    static CaptureFrameQueue queue(captureFramePool());
    return queue;
}

} // namespace tavrel
