// The mirrors of the controller's input settings ("inputs") and network adapters ("adapters").
#pragma once

#include "control/app_models.h"
#include "control/mirror.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Forward declarations are enough because applyInput and fromJson only take these types by
// reference.
class QJsonArray;
class QJsonValue;

namespace tavrel::control {

// Holds a local copy of the controller's input settings as properties that QML can read. Most
// properties follow one pattern: the getter returns a member, and the setter passes that member,
// the new value and the notify signal to storeAndSignal. Several getters return fixed values
// instead, and some properties have no setter, so those reads do not follow writes made here.
// Values come in from the controller through applyInput, and the on_ slots write values out to it.
class InputShunt : public QObject {
    Q_OBJECT
    Q_PROPERTY(int scrapeOffsetX READ scrapeOffsetX WRITE setScrapeOffsetX NOTIFY scrapeOffsetXChanged)
    Q_PROPERTY(int scrapeOffsetY READ scrapeOffsetY WRITE setScrapeOffsetY NOTIFY scrapeOffsetYChanged)
    Q_PROPERTY(int scrapeMethod READ scrapeMethod WRITE setScrapeMethod NOTIFY scrapeMethodChanged)
    Q_PROPERTY(int frameRate READ frameRate WRITE setFrameRate NOTIFY frameRateChanged)
    Q_PROPERTY(bool scrapeResize READ scrapeResize WRITE setScrapeResize NOTIFY scrapeResizeChanged)
    Q_PROPERTY(int scrapeSizeX READ scrapeSizeX WRITE setScrapeSizeX NOTIFY scrapeSizeXChanged)
    Q_PROPERTY(int scrapeSizeY READ scrapeSizeY WRITE setScrapeSizeY NOTIFY scrapeSizeYChanged)
    Q_PROPERTY(int destinationX READ destinationX WRITE setDestinationX NOTIFY destinationXChanged)
    Q_PROPERTY(int destinationY READ destinationY WRITE setDestinationY NOTIFY destinationYChanged)
    Q_PROPERTY(bool showRegions READ showRegions WRITE setShowRegions NOTIFY showRegionsChanged)
    Q_PROPERTY(int mouseDrag READ mouseDrag WRITE setMouseDrag NOTIFY mouseDragChanged)
    Q_PROPERTY(bool captureAvailable READ captureAvailable NOTIFY captureAvailableChanged)
    Q_PROPERTY(bool useCapture READ useCapture WRITE setUseCapture NOTIFY useCaptureChanged)
    Q_PROPERTY(int captureFormat READ captureFormat WRITE setCaptureFormat NOTIFY captureFormatChanged)
    Q_PROPERTY(int captureInput READ captureInput WRITE setCaptureInput NOTIFY captureInputChanged)
    Q_PROPERTY(int captureResize READ captureResize WRITE setCaptureResize NOTIFY captureResizeChanged)
    Q_PROPERTY(int captureSizeX READ captureSizeX WRITE setCaptureSizeX NOTIFY captureSizeXChanged)
    Q_PROPERTY(int captureSizeY READ captureSizeY WRITE setCaptureSizeY NOTIFY captureSizeYChanged)
    Q_PROPERTY(int captureOffsetX READ captureOffsetX WRITE setCaptureOffsetX NOTIFY captureOffsetXChanged)
    Q_PROPERTY(int captureOffsetY READ captureOffsetY WRITE setCaptureOffsetY NOTIFY captureOffsetYChanged)
    Q_PROPERTY(int deinterlacedMethod READ deinterlacedMethod WRITE setDeinterlacedMethod NOTIFY deinterlacedMethodChanged)
    Q_PROPERTY(int useScreenOffsets READ useScreenOffsets WRITE setUseScreenOffsets NOTIFY useScreenOffsetsChanged)
    Q_PROPERTY(int previewWindow READ previewWindow WRITE setPreviewWindow NOTIFY previewWindowChanged)
    Q_PROPERTY(bool useRenderer READ useRenderer WRITE setUseRenderer NOTIFY useRendererChanged)
    Q_PROPERTY(bool keepOnTop READ keepOnTop WRITE setKeepOnTop NOTIFY keepOnTopChanged)
    Q_PROPERTY(QString renderer READ renderer WRITE setRenderer NOTIFY rendererChanged)
    Q_PROPERTY(int rendererSizeMethod READ rendererSizeMethod WRITE setRendererSizeMethod NOTIFY rendererSizeMethodChanged)
    Q_PROPERTY(int rendererSizeX READ rendererSizeX WRITE setRendererSizeX NOTIFY rendererSizeXChanged)
    Q_PROPERTY(int rendererSizeY READ rendererSizeY WRITE setRendererSizeY NOTIFY rendererSizeYChanged)
    Q_PROPERTY(int rendererScreen READ rendererScreen WRITE setRendererScreen NOTIFY rendererScreenChanged)
    Q_PROPERTY(bool renderInternal READ renderInternal NOTIFY renderInternalChanged)
    Q_PROPERTY(QStringList formatList READ formatList NOTIFY formatListChanged)
    Q_PROPERTY(QStringList inputList READ inputList NOTIFY inputListChanged)
    Q_PROPERTY(AppListModel* rendererList READ rendererList NOTIFY rendererListChanged)
    Q_PROPERTY(QString fallbackMedia READ fallbackMedia WRITE setFallbackMedia NOTIFY fallbackMediaChanged)
    Q_PROPERTY(QString allowedTransitions READ allowedTransitions WRITE setAllowedTransitions NOTIFY allowedTransitionsChanged)
    Q_PROPERTY(QString mediaPlaylist READ mediaPlaylist WRITE setMediaPlaylist NOTIFY mediaPlaylistChanged)
    Q_PROPERTY(QString onMediaTransitionType READ onMediaTransitionType WRITE setOnMediaTransitionType NOTIFY onMediaTransitionTypeChanged)
    Q_PROPERTY(QString onMediaPlaylist READ onMediaPlaylist WRITE setOnMediaPlaylist NOTIFY onMediaPlaylistChanged)
    Q_PROPERTY(int mediaPlayerMode READ mediaPlayerMode WRITE setMediaPlayerMode NOTIFY mediaPlayerModeChanged)
    Q_PROPERTY(int mediaAspect READ mediaAspect WRITE setMediaAspect NOTIFY mediaAspectChanged)
    Q_PROPERTY(float mediaDwell READ mediaDwell WRITE setMediaDwell NOTIFY mediaDwellChanged)
    Q_PROPERTY(float mediaDwellMultiplier READ mediaDwellMultiplier WRITE setMediaDwellMultiplier NOTIFY mediaDwellMultiplierChanged)
    Q_PROPERTY(float mediaModulo READ mediaModulo WRITE setMediaModulo NOTIFY mediaModuloChanged)
    Q_PROPERTY(float mediaTransitionTime READ mediaTransitionTime WRITE setMediaTransitionTime NOTIFY mediaTransitionTimeChanged)
    Q_PROPERTY(float onMediaDwell READ onMediaDwell WRITE setOnMediaDwell NOTIFY onMediaDwellChanged)
    Q_PROPERTY(float onMediaTransitionTime READ onMediaTransitionTime WRITE setOnMediaTransitionTime NOTIFY onMediaTransitionTimeChanged)
    Q_PROPERTY(float mediaHue READ mediaHue WRITE setMediaHue NOTIFY mediaHueChanged)
    Q_PROPERTY(float mediaSaturation READ mediaSaturation WRITE setMediaSaturation NOTIFY mediaSaturationChanged)
    Q_PROPERTY(float mediaContrast READ mediaContrast WRITE setMediaContrast NOTIFY mediaContrastChanged)
    Q_PROPERTY(float mediaBrightness READ mediaBrightness WRITE setMediaBrightness NOTIFY mediaBrightnessChanged)
    Q_PROPERTY(bool mediaAutoPlay READ mediaAutoPlay WRITE setMediaAutoPlay NOTIFY mediaAutoPlayChanged)
    Q_PROPERTY(int mediaFixedOffsetX READ mediaFixedOffsetX WRITE setMediaFixedOffsetX NOTIFY mediaFixedOffsetXChanged)
    Q_PROPERTY(int mediaFixedOffsetY READ mediaFixedOffsetY WRITE setMediaFixedOffsetY NOTIFY mediaFixedOffsetYChanged)
    Q_PROPERTY(int mediaFixedSizeX READ mediaFixedSizeX WRITE setMediaFixedSizeX NOTIFY mediaFixedSizeXChanged)
    Q_PROPERTY(int mediaFixedSizeY READ mediaFixedSizeY WRITE setMediaFixedSizeY NOTIFY mediaFixedSizeYChanged)
    Q_PROPERTY(int mediaOffsetX READ mediaOffsetX NOTIFY mediaOffsetXChanged)
    Q_PROPERTY(int mediaOffsetY READ mediaOffsetY NOTIFY mediaOffsetYChanged)
    Q_PROPERTY(int mediaSizeX READ mediaSizeX NOTIFY mediaSizeXChanged)
    Q_PROPERTY(int mediaSizeY READ mediaSizeY NOTIFY mediaSizeYChanged)
    Q_PROPERTY(bool useWindowCapture READ useWindowCapture WRITE setUseWindowCapture NOTIFY useWindowCaptureChanged)
    Q_PROPERTY(bool windowFound READ windowFound NOTIFY windowFoundChanged)
    Q_PROPERTY(QString windowTitle READ windowTitle WRITE setWindowTitle NOTIFY windowTitleChanged)
    Q_PROPERTY(QString windowClass READ windowClass WRITE setWindowClass NOTIFY windowClassChanged)
    Q_PROPERTY(QString windowExe READ windowExe WRITE setWindowExe NOTIFY windowExeChanged)
    Q_PROPERTY(int windowMatch READ windowMatch WRITE setWindowMatch NOTIFY windowMatchChanged)
    Q_PROPERTY(int windowSizeMethod READ windowSizeMethod WRITE setWindowSizeMethod NOTIFY windowSizeMethodChanged)
    Q_PROPERTY(int windowScreen READ windowScreen WRITE setWindowScreen NOTIFY windowScreenChanged)
    Q_PROPERTY(int windowSizeX READ windowSizeX WRITE setWindowSizeX NOTIFY windowSizeXChanged)
    Q_PROPERTY(int windowSizeY READ windowSizeY WRITE setWindowSizeY NOTIFY windowSizeYChanged)
    Q_PROPERTY(int windowOffsetX READ windowOffsetX WRITE setWindowOffsetX NOTIFY windowOffsetXChanged)
    Q_PROPERTY(int windowOffsetY READ windowOffsetY WRITE setWindowOffsetY NOTIFY windowOffsetYChanged)
    Q_PROPERTY(bool hardwareSurface READ hardwareSurface WRITE setHardwareSurface NOTIFY hardwareSurfaceChanged)
    Q_PROPERTY(bool frontSurface READ frontSurface WRITE setFrontSurface NOTIFY frontSurfaceChanged)
    Q_PROPERTY(bool windowLocked READ windowLocked WRITE setWindowLocked NOTIFY windowLockedChanged)
public:
    // All members start at zero, false or empty, so every read returns those defaults until
    // applyInput or a setter runs; windowLocked() returns true regardless.
    explicit InputShunt(QObject* parent = nullptr) : QObject(parent) {}

