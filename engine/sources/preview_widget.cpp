#include "engine/sources/preview_widget.h"

#include "foundation/message_hub.h"

#include <QCloseEvent>
#include <QDataStream>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QScreen>
#include <QSettings>

#include <algorithm>

namespace tavrel {

namespace {

const char* const kGeometryKey = "controller/capture_window";
PreviewWidget* previewWindow = nullptr;

// The frame rectangle at the head of QWidget::saveGeometry's bytes; null when they are not one.
// Qt's restore pulls a window that was far off screen only to the screen's edge, so the check for
// a lost monitor looks at where it was saved.
QRect savedFrame(const QByteArray& bytes)
{
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    stream >> magic >> major >> minor >> frame;
    return magic == 0x1D9D0CB && stream.status() == QDataStream::Ok ? frame : QRect();
}

} // namespace

// Keeps the last frame and paints it over the whole widget with the widget's GL paint engine.
class PreviewFramePainter {
public:
    void paint(QOpenGLWidget& widget)
    {
        if (frame.isNull())
            return;
        QPainter painter(&widget);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(widget.rect(), frame);
    }
    QImage frame;
};

PreviewWidget::PreviewWidget(Qt::WindowFlags flags)
    : QOpenGLWidget(nullptr, flags | Qt::CustomizeWindowHint | Qt::MSWindowsOwnDC)
{
    QSettings store;
    const QByteArray saved = store.value(QString::fromLatin1(kGeometryKey)).toByteArray();
    restoreGeometry(saved);
    resize(std::clamp(width(), 80, 800), std::clamp(height(), 60, 600));
    // A monitor that is gone would leave the window out of reach.
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        const QRect available = primary->availableGeometry();
        const QRect frame = savedFrame(saved);
        const QRect placed = frame.isNull() ? geometry() : QRect(frame.topLeft(), size());
        if (!placed.adjusted(20, 20, -20, -20).intersects(available))
            move(available.width() / 2 - width() / 2, available.height() / 2 - height() / 2);
    }
    setObjectName(QStringLiteral("PreviewWindow"));
    previewWindow = this;
}

PreviewWidget::~PreviewWidget()
{
    if (previewWindow == this)
        previewWindow = nullptr;
    if (previewHelper && context()) {
        makeCurrent();
        previewHelper.reset();
        doneCurrent();
    }
}

void PreviewWidget::initPreview()
{
    QOpenGLContext* gl = context();
    if (!gl || !gl->isValid()) {
        log("GL preview failed!", LogLevel::Plain, 0);
        return;
    }
    makeCurrent();
    previewHelper = std::make_unique<PreviewFramePainter>();
    doneCurrent();
}

void PreviewWidget::setFrame(const std::uint8_t* pixels, std::int32_t width, std::int32_t height)
{
    if (!previewHelper || !pixels || width <= 0 || height <= 0)
        return;
    // Byte order blue, green, red, unused is QImage's RGB32 on a little-endian machine.
    previewHelper->frame = QImage(pixels, width, height, width * 4, QImage::Format_RGB32).copy();
    update();
}

void PreviewWidget::closeEvent(QCloseEvent* event)
{
    QSettings store;
    store.setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
    QOpenGLWidget::closeEvent(event);
}

void PreviewWidget::showEvent(QShowEvent* event)
{
    QOpenGLWidget::showEvent(event);
}

void PreviewWidget::hideEvent(QHideEvent* event)
{
    QOpenGLWidget::hideEvent(event);
}

void PreviewWidget::initializeGL() {}

void PreviewWidget::paintGL()
{
    QOpenGLFunctions* gl = context()->functions();
    gl->glClearColor(0, 0, 0, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    if (previewHelper)
        previewHelper->paint(*this);
}

namespace {

class PreviewWidgetWindow : public PreviewWindow {
public:
    PreviewWidgetWindow()
        : widget_(new PreviewWidget(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsOwnDC))
    {
        widget_->setObjectName(QStringLiteral("previewWidget"));
        widget_->setWindowTitle(QStringLiteral("BlackMagic"));
    }
    ~PreviewWidgetWindow() override { delete widget_; }

    void show() override
    {
        widget_->show();
        if (!initialised_) {
            initialised_ = true;
            widget_->initPreview();
        }
    }
    void hide() override { widget_->hide(); }
    void close() override { widget_->close(); }
    void drawFrame(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override
    {
        widget_->setFrame(pixels, width, height);
    }

private:
    PreviewWidget* widget_;
    bool initialised_ = false;
};

} // namespace

std::unique_ptr<PreviewWindow> makePreviewWidgetWindow()
{
    return std::make_unique<PreviewWidgetWindow>();
}

PreviewWidget* previewWidget()
{
    return previewWindow;
}

} // namespace tavrel
