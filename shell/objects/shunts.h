/*
 * Declares InputShunt, the "inputs" object, plus two hooks, one for the main window and one for
 * the model views. InputShunt wraps the static InputSettings operations in the shapes QML needs:
 * single-axis readers and writers over two-axis pairs, ints standing for bools, QString twins of
 * UTF-8 std::string values, and fixed surface flags. It holds the applet and window list models by
 * pointer. Its signals are emitted by the views in shunts.cpp and reach remote listeners through
 * the on_ slots once connectSlots has run.
 */
#pragma once
// The process-wide QML-facing objects the pages reach as context properties, besides "global":
// "global_settings", "inputs", "schedule" and "screenModel". Each is built once, parentless, on
// the GUI thread (the settings and schedule objects before main) and lives until exit.

#include "model/input_operations.h"
#include "shell/objects/list_models.h"
#include "shell/objects/schedule_shunt.h"
#include "shell/objects/screen_qml.h"
#include "shell/objects/settings_shunt.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <utility>

namespace tavrel {

// "inputs": how pictures come in (the desktop region, the capture card, the renderer applet with
// its media player, the captured window). Reads go to the live settings; writes go to the input
// settings operations shared with the scripts (InputSettings, model/input_operations.h), which
// compare, store, have the change signals emitted on `instance()` and arm the deferred save.
// Every change signal but captureAvailableChanged is broadcast under "inputs" by its on_ slot, on
// the GUI thread.
class InputShunt : public QObject, public InputSettings {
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
    Q_PROPERTY(int useScreenOffsets READ useScreenOffsetsValue WRITE setUseScreenOffsetsValue NOTIFY useScreenOffsetsChanged)
    Q_PROPERTY(int previewWindow READ previewWindowValue WRITE setPreviewWindowValue NOTIFY previewWindowChanged)
    Q_PROPERTY(QStringList formatList READ formatList NOTIFY formatListChanged)
    Q_PROPERTY(QStringList inputList READ inputList NOTIFY inputListChanged)
    Q_PROPERTY(bool useRenderer READ useRenderer WRITE setUseRenderer NOTIFY useRendererChanged)
    Q_PROPERTY(bool keepOnTop READ keepOnTop WRITE setKeepOnTop NOTIFY keepOnTopChanged)
    Q_PROPERTY(QString renderer READ rendererText WRITE setRendererText NOTIFY rendererChanged)
    Q_PROPERTY(int rendererSizeMethod READ rendererSizeMethod WRITE setRendererSizeMethod NOTIFY rendererSizeMethodChanged)
    Q_PROPERTY(int rendererScreen READ rendererScreen WRITE setRendererScreen NOTIFY rendererScreenChanged)
    Q_PROPERTY(int rendererSizeX READ rendererSizeX WRITE setRendererSizeX NOTIFY rendererSizeXChanged)
    Q_PROPERTY(int rendererSizeY READ rendererSizeY WRITE setRendererSizeY NOTIFY rendererSizeYChanged)
    Q_PROPERTY(bool rendererInternal READ internalPlayerActive NOTIFY rendererInternalChanged)
    Q_PROPERTY(tavrel::AppListModel* rendererList READ rendererList NOTIFY rendererListChanged)
    Q_PROPERTY(QString fallbackMedia READ fallbackMedia WRITE setFallbackMedia NOTIFY fallbackMediaChanged)
    Q_PROPERTY(QString allowedTransitions READ allowedTransitions WRITE setAllowedTransitions NOTIFY allowedTransitionsChanged)
    Q_PROPERTY(int mediaPlayerMode READ mediaPlayerMode WRITE setMediaPlayerMode NOTIFY mediaPlayerModeChanged)
    Q_PROPERTY(QString mediaPlaylist READ mediaPlaylistText WRITE setMediaPlaylistText NOTIFY mediaPlaylistChanged)
    Q_PROPERTY(float mediaDwell READ mediaDwell WRITE setMediaDwell NOTIFY mediaDwellChanged)
    Q_PROPERTY(float mediaDwellMultiplier READ mediaDwellMultiplier WRITE setMediaDwellMultiplier NOTIFY mediaDwellMultiplierChanged)
    Q_PROPERTY(float mediaModulo READ mediaModulo WRITE setMediaModulo NOTIFY mediaModuloChanged)
    Q_PROPERTY(float mediaTransitionTime READ mediaTransitionTime WRITE setMediaTransitionTime NOTIFY mediaTransitionTimeChanged)
    Q_PROPERTY(int mediaAspect READ mediaAspect WRITE setMediaAspect NOTIFY mediaAspectChanged)
    Q_PROPERTY(float onMediaDwell READ onMediaDwell WRITE setOnMediaDwell NOTIFY onMediaDwellChanged)
    Q_PROPERTY(float onMediaTransitionTime READ onMediaTransitionTime WRITE setOnMediaTransitionTime NOTIFY onMediaTransitionTimeChanged)
    Q_PROPERTY(QString onMediaTransitionType READ onMediaTransitionTypeText WRITE setOnMediaTransitionTypeText NOTIFY onMediaTransitionTypeChanged)
    Q_PROPERTY(QString onMediaPlaylist READ onMediaPlaylistText WRITE setOnMediaPlaylistText NOTIFY onMediaPlaylistChanged)
    Q_PROPERTY(bool mediaAutoPlay READ mediaAutoPlay WRITE setMediaAutoPlay NOTIFY mediaAutoPlayChanged)
    Q_PROPERTY(float mediaHue READ mediaHue WRITE setMediaHue NOTIFY mediaHueChanged)
    Q_PROPERTY(float mediaSaturation READ mediaSaturation WRITE setMediaSaturation NOTIFY mediaSaturationChanged)
    Q_PROPERTY(float mediaContrast READ mediaContrast WRITE setMediaContrast NOTIFY mediaContrastChanged)
    Q_PROPERTY(float mediaBrightness READ mediaBrightness WRITE setMediaBrightness NOTIFY mediaBrightnessChanged)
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
    Q_PROPERTY(tavrel::WindowListModel* windowList READ windowList WRITE setWindowList NOTIFY windowListChanged)
    Q_PROPERTY(QString windowTitle READ windowTitleText WRITE setWindowTitleText NOTIFY windowTitleChanged)
    Q_PROPERTY(QString windowClass READ windowClassText WRITE setWindowClassText NOTIFY windowClassChanged)
    Q_PROPERTY(QString windowExe READ windowExeText WRITE setWindowExeText NOTIFY windowExeChanged)
    Q_PROPERTY(int windowMatch READ windowMatch WRITE setWindowMatch NOTIFY windowMatchChanged)
    Q_PROPERTY(int windowOffsetX READ windowOffsetX WRITE setWindowOffsetX NOTIFY windowOffsetXChanged)
    Q_PROPERTY(int windowOffsetY READ windowOffsetY WRITE setWindowOffsetY NOTIFY windowOffsetYChanged)
    Q_PROPERTY(int windowSizeMethod READ windowSizeMethod WRITE setWindowSizeMethod NOTIFY windowSizeMethodChanged)
    Q_PROPERTY(int windowScreen READ windowScreen WRITE setWindowScreen NOTIFY windowScreenChanged)
    Q_PROPERTY(int windowSizeX READ windowSizeX WRITE setWindowSizeX NOTIFY windowSizeXChanged)
    Q_PROPERTY(int windowSizeY READ windowSizeY WRITE setWindowSizeY NOTIFY windowSizeYChanged)
    Q_PROPERTY(bool hardwareSurface READ hardwareSurface WRITE setHardwareSurface NOTIFY hardwareSurfaceChanged)
    Q_PROPERTY(bool frontSurface READ frontSurface WRITE setFrontSurface NOTIFY frontSurfaceChanged)
    Q_PROPERTY(bool windowLocked READ windowLocked WRITE setWindowLocked NOTIFY windowLockedChanged)

public:
    using QObject::QObject;
    // Built on first use (from any thread), never destroyed.
    static InputShunt& instance();
    // Once, at set-up: every change signal that has an on_ slot to that slot.
    static void connectSlots();