    // Plain reads of private members; within this class those members change only through the
    // setters below, which applyInput also calls.
    int scrapeOffsetX() const { return scrapeOffsetX_; }
    int scrapeOffsetY() const { return scrapeOffsetY_; }
    int scrapeMethod() const { return scrapeMethod_; }
    int frameRate() const { return frameRate_; }
    bool scrapeResize() const { return scrapeResize_; }
    int scrapeSizeX() const { return scrapeSizeX_; }
    int scrapeSizeY() const { return scrapeSizeY_; }
    int destinationX() const { return destinationX_; }
    int destinationY() const { return destinationY_; }
    bool showRegions() const { return showRegions_; }
    int mouseDrag() const { return mouseDrag_; }
    // Fixed at false: no member backs it, and nothing in this class emits captureAvailableChanged.
    bool captureAvailable() const { return false; }
    bool useCapture() const { return useCapture_; }
    int captureFormat() const { return captureFormat_; }
    int captureInput() const { return captureInput_; }
    int captureResize() const { return captureResize_; }
    int captureSizeX() const { return captureSizeX_; }
    int captureSizeY() const { return captureSizeY_; }
    int captureOffsetX() const { return captureOffsetX_; }
    int captureOffsetY() const { return captureOffsetY_; }
    int deinterlacedMethod() const { return deinterlacedMethod_; }
    // Stored as a bool but exposed as int 1 or 0 to match the property's int type; for example,
    // setUseScreenOffsets(5) stores true and this then returns 1.
    int useScreenOffsets() const { return useScreenOffsets_ ? 1 : 0; }
    // Same bool-as-int rule as useScreenOffsets: any non-zero value written reads back as 1.
    int previewWindow() const { return previewWindow_ ? 1 : 0; }
    bool useRenderer() const { return useRenderer_; }
    bool keepOnTop() const { return keepOnTop_; }
    QString renderer() const { return renderer_; }
    int rendererSizeMethod() const { return rendererSizeMethod_; }
    int rendererSizeX() const { return rendererSizeX_; }
    int rendererSizeY() const { return rendererSizeY_; }
    int rendererScreen() const { return rendererScreen_; }
    // Fixed at false with no backing member; its notify signal is not emitted by this class.
    bool renderInternal() const { return false; }
    // Nothing in this class assigns formatList_ or inputList_, so these two return the lists they
    // were constructed with, which are empty.
    QStringList formatList() const { return formatList_; }
    QStringList inputList() const { return inputList_; }
    // Always nullptr; no list model is created or owned here.
    AppListModel* rendererList() const { return nullptr; }
    QString fallbackMedia() const { return fallbackMedia_; }
    QString allowedTransitions() const { return allowedTransitions_; }
    QString mediaPlaylist() const { return mediaPlaylist_; }
    QString onMediaTransitionType() const { return onMediaTransitionType_; }
    QString onMediaPlaylist() const { return onMediaPlaylist_; }
    int mediaPlayerMode() const { return mediaPlayerMode_; }
    int mediaAspect() const { return mediaAspect_; }
    // No range or clamping is applied to the float members; they return exactly what their setters
    // stored.
    float mediaDwell() const { return mediaDwell_; }
    float mediaDwellMultiplier() const { return mediaDwellMultiplier_; }
    float mediaModulo() const { return mediaModulo_; }
    float mediaTransitionTime() const { return mediaTransitionTime_; }
    float onMediaDwell() const { return onMediaDwell_; }
    float onMediaTransitionTime() const { return onMediaTransitionTime_; }
    float mediaHue() const { return mediaHue_; }
    float mediaSaturation() const { return mediaSaturation_; }
    float mediaContrast() const { return mediaContrast_; }
    float mediaBrightness() const { return mediaBrightness_; }
    bool mediaAutoPlay() const { return mediaAutoPlay_; }
    int mediaFixedOffsetX() const { return mediaFixedOffsetX_; }
    int mediaFixedOffsetY() const { return mediaFixedOffsetY_; }
    int mediaFixedSizeX() const { return mediaFixedSizeX_; }
    int mediaFixedSizeY() const { return mediaFixedSizeY_; }
    // Read-only: no setter writes mediaOffsetX_, mediaOffsetY_, mediaSizeX_ or mediaSizeY_, so
    // these four return their initial 0.
    int mediaOffsetX() const { return mediaOffsetX_; }
    int mediaOffsetY() const { return mediaOffsetY_; }
    int mediaSizeX() const { return mediaSizeX_; }
    int mediaSizeY() const { return mediaSizeY_; }
    bool useWindowCapture() const { return useWindowCapture_; }
    // This read and those for windowTitle, windowClass, windowExe, windowMatch, windowSizeMethod,
    // windowScreen, windowSizeX, windowSizeY, hardwareSurface and frontSurface return constants;
    // the matching setters store into members that these getters do not read.
    bool windowFound() const { return false; }
    QString windowTitle() const { return QString(); }
    QString windowClass() const { return QString(); }
    QString windowExe() const { return QString(); }
    int windowMatch() const { return 0; }
    int windowSizeMethod() const { return 0; }
    int windowScreen() const { return 0; }
    int windowSizeX() const { return 0; }
    int windowSizeY() const { return 0; }
    // Unlike most of the window fields, the two offsets read back whatever setWindowOffsetX and
    // setWindowOffsetY stored.
    int windowOffsetX() const { return windowOffsetX_; }
    int windowOffsetY() const { return windowOffsetY_; }
    bool hardwareSurface() const { return false; }
    bool frontSurface() const { return false; }
    // Fixed at true; setWindowLocked stores windowLocked_, but this read does not use it.
    bool windowLocked() const { return true; }
    // Each setter passes the member, the new value and the notify signal to storeAndSignal, with
    // this object as the emitter. The signal named must belong to the same property, or bindings
    // on that property would not refresh.
    void setScrapeOffsetX(int value) { storeAndSignal(this, scrapeOffsetX_, value, &InputShunt::scrapeOffsetXChanged); }
    void setScrapeOffsetY(int value) { storeAndSignal(this, scrapeOffsetY_, value, &InputShunt::scrapeOffsetYChanged); }
    void setScrapeMethod(int value) { storeAndSignal(this, scrapeMethod_, value, &InputShunt::scrapeMethodChanged); }
    void setFrameRate(int value) { storeAndSignal(this, frameRate_, value, &InputShunt::frameRateChanged); }
    void setScrapeResize(bool value) { storeAndSignal(this, scrapeResize_, value, &InputShunt::scrapeResizeChanged); }
    void setScrapeSizeX(int value) { storeAndSignal(this, scrapeSizeX_, value, &InputShunt::scrapeSizeXChanged); }
    void setScrapeSizeY(int value) { storeAndSignal(this, scrapeSizeY_, value, &InputShunt::scrapeSizeYChanged); }
    void setDestinationX(int value) { storeAndSignal(this, destinationX_, value, &InputShunt::destinationXChanged); }
    void setDestinationY(int value) { storeAndSignal(this, destinationY_, value, &InputShunt::destinationYChanged); }
    void setShowRegions(bool value) { storeAndSignal(this, showRegions_, value, &InputShunt::showRegionsChanged); }
    // setScrapeOffsetX and Y, setScrapeSizeX and Y, setScrapeMethod and setMouseDrag are the
    // setters applyInput drives; changing any of them away from void(int) breaks its Setter table
    // at compile time.
    void setMouseDrag(int value) { storeAndSignal(this, mouseDrag_, value, &InputShunt::mouseDragChanged); }
    void setUseCapture(bool value) { storeAndSignal(this, useCapture_, value, &InputShunt::useCaptureChanged); }
    void setCaptureFormat(int value) { storeAndSignal(this, captureFormat_, value, &InputShunt::captureFormatChanged); }
    void setCaptureInput(int value) { storeAndSignal(this, captureInput_, value, &InputShunt::captureInputChanged); }
    void setCaptureResize(int value) { storeAndSignal(this, captureResize_, value, &InputShunt::captureResizeChanged); }
    void setCaptureSizeX(int value) { storeAndSignal(this, captureSizeX_, value, &InputShunt::captureSizeXChanged); }
    void setCaptureSizeY(int value) { storeAndSignal(this, captureSizeY_, value, &InputShunt::captureSizeYChanged); }
    void setCaptureOffsetX(int value) { storeAndSignal(this, captureOffsetX_, value, &InputShunt::captureOffsetXChanged); }
    void setCaptureOffsetY(int value) { storeAndSignal(this, captureOffsetY_, value, &InputShunt::captureOffsetYChanged); }
    void setDeinterlacedMethod(int value) { storeAndSignal(this, deinterlacedMethod_, value, &InputShunt::deinterlacedMethodChanged); }
    // Any non-zero int becomes true; both 2 and -1 store true and read back as 1, and 0 stores
    // false.
    void setUseScreenOffsets(int value) { storeAndSignal(this, useScreenOffsets_, value != 0, &InputShunt::useScreenOffsetsChanged); }
    void setPreviewWindow(int value) { storeAndSignal(this, previewWindow_, value != 0, &InputShunt::previewWindowChanged); }
    void setUseRenderer(bool value) { storeAndSignal(this, useRenderer_, value, &InputShunt::useRendererChanged); }
    void setKeepOnTop(bool value) { storeAndSignal(this, keepOnTop_, value, &InputShunt::keepOnTopChanged); }
    void setRenderer(const QString& value) { storeAndSignal(this, renderer_, value, &InputShunt::rendererChanged); }
    void setRendererSizeMethod(int value) { storeAndSignal(this, rendererSizeMethod_, value, &InputShunt::rendererSizeMethodChanged); }
    void setRendererSizeX(int value) { storeAndSignal(this, rendererSizeX_, value, &InputShunt::rendererSizeXChanged); }
    void setRendererSizeY(int value) { storeAndSignal(this, rendererSizeY_, value, &InputShunt::rendererSizeYChanged); }
    void setRendererScreen(int value) { storeAndSignal(this, rendererScreen_, value, &InputShunt::rendererScreenChanged); }
    void setFallbackMedia(const QString& value) { storeAndSignal(this, fallbackMedia_, value, &InputShunt::fallbackMediaChanged); }
    void setAllowedTransitions(const QString& value) { storeAndSignal(this, allowedTransitions_, value, &InputShunt::allowedTransitionsChanged); }
    void setMediaPlaylist(const QString& value) { storeAndSignal(this, mediaPlaylist_, value, &InputShunt::mediaPlaylistChanged); }
    void setOnMediaTransitionType(const QString& value) { storeAndSignal(this, onMediaTransitionType_, value, &InputShunt::onMediaTransitionTypeChanged); }
    void setOnMediaPlaylist(const QString& value) { storeAndSignal(this, onMediaPlaylist_, value, &InputShunt::onMediaPlaylistChanged); }
    void setMediaPlayerMode(int value) { storeAndSignal(this, mediaPlayerMode_, value, &InputShunt::mediaPlayerModeChanged); }
    void setMediaAspect(int value) { storeAndSignal(this, mediaAspect_, value, &InputShunt::mediaAspectChanged); }
    void setMediaDwell(float value) { storeAndSignal(this, mediaDwell_, value, &InputShunt::mediaDwellChanged); }
    void setMediaDwellMultiplier(float value) { storeAndSignal(this, mediaDwellMultiplier_, value, &InputShunt::mediaDwellMultiplierChanged); }
    void setMediaModulo(float value) { storeAndSignal(this, mediaModulo_, value, &InputShunt::mediaModuloChanged); }
    void setMediaTransitionTime(float value) { storeAndSignal(this, mediaTransitionTime_, value, &InputShunt::mediaTransitionTimeChanged); }
    void setOnMediaDwell(float value) { storeAndSignal(this, onMediaDwell_, value, &InputShunt::onMediaDwellChanged); }
    void setOnMediaTransitionTime(float value) { storeAndSignal(this, onMediaTransitionTime_, value, &InputShunt::onMediaTransitionTimeChanged); }
    void setMediaHue(float value) { storeAndSignal(this, mediaHue_, value, &InputShunt::mediaHueChanged); }
    void setMediaSaturation(float value) { storeAndSignal(this, mediaSaturation_, value, &InputShunt::mediaSaturationChanged); }
    void setMediaContrast(float value) { storeAndSignal(this, mediaContrast_, value, &InputShunt::mediaContrastChanged); }
    void setMediaBrightness(float value) { storeAndSignal(this, mediaBrightness_, value, &InputShunt::mediaBrightnessChanged); }
    void setMediaAutoPlay(bool value) { storeAndSignal(this, mediaAutoPlay_, value, &InputShunt::mediaAutoPlayChanged); }
    void setMediaFixedOffsetX(int value) { storeAndSignal(this, mediaFixedOffsetX_, value, &InputShunt::mediaFixedOffsetXChanged); }
    void setMediaFixedOffsetY(int value) { storeAndSignal(this, mediaFixedOffsetY_, value, &InputShunt::mediaFixedOffsetYChanged); }
    void setMediaFixedSizeX(int value) { storeAndSignal(this, mediaFixedSizeX_, value, &InputShunt::mediaFixedSizeXChanged); }
    void setMediaFixedSizeY(int value) { storeAndSignal(this, mediaFixedSizeY_, value, &InputShunt::mediaFixedSizeYChanged); }
    void setUseWindowCapture(bool value) { storeAndSignal(this, useWindowCapture_, value, &InputShunt::useWindowCaptureChanged); }
    void setWindowTitle(const QString& value) { storeAndSignal(this, windowTitle_, value, &InputShunt::windowTitleChanged); }
    void setWindowClass(const QString& value) { storeAndSignal(this, windowClass_, value, &InputShunt::windowClassChanged); }
    void setWindowExe(const QString& value) { storeAndSignal(this, windowExe_, value, &InputShunt::windowExeChanged); }
    void setWindowMatch(int value) { storeAndSignal(this, windowMatch_, value, &InputShunt::windowMatchChanged); }
    void setWindowSizeMethod(int value) { storeAndSignal(this, windowSizeMethod_, value, &InputShunt::windowSizeMethodChanged); }
    void setWindowScreen(int value) { storeAndSignal(this, windowScreen_, value, &InputShunt::windowScreenChanged); }
    void setWindowSizeX(int value) { storeAndSignal(this, windowSizeX_, value, &InputShunt::windowSizeXChanged); }
    void setWindowSizeY(int value) { storeAndSignal(this, windowSizeY_, value, &InputShunt::windowSizeYChanged); }
    void setWindowOffsetX(int value) { storeAndSignal(this, windowOffsetX_, value, &InputShunt::windowOffsetXChanged); }
    void setWindowOffsetY(int value) { storeAndSignal(this, windowOffsetY_, value, &InputShunt::windowOffsetYChanged); }
    void setHardwareSurface(bool value) { storeAndSignal(this, hardwareSurface_, value, &InputShunt::hardwareSurfaceChanged); }
    void setFrontSurface(bool value) { storeAndSignal(this, frontSurface_, value, &InputShunt::frontSurfaceChanged); }
    void setWindowLocked(bool value) { storeAndSignal(this, windowLocked_, value, &InputShunt::windowLockedChanged); }

