#pragma once
// The capture-card preview: a small OpenGL window showing the last frame a card delivered. Its
// size is held to 80..800 x 60..600, it is brought back onto the primary screen when it would
// open off every screen, and its geometry is kept under "controller/capture_window" whenever it
// receives a close event. GUI thread only.

#include "engine/sources/capture_preview.h"

#include <QOpenGLWidget>

#include <cstdint>
#include <memory>

class QCloseEvent;

namespace tavrel {

class PreviewFramePainter;

class PreviewWidget : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit PreviewWidget(Qt::WindowFlags flags = {});
    ~PreviewWidget() override;

    // Once, right after the first show: makes the frame painter in the widget's GL context;
    // without a context logs "GL preview failed!" and the window stays empty.
    void initPreview();
    // Top-down 32-bit pixels (blue, green, red, unused), copied; the window repaints.
    void setFrame(const std::uint8_t* pixels, std::int32_t width, std::int32_t height);
    bool hasPainter() const { return previewHelper != nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void initializeGL() override;
    void paintGL() override;

private:
    std::unique_ptr<PreviewFramePainter> previewHelper;
};

// The preview window the capture cards' preview shows (see setPreviewWindowFactory): a
// PreviewWidget titled "BlackMagic" with a title bar and no system buttons.
std::unique_ptr<PreviewWindow> makePreviewWidgetWindow();

// The PreviewWidget of the window made by makePreviewWidgetWindow, or null.
PreviewWidget* previewWidget();

} // namespace tavrel