    // ---- input settings of the pages only (the operations: InputSettings) ----
    static int useScreenOffsetsValue() { return useScreenOffsets() ? 1 : 0; }
    // The property is an int for QML, so the bool reads as 1 or 0. The matching Value setter maps
    // any non-zero int back to true, so 2 becomes true.
    static int previewWindowValue() { return previewWindow() ? 1 : 0; }
    // Each read fetches the whole pair again and keeps one half, so X and Y read back to back may
    // come from different pairs if a write lands between them.
    static int captureSizeX() { return captureSizeWhole().first; }
    static int captureSizeY() { return captureSizeWhole().second; }
    static int captureOffsetX() { return captureOffsetWhole().first; }
    static int captureOffsetY() { return captureOffsetWhole().second; }
    // Built afresh on each read from the model's name lists. formatListChanged and
    // inputListChanged make QML read them again.
    static QStringList formatList();
    static QStringList inputList();
    // rendererScreenChanged carries no value, so after it fires QML reads the screen index back
    // through this getter.
    static int rendererScreen();
    static void setRendererScreen(int screen);
    static bool mediaAutoPlay();
    static void setMediaAutoPlay(bool on);
    // fallbackMedia and allowedTransitions cross as QString here, unlike the std::string text
    // wrappers below, and their change signals carry no value.
    static QString fallbackMedia();
    static void setFallbackMedia(const QString& text);
    static QString allowedTransitions();
    static void setAllowedTransitions(const QString& text);
    // The fixed media offset and size are writable, unlike mediaOffsetX/Y and mediaSizeX/Y, which
    // QML can only read. Each of the four has its own change signal.
    static int mediaFixedOffsetX();
    static int mediaFixedOffsetY();
    static int mediaFixedSizeX();
    static int mediaFixedSizeY();
    static void setMediaFixedOffsetX(int value);
    static void setMediaFixedOffsetY(int value);
    static void setMediaFixedSizeX(int value);
    static void setMediaFixedSizeY(int value);
    // As with the capture pairs, each half comes from a fresh read of the whole window offset.
    static int windowOffsetX() { return windowOffsetWhole().first; }
    static int windowOffsetY() { return windowOffsetWhole().second; }
    // keepOnTopChanged carries the new bool, unlike the renderer screen and media signals beside
    // it.
    static bool keepOnTop();
    static void setKeepOnTop(bool on);