    // The desktop input's element of a controller's "inputs" array (the last one wins), or the
    // controller's input object.
    void applyInput(const QJsonValue& inputs);

    // The window capture's list and choice are the controller's own.
    Q_INVOKABLE tavrel::control::WindowListModel* windowList() const { return nullptr; }
    // Both overloads accept and discard their arguments, change no member and emit nothing.
    Q_INVOKABLE void selectWindow(int) {}
    Q_INVOKABLE void selectWindow(const QString&, const QString&, const QString&) {}

public Q_SLOTS:
    // Not connected by this program; the pages written for the controller call them.
    void on_scrapeOffsetXChanged(int value);
    void on_scrapeOffsetYChanged(int value);
    void on_scrapeMethodChanged(int value);
    void on_frameRateChanged(int value);
    void on_scrapeResizeChanged(bool value);
    void on_scrapeSizeXChanged(int value);
    void on_scrapeSizeYChanged(int value);
    void on_destinationXChanged(int value);
    void on_destinationYChanged(int value);
    void on_showRegionsChanged(bool value);
    void on_mouseDragChanged(int value);
    void on_useCaptureChanged(bool value);
    void on_captureFormatChanged(int value);
    void on_captureInputChanged(int value);
    void on_captureResizeChanged(int value);
    void on_captureSizeXChanged(int value);
    void on_captureSizeYChanged(int value);
    void on_captureOffsetXChanged(int value);
    void on_captureOffsetYChanged(int value);
    void on_deinterlacedMethodChanged(int value);
    // Takes a bool while the property is an int; the bool is forwarded unchanged, so the
    // controller receives a bool value.
    void on_useScreenOffsetsChanged(bool value);
    void on_previewWindowChanged(bool value);
    // Inline no-op: useRenderer is never forwarded to the controller by this slot.
    void on_useRendererChanged(bool) {}
    // Its name lacks the Changed suffix the neighbouring slots carry; a call by the longer name
    // finds no slot.
    void on_keepOnTop(bool value);
    void on_rendererChanged(const QString& value);
    void on_rendererSizeMethodChanged(int value);
    void on_rendererSizeXChanged(int value);
    void on_rendererSizeYChanged(int value);
    // Sends rendererScreen_ read through the getter, since rendererScreenChanged carries no
    // argument to forward.
    void on_rendererScreenChanged();
    // No-op: renderInternal is a constant, so there is nothing to send.
    void on_renderInternalChanged() {}
    void on_formatListChanged();
    void on_inputListChanged();
    // Sends an invalid QVariant, not the result of rendererList().
    void on_rendererListChanged();
    void on_fallbackMediaChanged();
    void on_allowedTransitionsChanged();
    void on_mediaPlaylistChanged();
    void on_onMediaTransitionTypeChanged();
    void on_onMediaPlaylistChanged();
    void on_mediaPlayerModeChanged();
    void on_mediaAspectChanged();
    void on_mediaDwellChanged();
    void on_mediaDwellMultiplierChanged();
    void on_mediaModuloChanged();
    void on_mediaTransitionTimeChanged();
    void on_onMediaDwellChanged();
    void on_onMediaTransitionTimeChanged();
    void on_mediaHueChanged();
    void on_mediaSaturationChanged();
    void on_mediaContrastChanged();
    void on_mediaBrightnessChanged();
    void on_mediaAutoPlayChanged();
    void on_mediaFixedOffsetXChanged();
    void on_mediaFixedOffsetYChanged();
    void on_mediaFixedSizeXChanged();
    void on_mediaFixedSizeYChanged();
    // These send the read-only media offset and size members, which nothing in this class moves
    // from 0.
    void on_mediaOffsetXChanged();
    void on_mediaOffsetYChanged();
    void on_mediaSizeXChanged();
    void on_mediaSizeYChanged();
    // Both send an invalid QVariant; no member holds the renderer's current size.
    void on_rendererCurrentWidthChanged();
    void on_rendererCurrentHeightChanged();

Q_SIGNALS:
    // Signals from here down to rendererSizeYChanged carry the new value, while those after carry
    // none; setters pass both kinds to storeAndSignal.
    void scrapeOffsetXChanged(int scrapeOffsetX);
    void scrapeOffsetYChanged(int scrapeOffsetY);
    void scrapeMethodChanged(int scrapeMethod);
    void frameRateChanged(int frameRate);
    void scrapeResizeChanged(bool scrapeResize);
    void scrapeSizeXChanged(int scrapeSizeX);
    void scrapeSizeYChanged(int scrapeSizeY);
    void destinationXChanged(int destinationX);
    void destinationYChanged(int destinationY);
    void showRegionsChanged(bool showRegions);
    void mouseDragChanged(int mouseDrag);
    // Declared to serve as the NOTIFY for captureAvailable; no code in this class emits it.
    void captureAvailableChanged(bool captureAvailable);
    void useCaptureChanged(bool useCapture);
    void captureFormatChanged(int captureFormat);
    void captureInputChanged(int captureInput);
    void captureResizeChanged(int captureResize);
    void captureSizeXChanged(int captureSizeX);
    void captureSizeYChanged(int captureSizeY);
    void captureOffsetXChanged(int captureOffsetX);
    void captureOffsetYChanged(int captureOffsetY);
    void deinterlacedMethodChanged(int deinterlacedMethod);
    // Carries a bool while the property is an int; code that reads the property through the getter
    // gets 1 or 0.
    void useScreenOffsetsChanged(bool useScreenOffsets);
    void previewWindowChanged(bool previewWindow);
    void useRendererChanged(bool useRenderer);
    void keepOnTopChanged(bool keepOnTop);
    void rendererChanged(QString renderer);
    void rendererSizeMethodChanged(int rendererSizeMethod);
    void rendererSizeXChanged(int rendererSizeX);
    void rendererSizeYChanged(int rendererSizeY);
    // Parameterless notify signals: handlers must call the getter to learn the new value.
    void rendererScreenChanged();
    void renderInternalChanged();
    void formatListChanged();
    void inputListChanged();
    void rendererListChanged();
    void fallbackMediaChanged();
    void allowedTransitionsChanged();
    void mediaPlaylistChanged();
    void onMediaTransitionTypeChanged();
    void onMediaPlaylistChanged();
    void mediaPlayerModeChanged();
    void mediaAspectChanged();
    void mediaDwellChanged();
    void mediaDwellMultiplierChanged();
    void mediaModuloChanged();
    void mediaTransitionTimeChanged();
    void onMediaDwellChanged();
    void onMediaTransitionTimeChanged();
    void mediaHueChanged();
    void mediaSaturationChanged();
    void mediaContrastChanged();
    void mediaBrightnessChanged();
    void mediaAutoPlayChanged();
    void mediaFixedOffsetXChanged();
    void mediaFixedOffsetYChanged();
    void mediaFixedSizeXChanged();
    void mediaFixedSizeYChanged();
    void mediaOffsetXChanged();
    void mediaOffsetYChanged();
    void mediaSizeXChanged();
    void mediaSizeYChanged();
    // The window-capture setters pass these to storeAndSignal, including setters whose getters
    // return fixed values.
    void useWindowCaptureChanged();
    void windowFoundChanged();
    void windowTitleChanged();
    void windowClassChanged();
    void windowExeChanged();
    void windowMatchChanged();
    void windowSizeMethodChanged();
    void windowScreenChanged();
    void windowSizeXChanged();
    void windowSizeYChanged();
    void windowOffsetXChanged();
    void windowOffsetYChanged();
    void hardwareSurfaceChanged();
    void frontSurfaceChanged();
    void windowLockedChanged();
    void rendererCurrentWidthChanged();
    void rendererCurrentHeightChanged();

private:
    // These defaults are what the getters and the parameterless on_ slots report until applyInput
    // or a setter runs.
    int scrapeOffsetX_ = 0;
    int scrapeOffsetY_ = 0;
    int scrapeMethod_ = 0;
    int frameRate_ = 0;
    bool scrapeResize_ = false;
    int scrapeSizeX_ = 0;
    int scrapeSizeY_ = 0;
    int destinationX_ = 0;
    int destinationY_ = 0;
    bool showRegions_ = false;
    int mouseDrag_ = 0;
    bool useCapture_ = false;
    int captureFormat_ = 0;
    int captureInput_ = 0;
    int captureResize_ = 0;
    int captureSizeX_ = 0;
    int captureSizeY_ = 0;
    int captureOffsetX_ = 0;
    int captureOffsetY_ = 0;
    int deinterlacedMethod_ = 0;
    // Bool storage for the two int-typed properties useScreenOffsets and previewWindow; their
    // getters map it to 1 or 0.
    bool useScreenOffsets_ = false;
    bool previewWindow_ = false;
    bool useRenderer_ = false;
    bool keepOnTop_ = false;
    QString renderer_;
    int rendererSizeMethod_ = 0;
    int rendererSizeX_ = 0;
    int rendererSizeY_ = 0;
    int rendererScreen_ = 0;
    QStringList formatList_;
    QStringList inputList_;
    QString fallbackMedia_;
    QString allowedTransitions_;
    QString mediaPlaylist_;
    QString onMediaTransitionType_;
    QString onMediaPlaylist_;
    int mediaPlayerMode_ = 0;
    int mediaAspect_ = 0;
    // Float members start at 0, so a parameterless slot such as on_mediaDwellMultiplierChanged
    // sends 0 if it runs before any value is set.
    float mediaDwell_ = 0;
    float mediaDwellMultiplier_ = 0;
    float mediaModulo_ = 0;
    float mediaTransitionTime_ = 0;
    float onMediaDwell_ = 0;
    float onMediaTransitionTime_ = 0;
    float mediaHue_ = 0;
    float mediaSaturation_ = 0;
    float mediaContrast_ = 0;
    float mediaBrightness_ = 0;
    bool mediaAutoPlay_ = false;
    int mediaFixedOffsetX_ = 0;
    int mediaFixedOffsetY_ = 0;
    int mediaFixedSizeX_ = 0;
    int mediaFixedSizeY_ = 0;
    // mediaOffsetX_ through mediaSizeY_ have getters but no setters in this class, so only their
    // initial 0 is ever read.
    int mediaOffsetX_ = 0;
    int mediaOffsetY_ = 0;
    int mediaSizeX_ = 0;
    int mediaSizeY_ = 0;
    bool useWindowCapture_ = false;
    // Written by their setters, but windowTitle(), windowClass() and windowExe() do not return
    // them.
    QString windowTitle_;
    QString windowClass_;
    QString windowExe_;
    int windowMatch_ = 0;
    int windowSizeMethod_ = 0;
    int windowScreen_ = 0;
    // Stored by setWindowSizeX and setWindowSizeY, but those getters return 0 instead.
    int windowSizeX_ = 0;
    int windowSizeY_ = 0;
    // Read back by windowOffsetX() and windowOffsetY(), unlike the window size members above.
    int windowOffsetX_ = 0;
    int windowOffsetY_ = 0;
    bool hardwareSurface_ = false;
    bool frontSurface_ = false;
    // Starts false, yet windowLocked() returns true whatever is stored.
    bool windowLocked_ = false;
};

// Mirrors one network adapter as properties. The constructor connects every property's notify
// signal except fullDuplex and bandwidth to sendChange, so whenever one fires, that property's
// value is written to the controller under objectName(). Only six properties have setters; name,
// isStatic and the status fields from tiles to arpTimeout are read-only, and the status fields
// return constants.
class AdapterQml : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(bool fullDuplex READ fullDuplex NOTIFY fullDuplexChanged)
    Q_PROPERTY(long bandwidth READ bandwidth NOTIFY bandwidthChanged)
    Q_PROPERTY(bool autoEnumerate READ autoEnumerate WRITE setAutoEnumerate NOTIFY autoEnumerateChanged)
    Q_PROPERTY(bool assignAddresses READ assignAddresses WRITE setAssignAddresses NOTIFY assignAddressesChanged)
    Q_PROPERTY(bool isStatic READ isStatic NOTIFY isStaticChanged)
    Q_PROPERTY(int onMissing READ onMissing WRITE setOnMissing NOTIFY onMissingChanged)
    Q_PROPERTY(int lowestOctet READ lowestOctet WRITE setLowestOctet NOTIFY lowestOctetChanged)
    Q_PROPERTY(int highestOctet READ highestOctet WRITE setHighestOctet NOTIFY highestOctetChanged)
    Q_PROPERTY(int flowControl READ flowControl WRITE setFlowControl NOTIFY flowControlChanged)
    Q_PROPERTY(int tiles READ tiles NOTIFY tilesChanged)
    Q_PROPERTY(int expectedTiles READ expectedTiles NOTIFY expectedTilesChanged)
    Q_PROPERTY(QString ip READ ip NOTIFY ipChanged)
    Q_PROPERTY(QString gateway READ gateway NOTIFY gatewayChanged)
    Q_PROPERTY(bool hasTiles READ hasTiles NOTIFY hasTilesChanged)
    Q_PROPERTY(bool classB READ classB NOTIFY classBChanged)
    Q_PROPERTY(bool tileCompatible READ tileCompatible NOTIFY tileCompatibleChanged)
    Q_PROPERTY(int arpTimeout READ arpTimeout NOTIFY arpTimeoutChanged)
public:
    // Connections are made per instance here, so each adapter reports its own changes from the
    // moment it is constructed.
    explicit AdapterQml(QObject* parent = nullptr);

