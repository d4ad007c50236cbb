/*
 * Keeps one process-wide preview state: the window from the GUI's factory under one mutex, and a
 * single waiting frame under another. A card thread copies a frame into the waiting buffer, sets
 * pending and queues drawPending for the GUI thread, which draws it and clears pending; frames
 * arriving meanwhile are dropped. The exists flag mirrors whether a window is held, for threads
 * that do not take the window mutex.
 */
#include "engine/sources/capture_preview.h"

#include "foundation/gui_task_queue.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace tavrel {

namespace {

struct Preview {
    std::mutex mutex; // the window and its factory; GUI thread only
    PreviewWindowFactory factory;
    std::unique_ptr<PreviewWindow> window;
    std::atomic<bool> exists{false}; // read by the card threads without the mutex

    std::mutex frameMutex; // the waiting frame
    std::vector<std::uint8_t> frame;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::atomic<bool> pending{false};
};

Preview& preview()
{
    static Preview p;
    return p;
}

void drawPending()
{
    Preview& p = preview();
    std::lock_guard<std::mutex> window(p.mutex);
    std::lock_guard<std::mutex> frame(p.frameMutex);
    if (p.window && p.width > 0 && p.height > 0)
        p.window->drawFrame(p.frame.data(), p.width, p.height);
    p.pending = false;
}

} // namespace

void setPreviewWindowFactory(PreviewWindowFactory factory)
{
    Preview& p = preview();
    std::lock_guard<std::mutex> guard(p.mutex);
    p.factory = std::move(factory);
}

void showPreviewWindow()
{
    Preview& p = preview();
    // With try_to_lock, a held window lock makes show return at once instead of waiting for it.
    std::unique_lock<std::mutex> guard(p.mutex, std::try_to_lock);
    if (!guard)
        return;
    if (!p.window && p.factory)
        p.window = p.factory();
    if (p.window) {
        p.window->show();
        p.exists = true;
    }
}

void hidePreviewWindow(bool destroy)
{
    Preview& p = preview();
    std::lock_guard<std::mutex> guard(p.mutex);
    if (!p.window)
        return;
    p.window->hide();
    if (destroy) {
        p.exists = false;
        p.window.reset();
    }
}

void closePreviewWindow()
{
    Preview& p = preview();
    std::lock_guard<std::mutex> guard(p.mutex);
    if (!p.window)
        return;
    p.window->close();
    p.exists = false;
    p.window.reset();
}

bool previewWindowExists()
{
    return preview().exists.load();
}

bool previewFramePending()
{
    return preview().pending.load();
}

void drawPreview(const std::uint8_t* pixels, std::int32_t width, std::int32_t height)
{
    Preview& p = preview();
    // Pending is tested before the copy, so a frame already waiting for the GUI is not overwritten
    // by a newer one.
    if (!pixels || width <= 0 || height <= 0 || p.pending.load())
        return;
    {
        std::lock_guard<std::mutex> guard(p.frameMutex);
        // Four bytes per pixel: a 1920 by 1080 frame needs 8294400 bytes.
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        if (p.frame.size() < bytes)
            p.frame.resize(bytes); // grows only when the card's format grows
        std::memcpy(p.frame.data(), pixels, bytes);
        p.width = width;
        p.height = height;
        p.pending = true;
    }
    // When the task cannot be queued, pending is cleared, or every later frame would be dropped.
    if (!queueGuiTask(drawPending))
        p.pending = false;
}

} // namespace tavrel
