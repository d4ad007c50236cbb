#pragma once
// One picture of the media player: a still loaded from a file or the newest frame of a video,
// drawn fitted to the item (0 fill, 1 keep the proportions, 2 fill and crop) with the colour
// adjustments applied. Video reaches it through `videoSurface` (a MediaPlayer's videoOutput).
// Stills are read on a worker thread; a file that cannot be read ends in status Error with the
// reason, never with a stall. Drawn as a texture, so the software scene graph shows it as well
// as OpenGL does. GUI thread, apart from the frame counter.

#include "shell/objects/media_colour.h"

#include <QAbstractVideoSurface>
#include <QImage>
#include <QMutex>
#include <QQuickItem>
#include <QUrl>

#include <atomic>
#include <cstdint>

namespace tavrel {

class MediaFrame;

// Takes 32-bit RGB frames from the media player's pipeline and hands them to its MediaFrame.
class MediaFrameSurface : public QAbstractVideoSurface {
    Q_OBJECT
public:
    explicit MediaFrameSurface(MediaFrame* frame);
    QList<QVideoFrame::PixelFormat>
    supportedPixelFormats(QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override;
    bool present(const QVideoFrame& frame) override;

private:
    MediaFrame* frame_;
    // The newest frame the item has not taken yet. Frames that come while the GUI thread is busy
    // replace it rather than queue up: each is a whole picture, and a queue of them grew without
    // bound during a stall (and left the allocator holding that many frames' worth for good).
    QMutex pendingLock_;
    QImage pending_;
    bool takeQueued_ = false;
    void takePending();
};

class MediaFrame : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY statusChanged)
    Q_PROPERTY(QAbstractVideoSurface* videoSurface READ videoSurface CONSTANT)
    Q_PROPERTY(int aspect READ aspect WRITE setAspect NOTIFY aspectChanged)
    Q_PROPERTY(qreal hue READ hue WRITE setHue NOTIFY adjustmentsChanged)
    Q_PROPERTY(qreal saturation READ saturation WRITE setSaturation NOTIFY adjustmentsChanged)
    Q_PROPERTY(qreal brightness READ brightness WRITE setBrightness NOTIFY adjustmentsChanged)
    Q_PROPERTY(qreal contrast READ contrast WRITE setContrast NOTIFY adjustmentsChanged)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY pictureChanged)
    Q_PROPERTY(int videoFrames READ videoFrames NOTIFY pictureChanged)

public:
    enum Status { Empty, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit MediaFrame(QQuickItem* parent = nullptr);
    ~MediaFrame() override;

    QUrl source() const { return source_; }
    // A local file URL (or path); empty shows nothing until a video frame comes.
    void setSource(const QUrl& source);
    int status() const { return status_; }
    QString errorString() const { return error_; }
    QAbstractVideoSurface* videoSurface() const { return surface_; }
    int aspect() const { return aspect_; }
    void setAspect(int aspect);
    qreal hue() const { return hue_; }
    void setHue(qreal v);
    qreal saturation() const { return saturation_; }
    void setSaturation(qreal v);
    qreal brightness() const { return brightness_; }
    void setBrightness(qreal v);
    qreal contrast() const { return contrast_; }
    void setContrast(qreal v);
    bool hasPicture() const { return !original_.isNull(); }
    // Video frames taken since the last clear (or the last still).
    int videoFrames() const { return videoFrames_; }

    // Drops the picture (and a still being read).
    Q_INVOKABLE void clear();

    // Pictures that reached the screen, since start, over every frame item of the process.
    static std::uint64_t picturesDrawn();

    // The largest still it reads (wider or taller ones are refused) and the side it scales a
    // large one down to.
    static constexpr int kLargestSide = 16384;
    static constexpr int kScaledSide = 4096;
    // Reads a still: a regular file, a known picture format, within the limits. A null image
    // with `error` set when it cannot.
    static QImage readStill(const QString& path, QString& error);

Q_SIGNALS:
    void sourceChanged();
    void statusChanged();
    void aspectChanged();
    void adjustmentsChanged();
    // A new picture: a still read, or a video frame.
    void pictureChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    friend class MediaFrameSurface;
    void presentFrame(const QImage& frame);
    void setStatus(Status status, const QString& error = {});
    void stillRead(quint64 generation, const QImage& picture, const QString& error);
    void adjust();

    MediaFrameSurface* surface_;
    QUrl source_;
    Status status_ = Empty;
    QString error_;
    int aspect_ = 0;
    qreal hue_ = 0, saturation_ = 0, brightness_ = 0, contrast_ = 0;
    ColourAdjust colour_;
    quint64 generation_ = 0; // of the still being read; a later source makes an earlier read stale
    QImage original_;        // as read or as the video gave it
    int videoFrames_ = 0;
    // Handed to the scene graph at its next synchronisation.
    QMutex pictureLock_;
    QImage picture_; // adjusted
    bool pictureDirty_ = false;
};

} // namespace tavrel