    // name_, fullDuplex_, bandwidth_ and isStatic_ have no setter in this class and keep their
    // defaults.
    QString name() const { return name_; }
    bool fullDuplex() const { return fullDuplex_; }
    long bandwidth() const { return bandwidth_; }
    bool autoEnumerate() const { return autoEnumerate_; }
    bool assignAddresses() const { return assignAddresses_; }
    bool isStatic() const { return isStatic_; }
    int onMissing() const { return onMissing_; }
    int lowestOctet() const { return lowestOctet_; }
    int highestOctet() const { return highestOctet_; }
    int flowControl() const { return flowControl_; }
    // Fixed reads: tiles through arpTimeout return 0, an empty string or false, and no member
    // backs them.
    int tiles() const { return 0; }
    int expectedTiles() const { return 0; }
    QString ip() const { return QString(); }
    QString gateway() const { return QString(); }
    bool hasTiles() const { return false; }
    bool classB() const { return false; }
    bool tileCompatible() const { return false; }
    int arpTimeout() const { return 0; }
    // Whenever storeAndSignal emits the notify signal, sendChange writes the new value to the
    // controller, because the constructor connected it.
    void setAutoEnumerate(bool value) { storeAndSignal(this, autoEnumerate_, value, &AdapterQml::autoEnumerateChanged); }
    void setAssignAddresses(bool value) { storeAndSignal(this, assignAddresses_, value, &AdapterQml::assignAddressesChanged); }
    void setOnMissing(int value) { storeAndSignal(this, onMissing_, value, &AdapterQml::onMissingChanged); }
    void setLowestOctet(int value) { storeAndSignal(this, lowestOctet_, value, &AdapterQml::lowestOctetChanged); }
    void setHighestOctet(int value) { storeAndSignal(this, highestOctet_, value, &AdapterQml::highestOctetChanged); }
    void setFlowControl(int value) { storeAndSignal(this, flowControl_, value, &AdapterQml::flowControlChanged); }

Q_SIGNALS:
    void nameChanged(QString name);
    void fullDuplexChanged(bool fullDuplex);
    void bandwidthChanged(long bandwidth);
    void autoEnumerateChanged(bool autoEnumerate);
    void assignAddressesChanged(bool assignAddresses);
    void isStaticChanged(bool isStatic);
    void onMissingChanged(int onMissing);
    void lowestOctetChanged(int lowestOctet);
    void highestOctetChanged(int highestOctet);
    void flowControlChanged(int flowControl);
    void tilesChanged(int tiles);
    void expectedTilesChanged(int expectedTiles);
    void ipChanged(QString ip);
    void gatewayChanged(QString gateway);
    void hasTilesChanged(bool hasTiles);
    void classBChanged(bool classB);
    void tileCompatibleChanged(bool tileCompatible);
    void arpTimeoutChanged(int arpTimeout);
    // Takes two doubles and serves as no property's NOTIFY, so the constructor does not connect it
    // to sendChange.
    void transmitTimeChanged(double time, double average);

private Q_SLOTS:
    // Sends the property whose notify signal called it, under this object's name.
    void sendChange();

private:
    // The adapter's reported name, kept apart from objectName(), which sendChange uses as the
    // controller object to write to.
    QString name_;
    bool fullDuplex_ = false;
    long bandwidth_ = 0;
    bool autoEnumerate_ = false;
    bool assignAddresses_ = false;
    bool isStatic_ = false;
    int onMissing_ = 0;
    // Nothing ties lowestOctet_ to highestOctet_; either setter accepts any int, so the lowest may
    // exceed the highest.
    int lowestOctet_ = 0;
    int highestOctet_ = 0;
    int flowControl_ = 0;
};

