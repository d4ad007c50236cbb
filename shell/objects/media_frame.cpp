/*
 * Shows a still picture or video frames, colour-adjusted, as one textured scene-graph node inside
 * a Qt Quick item. Video frames reach MediaFrameSurface::present on any thread, which copies each
 * into a QImage and either hands it to presentFrame on the item's thread or parks it in a one-slot
 * mailbox drained by a queued takePending. Stills are read on the global thread pool and return
 * through stillRead, where a generation counter drops results for a superseded source. Both paths
 * end in adjust(), which recolours original_ into picture_ under pictureLock_ and marks it dirty;
 * updatePaintNode takes picture_ under the same lock, uploads a texture only when dirty, and
 * places it with fit().
 */
#include "shell/objects/media_frame.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QPointer>
#include <QQuickWindow>
#include <QRunnable>
#include <QSGImageNode>
#include <QSGTexture>
#include <QThread>
#include <QThreadPool>
#include <QVideoSurfaceFormat>

#include <cmath>
#include <memory>

namespace tavrel {

namespace {

// Counts texture uploads over every item; atomic because updatePaintNode can run on the render
// thread while picturesDrawn() reads it.
std::atomic<std::uint64_t> drawnCount{0};

// The picture's node and the texture it shows; the texture goes with the node.
class FrameNode : public QSGNode {
public:
    explicit FrameNode(QSGImageNode* image) : image_(image)
    {
        // With OwnedByParent off the scene graph does not delete the child itself; the destructor
        // detaches and deletes it, so it has one owner.
        image_->setFlag(QSGNode::OwnedByParent, false);
        appendChildNode(image_);
    }
    ~FrameNode() override
    {
        removeChildNode(image_);
        delete image_;
    }
    QSGImageNode* image() const { return image_; }
    void setTexture(QSGTexture* texture)
    {
        image_->setTexture(texture);
        // The old texture is freed only after the image node points at the new one.
        texture_.reset(texture);
    }
    // Empty before the first texture; fit() then leaves the target as the whole box.
    QSize textureSize() const { return texture_ ? texture_->textureSize() : QSize(); }

private:
    QSGImageNode* image_;
    std::unique_ptr<QSGTexture> texture_;
};

// The picture of size `picture` inside `box`: stretched (0), whole with bars (1), or filling the
// box with the overflow cut off (2, as the part of the picture shown).
void fit(int aspect, const QSizeF& picture, const QRectF& box, QRectF& target, QRectF& source)
{
    // Defaults used by stretch and by empty sizes, which also avoids dividing by zero below.
    source = QRectF(QPointF(0, 0), picture);
    target = box;
    if (aspect == 0 || picture.isEmpty() || box.isEmpty())
        return;
    // A 1920 x 1080 picture in an 800 x 600 box: aspect 1 takes scale 0.4167, shown 800 x 450,
    // offset 75 down; aspect 2 takes 0.5556, so the source part is 1440 x 1080 starting at x =
    // 240.
    const qreal scale = aspect == 1 ? std::min(box.width() / picture.width(), box.height() / picture.height())
                                    : std::max(box.width() / picture.width(), box.height() / picture.height());
    const QSizeF shown = picture * scale;
    if (aspect == 1) {
        target = QRectF(box.x() + (box.width() - shown.width()) / 2, box.y() + (box.height() - shown.height()) / 2,
                        shown.width(), shown.height());
    } else {
        const QSizeF part(box.width() / scale, box.height() / scale);
        source = QRectF((picture.width() - part.width()) / 2, (picture.height() - part.height()) / 2, part.width(),
                        part.height());
    }
}

} // namespace

// ---- the video surface ----

MediaFrameSurface::MediaFrameSurface(MediaFrame* frame) : QAbstractVideoSurface(frame), frame_(frame) {}

// Frames with a handle type are refused, so negotiation only offers frames in mapped memory.
QList<QVideoFrame::PixelFormat> MediaFrameSurface::supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const
{
    // Memory frames in one layout: the pipeline converts, and the frame is drawn as a texture on
    // every backend.
    if (type != QAbstractVideoBuffer::NoHandle)
        return {};
    // Both layouts are 32-bit words, so the view below reads either as RGB32 and ignores the alpha
    // byte.
    return {QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32};
}

bool MediaFrameSurface::present(const QVideoFrame& frame)
{
    // Invalid or unmappable frames are dropped, yet present() still returns true.
    if (!frame.isValid())
        return true;
    QVideoFrame mapped(frame);
    if (!mapped.map(QAbstractVideoBuffer::ReadOnly))
        return true; // dropped: the next one may map
    // The view borrows the mapped bits, so the copy must be made before unmap().
    const QImage view(mapped.bits(), mapped.width(), mapped.height(), mapped.bytesPerLine(), QImage::Format_RGB32);
    QImage copy = view.copy();
    mapped.unmap();
    if (QThread::currentThread() == frame_->thread()) {
        frame_->presentFrame(copy);
        return true;
    }
    bool queued = false;
    {
        // pending_ is overwritten, so only the newest frame waits; takeQueued_ keeps one queued
        // call, so three frames arriving before the item's thread runs give a single takePending
        // that shows the third.
        QMutexLocker guard(&pendingLock_);
        pending_ = std::move(copy);
        queued = takeQueued_;
        takeQueued_ = true;
    }
    if (!queued) {
        // The surface is a child of the item: both go together.
        QPointer<MediaFrameSurface> self(this);
        QMetaObject::invokeMethod(
            frame_, [self] {
                if (self)
                    self->takePending();
            },
            Qt::QueuedConnection);
    }
    return true;
}

void MediaFrameSurface::takePending()
{
    QImage frame;
    {
        QMutexLocker guard(&pendingLock_);
        // takeQueued_ is cleared before presenting, so a frame arriving during presentFrame queues
        // a fresh call instead of waiting unseen.
        frame = std::move(pending_);
        pending_ = QImage();
        takeQueued_ = false;
    }
    if (!frame.isNull())
        frame_->presentFrame(frame);
}

// ---- the item ----

MediaFrame::MediaFrame(QQuickItem* parent) : QQuickItem(parent), surface_(new MediaFrameSurface(this))
{
    // Without this flag updatePaintNode is never called.
    setFlag(ItemHasContents, true);
}

MediaFrame::~MediaFrame()
{
    // Stops an active surface before the QObject base deletes it as a child.
    if (surface_->isActive())
        surface_->stop();
}

std::uint64_t MediaFrame::picturesDrawn()
{
    return drawnCount.load();
}

QImage MediaFrame::readStill(const QString& path, QString& error)
{
    const QFileInfo info(path);
    // Only regular files: a pipe or a device would hold the reader for ever.
    if (!info.exists()) {
        error = QStringLiteral("no such file");
        return {};
    }
    if (!info.isFile()) {
        error = QStringLiteral("not a file");
        return {};
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The size comes from the file header and can be invalid; the check after read() catches
    // pictures whose size only shows then.
    const QSize size = reader.size();
    if (!reader.canRead()) {
        error = QStringLiteral("not a picture that can be read");
        return {};
    }
    if (size.width() > kLargestSide || size.height() > kLargestSide) {
        error = QStringLiteral("picture larger than %1 x %1").arg(kLargestSide);
        return {};
    }
    // Scaled to fit within kScaledSide on both sides, keeping the aspect ratio.
    if (size.isValid() && (size.width() > kScaledSide || size.height() > kScaledSide))
        reader.setScaledSize(size.scaled(kScaledSide, kScaledSide, Qt::KeepAspectRatio));
    QImage picture = reader.read();
    if (picture.isNull()) {
        error = QStringLiteral("not a picture that can be read");
        return {};
    }
    if (picture.width() > kLargestSide || picture.height() > kLargestSide) {
        error = QStringLiteral("picture larger than %1 x %1").arg(kLargestSide);
        return {};
    }
    // RGB32 is the layout ColourAdjust works on.
    return picture.convertToFormat(QImage::Format_RGB32);
}

void MediaFrame::setSource(const QUrl& source)
{
    // Setting the same source again is ignored, unless the last load failed, which allows a retry.
    if (source == source_ && status_ != Error)
        return;
    source_ = source;
    Q_EMIT sourceChanged();
    // Each new source, and each clear(), takes a new generation; stillRead compares it.
    const quint64 generation = ++generation_;
    if (source.isEmpty()) {
        setStatus(Empty);
        return;
    }
    setStatus(Loading);
    // A non-local URL is passed as its text and read as a path.
    const QString path = source.isLocalFile() ? source.toLocalFile() : source.toString();
    QPointer<MediaFrame> self(this);
    // The task holds only copies and a QPointer; its result reaches the application's thread
    // through a queued call, and is dropped if there is no application instance.
    QThreadPool::globalInstance()->start(QRunnable::create([self, generation, path] {
        QString error;
        const QImage picture = readStill(path, error);
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [self, generation, picture, error] {
                    if (self)
                        self->stillRead(generation, picture, error);
                },
                Qt::QueuedConnection);
    }));
}

void MediaFrame::stillRead(quint64 generation, const QImage& picture, const QString& error)
{
    // Source A (generation 1) then B (generation 2): A's late result carries 1 and is dropped.
    if (generation != generation_)
        return; // another source since
    if (picture.isNull()) {
        setStatus(Error, error.isEmpty() ? QStringLiteral("unreadable") : error);
        return;
    }
    original_ = picture;
    // videoFrames_ counts frames since the last still or clear.
    videoFrames_ = 0;
    adjust();
    setStatus(Ready);
    Q_EMIT pictureChanged();
}

void MediaFrame::presentFrame(const QImage& frame)
{
    original_ = frame;
    // Status is left as it is for video frames.
    ++videoFrames_;
    adjust();
    Q_EMIT pictureChanged();
}

void MediaFrame::clear()
{
    // A still that is still being read is dropped when it arrives.
    ++generation_;
    original_ = QImage();
    videoFrames_ = 0;
    if (!source_.isEmpty()) {
        source_.clear();
        Q_EMIT sourceChanged();
    }
    setStatus(Empty);
    {
        // picture_ is emptied directly, so updatePaintNode finds a null picture and deletes the
        // node.
        QMutexLocker guard(&pictureLock_);
        picture_ = QImage();
        pictureDirty_ = true;
    }
    update();
    Q_EMIT pictureChanged();
}

void MediaFrame::setStatus(Status status, const QString& error)
{
    // Emits only when the status or the error text changes.
    if (status == status_ && error == error_)
        return;
    status_ = status;
    error_ = error;
    Q_EMIT statusChanged();
}

void MediaFrame::setAspect(int aspect)
{
    // Out-of-range values are clamped, for example 5 to 2 and -1 to 0.
    aspect = std::clamp(aspect, 0, 2);
    if (aspect == aspect_)
        return;
    aspect_ = aspect;
    Q_EMIT aspectChanged();
    update();
}

// NaN is ignored; any other value is stored as given, since ColourAdjust::set clamps it.
#define TAV_ADJUSTMENT(setter, member)                                                                                 \
    void MediaFrame::setter(qreal v)                                                                                   \
    {                                                                                                                  \
        if (std::isnan(v) || v == member)                                                                              \
            return;                                                                                                    \
        member = v;                                                                                                    \
        Q_EMIT adjustmentsChanged();                                                                                   \
        adjust();                                                                                                      \
    }
TAV_ADJUSTMENT(setHue, hue_)
TAV_ADJUSTMENT(setSaturation, saturation_)
TAV_ADJUSTMENT(setBrightness, brightness_)
TAV_ADJUSTMENT(setContrast, contrast_)
#undef TAV_ADJUSTMENT

void MediaFrame::adjust()
{
    // The whole of original_ is recoloured on every call, so once per video frame too.
    colour_.set(static_cast<float>(hue_), static_cast<float>(saturation_), static_cast<float>(brightness_),
                static_cast<float>(contrast_));
    QImage shown = colour_.applied(original_);
    {
        // The lock is needed because updatePaintNode reads picture_ from the render thread.
        QMutexLocker guard(&pictureLock_);
        picture_ = std::move(shown);
        pictureDirty_ = true;
    }
    update();
}

QSGNode* MediaFrame::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    // old is the node this method returned last time, or null on the first call.
    auto* node = static_cast<FrameNode*>(old);
    QImage shown;
    bool dirty = false;
    {
        QMutexLocker guard(&pictureLock_);
        shown = picture_;
        // A node made anew (a new window, or the first picture) needs the texture too.
        dirty = pictureDirty_ || !node;
        pictureDirty_ = false;
    }
    // No picture or no window: the node is deleted, so nothing is drawn.
    if (shown.isNull() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new FrameNode(window()->createImageNode());
        node->image()->setFiltering(QSGTexture::Linear);
    }
    if (dirty) {
        // setTexture frees the previous texture.
        node->setTexture(window()->createTextureFromImage(shown));
        drawnCount.fetch_add(1);
    }
    QRectF target, source;
    // fit() runs on every call, so geometry and aspect changes apply without a new upload.
    fit(aspect_, QSizeF(node->textureSize()), boundingRect(), target, source);
    node->image()->setRect(target);
    node->image()->setSourceRect(source);
    return node;
}

void MediaFrame::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChanged(newGeometry, oldGeometry);
    // A resize needs no new texture, only new rectangles from updatePaintNode.
    update();
}

} // namespace tavrel