    // ---- the QML surface's conversions ----
    static void setScrapeOffsetX(int value) { setScrapeOffset(value, 0xFFFF); }
    // Every single-axis setter fills the other axis with a marker and leaves its meaning to the
    // two-axis operation: 0xFFFF for the scrape, capture and window offsets, and -1 for scrape
    // size, destination and renderer size. For example, setScrapeOffsetY(20) calls
    // setScrapeOffset(0xFFFF, 20). The markers differ by operation, so a new setter must copy its
    // sibling's.
    static void setScrapeOffsetY(int value) { setScrapeOffset(0xFFFF, value); }
    static void setScrapeSizeX(int value) { setScrapeSize(value, -1); }
    static void setScrapeSizeY(int value) { setScrapeSize(-1, value); }
    static void setDestinationX(int value) { setDestination(value, -1); }
    static void setDestinationY(int value) { setDestination(-1, value); }
    // Capture size alone uses 0 as the marker for the other axis.
    static void setCaptureSizeX(int value) { setCaptureSize(value, 0); }
    static void setCaptureSizeY(int value) { setCaptureSize(0, value); }
    static void setCaptureOffsetX(int value) { setCaptureOffset(value, 0xFFFF); }
    static void setCaptureOffsetY(int value) { setCaptureOffset(0xFFFF, value); }
    static void setUseScreenOffsetsValue(int value) { setUseScreenOffsets(value != 0); }
    static void setPreviewWindowValue(int value) { setPreviewWindow(value != 0); }
    static void setRendererSizeX(int value) { setRendererSize(value, -1); }
    static void setRendererSizeY(int value) { setRendererSize(-1, value); }
    static void setWindowOffsetX(int value) { setWindowOffset(value, 0xFFFF); }
    static void setWindowOffsetY(int value) { setWindowOffset(0xFFFF, value); }
    // fromStdString reads the bytes as UTF-8 and toUtf8 writes them back as UTF-8, so a non-ASCII
    // name survives a round trip between QML and the stored std::string.
    static QString rendererText() { return QString::fromStdString(renderer()); }
    static void setRendererText(const QString& text) { setRenderer(text.toUtf8().toStdString()); }
    static QString mediaPlaylistText() { return QString::fromStdString(mediaPlaylist()); }
    static void setMediaPlaylistText(const QString& text) { setMediaPlaylist(text.toUtf8().toStdString()); }
    static QString onMediaTransitionTypeText() { return QString::fromStdString(onMediaTransitionType()); }
    static void setOnMediaTransitionTypeText(const QString& text)
    {
        setOnMediaTransitionType(text.toUtf8().toStdString());
    }
    static QString onMediaPlaylistText() { return QString::fromStdString(onMediaPlaylist()); }
    static void setOnMediaPlaylistText(const QString& text) { setOnMediaPlaylist(text.toUtf8().toStdString()); }
    static QString windowTitleText() { return QString::fromStdString(windowTitle()); }
    static void setWindowTitleText(const QString& text) { setWindowTitle(text.toUtf8().toStdString()); }
    static QString windowClassText() { return QString::fromStdString(windowClass()); }
    static void setWindowClassText(const QString& text) { setWindowClass(text.toUtf8().toStdString()); }
    static QString windowExeText() { return QString::fromStdString(windowExe()); }
    static void setWindowExeText(const QString& text) { setWindowExe(text.toUtf8().toStdString()); }
    // Surface flags of other platforms: fixed, writes ignored.
    static bool hardwareSurface() { return false; }
    static bool frontSurface() { return false; }
    static bool windowLocked() { return true; }
    static void setHardwareSurface(bool) {}
    static void setFrontSurface(bool) {}
    static void setWindowLocked(bool) {}