// Flat list model that exposes AdapterQml pointers through a single "modelData" role, plus count
// and get for direct access. It owns its items and deletes them in its destructor. Rows are filled
// only by fromJson. changed(int) and changed() let callers report that adapter properties changed,
// so views re-read those rows.
class AdapterListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit AdapterListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    // Deletes every adapter, so pointers obtained from get() or data() become dangling once the
    // model is destroyed.
    ~AdapterListModel() override { qDeleteAll(items_); }

    // One default adapter per element: the controller's adapter objects are not read.
    static AdapterListModel* fromJson(const QJsonArray& adapters);

    // Equals items_.size(); nothing in this class emits countChanged, since items_ is filled only
    // in fromJson.
    int count() const { return items_.size(); }
    // Rows map one to one onto indexes into items_.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Callable from QML to fetch the adapter at row n.
    Q_INVOKABLE tavrel::control::AdapterQml* get(int n) const;

public Q_SLOTS:
    // These report that one row, or all rows, changed by emitting dataChanged with no roles
    // listed; they change no data themselves.
    void changed(int index);
    void changed();

Q_SIGNALS:
    void countChanged(int c);

private:
    // Owned adapters, in the order of fromJson's array; they have no parent, so the destructor is
    // what deletes them.
    QList<AdapterQml*> items_;
};

} // namespace tavrel::control
