#pragma once
// The capture-card preview window. The GUI provides the window (setPreviewWindowFactory); it is
// created, shown, hidden and destroyed only on the GUI thread, through the GUI task queue, and
// the cards' preview frames reach it the same way.

#include <cstdint>
#include <functional>
#include <memory>

namespace tavrel {

class PreviewWindow {
public:
    virtual ~PreviewWindow() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    // A close as a user's: the window may keep its state.
    virtual void close() { hide(); }
    // Top-down 32-bit pixels (blue, green, red, unused), valid during the call.
    virtual void drawFrame(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) = 0;
};

using PreviewWindowFactory = std::function<std::unique_ptr<PreviewWindow>()>;
// Who makes the preview window; without one no preview is shown. GUI thread.
void setPreviewWindowFactory(PreviewWindowFactory factory);

// GUI thread. Show creates the window on first use (nothing when the preview lock is busy);
// hide hides it and, with destroy, deletes it.
void showPreviewWindow();
void hidePreviewWindow(bool destroy);
bool previewWindowExists();
// GUI thread: closes the window (it keeps its geometry), then deletes it; the program's close.
void closePreviewWindow();

// Any thread: hands a frame to the preview window on the GUI thread. While one frame waits
// for the GUI the next ones are dropped, so a card never waits for the GUI.
void drawPreview(const std::uint8_t* pixels, std::int32_t width, std::int32_t height);
// A frame waits for the GUI (the caller can skip converting one).
bool previewFramePending();

} // namespace tavrel