    // ---- the applet and window lists ----
    AppListModel* rendererList() const { return rendererList_; }
    WindowListModel* windowList() const { return windowList_; }
    // The windowList property is writable from QML through this setter, which replaces the stored
    // pointer.
    void setWindowList(WindowListModel* model);
    // The applet list from the data root's "renderers" folder, the built-in player first. Once,
    // at set-up.
    void buildRendererList();
    // Announces the effective window texts again and points the capture at them.
    void refreshWindowTarget();
    Q_INVOKABLE void generateWindowList();
    // QML picks between the two overloads by argument count: one index, or three texts.
    Q_INVOKABLE void selectWindow(int index);
    // Takes the same three texts that the windowTitle, windowClass and windowExe properties carry.
    Q_INVOKABLE void selectWindow(const QString& title, const QString& windowClass, const QString& exe);

Q_SIGNALS:
    // Signals up to previewWindowChanged carry the new value. From formatListChanged on, most
    // carry none and listeners read the getter. inputChanged in shunts.cpp chooses int, bool or no
    // argument per signal to match these declarations.
    void scrapeOffsetXChanged(int value);
    void scrapeOffsetYChanged(int value);
    void scrapeMethodChanged(int value);
    void frameRateChanged(int value);
    void scrapeResizeChanged(bool value);
    void scrapeSizeXChanged(int value);
    void scrapeSizeYChanged(int value);
    void destinationXChanged(int value);
    void destinationYChanged(int value);
    void showRegionsChanged(bool value);
    void mouseDragChanged(int value);
    void captureAvailableChanged(bool value);
    void useCaptureChanged(bool value);
    void captureFormatChanged(int value);
    void captureInputChanged(int value);
    void captureResizeChanged(int value);
    void captureSizeXChanged(int value);
    void captureSizeYChanged(int value);
    void captureOffsetXChanged(int value);
    void captureOffsetYChanged(int value);
    void deinterlacedMethodChanged(int value);
    void useScreenOffsetsChanged(bool value);
    void previewWindowChanged(bool value);
    void formatListChanged();
    void inputListChanged();
    void useRendererChanged(bool value);
    void keepOnTopChanged(bool value);
    // Emitted by the views' rendererChanged hook with the name as text, not by inputChanged.
    void rendererChanged(const QString& value);
    void rendererSizeMethodChanged(int value);
    void rendererScreenChanged();
    void rendererSizeXChanged(int value);
    void rendererSizeYChanged(int value);
    // rendererInternal reads internalPlayerActive and has no setter, so this signal is its only
    // notification; inputChanged emits it without a value.
    void rendererInternalChanged();
    void rendererListChanged();
    void fallbackMediaChanged();
    void allowedTransitionsChanged();
    // The media player signals carry no value. inputChanged maps each media InputSignal to one of
    // these through TAV_NONE, and QML then re-reads the getter.
    void mediaPlayerModeChanged();
    void mediaPlaylistChanged();
    void mediaDwellChanged();
    void mediaDwellMultiplierChanged();
    void mediaModuloChanged();
    void mediaTransitionTimeChanged();
    void mediaAspectChanged();
    void onMediaDwellChanged();
    void onMediaTransitionTimeChanged();
    void onMediaTransitionTypeChanged();
    void onMediaPlaylistChanged();
    void mediaAutoPlayChanged();
    void mediaHueChanged();
    void mediaSaturationChanged();
    void mediaContrastChanged();
    void mediaBrightnessChanged();
    void mediaFixedOffsetXChanged();
    void mediaFixedOffsetYChanged();
    void mediaFixedSizeXChanged();
    void mediaFixedSizeYChanged();
    void mediaOffsetXChanged();
    void mediaOffsetYChanged();
    void mediaSizeXChanged();
    void mediaSizeYChanged();
    void useWindowCaptureChanged();
    // windowFound is read-only to QML. This signal is its only notification, and it has no
    // InputSignal case in shunts.cpp.
    void windowFoundChanged();
    void windowListChanged();
    void windowTitleChanged();
    void windowClassChanged();
    void windowExeChanged();
    void windowMatchChanged();
    void windowOffsetXChanged();
    void windowOffsetYChanged();
    void windowSizeMethodChanged();
    void windowScreenChanged();
    void windowSizeXChanged();
    void windowSizeYChanged();
    // The surface flags' getters are fixed, so these signals bring no new value when emitted.
    void hardwareSurfaceChanged();
    void frontSurfaceChanged();
    void windowLockedChanged();
    // No property of this class names these two as NOTIFY. They reach listeners only through
    // signal handlers and their on_ slots.
    void rendererCurrentWidthChanged();
    void rendererCurrentHeightChanged();

public Q_SLOTS:
    // Linked by connectSlots, so changes emitted before that call update QML bindings only.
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
    void on_useScreenOffsetsChanged(bool value);
    void on_previewWindowChanged(bool value);
    // The list slots take no argument, like their signals. formatListChanged reaches here from the
    // FormatList case in inputChanged.
    void on_formatListChanged();
    void on_inputListChanged();
    void on_useRendererChanged(bool value);
    void on_keepOnTopChanged(bool value);
    // Receives the renderer name as text, the only slot in the renderer group that carries a
    // string.
    void on_rendererChanged(const QString& value);
    void on_rendererSizeMethodChanged(int value);
    void on_rendererScreenChanged();
    void on_rendererSizeXChanged(int value);
    void on_rendererSizeYChanged(int value);
    void on_rendererInternalChanged();
    void on_rendererListChanged();
    void on_fallbackMediaChanged();
    void on_allowedTransitionsChanged();
    void on_mediaPlayerModeChanged();
    void on_mediaPlaylistChanged();
    void on_mediaDwellChanged();
    void on_mediaDwellMultiplierChanged();
    void on_mediaModuloChanged();
    void on_mediaTransitionTimeChanged();
    void on_mediaAspectChanged();
    void on_onMediaDwellChanged();
    void on_onMediaTransitionTimeChanged();
    void on_onMediaTransitionTypeChanged();
    void on_onMediaPlaylistChanged();
    void on_mediaAutoPlayChanged();
    void on_mediaHueChanged();
    void on_mediaSaturationChanged();
    void on_mediaContrastChanged();
    void on_mediaBrightnessChanged();
    void on_mediaFixedOffsetXChanged();
    void on_mediaFixedOffsetYChanged();
    void on_mediaFixedSizeXChanged();
    void on_mediaFixedSizeYChanged();
    void on_mediaOffsetXChanged();
    void on_mediaOffsetYChanged();
    void on_mediaSizeXChanged();
    void on_mediaSizeYChanged();
    // From here to the end, the slots take no argument and mirror value-less signals.
    void on_useWindowCaptureChanged();
    void on_windowFoundChanged();
    void on_windowListChanged();
    void on_windowTitleChanged();
    void on_windowClassChanged();
    void on_windowExeChanged();
    void on_windowMatchChanged();
    void on_windowOffsetXChanged();
    void on_windowOffsetYChanged();
    void on_windowSizeMethodChanged();
    void on_windowScreenChanged();
    void on_windowSizeXChanged();
    void on_windowSizeYChanged();
    void on_hardwareSurfaceChanged();
    void on_frontSurfaceChanged();
    void on_windowLockedChanged();
    void on_rendererCurrentWidthChanged();
    void on_rendererCurrentHeightChanged();

private:
    // Plain pointers that start null. No destructor is declared here, so this object never deletes
    // them.
    AppListModel* rendererList_ = nullptr;
    WindowListModel* windowList_ = nullptr;
};

// The main window, which draws the input regions and runs the Lua of a trusted renderer applet;
// set by the window while it lives (null before and after).
void setInputWindow(QObject* window);

// Registers the views of the wall model and of the input settings (model/wall_views.h,
// model/input_operations.h) once; later calls do nothing. At start-up, and wherever "inputs"
// comes into being first.
void registerModelViews();

} // namespace tavrel
