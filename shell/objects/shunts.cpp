/*
 * Bridges the input settings operations to the QML layer. An InputViews implementation, installed
 * once through registerModelViews, turns each InputSignal into the matching InputShunt signal, and
 * forwards renderer, snack, app-button and region requests to the global object and the main
 * window. The main window is held in an atomic pointer set by setInputWindow, so calls from other
 * threads read it without a lock. InputShunt::instance builds the object lazily, moves it to the
 * GUI thread and registers the views before returning. The format and input lists are converted
 * from UTF-8 std::string into QStringList.
 */
#include "shell/objects/shunts.h"

#include "model/renderer_state.h"
#include "shell/objects/global_shunt.h"

#include <QColor>
#include <QCoreApplication>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>

#include <atomic>

namespace tavrel {

namespace {

// Atomic because setInputWindow runs on the GUI thread while the views may be called from threads
// still at work. Each reader loads the pointer once and uses that copy.
std::atomic<QObject*> inputWindow{nullptr};

// The input settings operations announce their changes on "inputs" and reach the window, the
// global object and the renderer applet through here.
class InputShuntViews final : public InputViews {
public:
    void inputChanged(InputSignal what, int value) override;
    void rendererChanged(const std::string& name) override
    {
        // The switch in inputChanged has no renderer case, so a renderer change travels through
        // this separate hook and carries its UTF-8 name as text.
        Q_EMIT InputShunt::instance().rendererChanged(QString::fromStdString(name));
    }
    void restartRequired() override
    {
        // Nothing is stored: the request only shows a snack on the global object with fixed text
        // and colours.
        GlobalShunt::instance().showSnack(QStringLiteral("Restart required..."), QColor(QStringLiteral("#53902c")),
                                          QColor(QStringLiteral("white")));
    }
    void showAppButton(bool on) override { Q_EMIT GlobalShunt::instance().showAppButtonChanged(on); }
    void drawRegions(bool on) override
    {
        // invokeMethod looks drawFences up by name. AutoConnection queues the call when it comes
        // from another thread and runs it directly on the window's own thread. Before the window
        // is set, or after it is cleared, the request is dropped.
        if (QObject* window = inputWindow.load())
            QMetaObject::invokeMethod(window, "drawFences", Qt::AutoConnection, Q_ARG(bool, on));
    }
    void connectRendererApplet(bool trusted) override;
    // Both answers come from the settings object, which reports false for each.
    bool broadsignInstalled() override { return SettingsShunt::instance().broadsignInstalled(); }
    bool scalaInstalled() override { return SettingsShunt::instance().scalaInstalled(); }
};

void InputShuntViews::inputChanged(InputSignal what, int value)
{
    // Each macro expands to one case that emits and returns. TAV_INT passes the int, TAV_BOOL
    // turns it into a bool (0 gives false, 2 gives true), and TAV_NONE drops it and emits a
    // value-less signal. An InputSignal with no case falls out of the switch and emits nothing.
    // The macros are undefined afterwards so their names stay local to this function.
    InputShunt& shunt = InputShunt::instance();
#define TAV_INT(name, signal)                                                                                      \
    case InputSignal::name:                                                                                        \
        Q_EMIT shunt.signal(value);                                                                                \
        return;
#define TAV_BOOL(name, signal)                                                                                     \
    case InputSignal::name:                                                                                        \
        Q_EMIT shunt.signal(value != 0);                                                                           \
        return;
#define TAV_NONE(name, signal)                                                                                     \
    case InputSignal::name:                                                                                        \
        Q_EMIT shunt.signal();                                                                                     \
        return;
    switch (what) {
        TAV_INT(ScrapeOffsetX, scrapeOffsetXChanged)
        TAV_INT(ScrapeOffsetY, scrapeOffsetYChanged)
        TAV_INT(ScrapeMethod, scrapeMethodChanged)
        TAV_INT(FrameRate, frameRateChanged)
        TAV_BOOL(ScrapeResize, scrapeResizeChanged)
        TAV_INT(ScrapeSizeX, scrapeSizeXChanged)
        TAV_INT(ScrapeSizeY, scrapeSizeYChanged)
        TAV_INT(DestinationX, destinationXChanged)
        TAV_INT(DestinationY, destinationYChanged)
        TAV_BOOL(ShowRegions, showRegionsChanged)
        TAV_INT(MouseDrag, mouseDragChanged)
        TAV_BOOL(UseCapture, useCaptureChanged)
        TAV_INT(CaptureFormat, captureFormatChanged)
        TAV_INT(CaptureInput, captureInputChanged)
        TAV_INT(CaptureResize, captureResizeChanged)
        TAV_INT(CaptureSizeX, captureSizeXChanged)
        TAV_INT(CaptureSizeY, captureSizeYChanged)
        TAV_INT(CaptureOffsetX, captureOffsetXChanged)
        TAV_INT(CaptureOffsetY, captureOffsetYChanged)
        TAV_INT(DeinterlacedMethod, deinterlacedMethodChanged)
        TAV_BOOL(UseScreenOffsets, useScreenOffsetsChanged)
        TAV_BOOL(PreviewWindow, previewWindowChanged)
        TAV_NONE(FormatList, formatListChanged)
        TAV_BOOL(UseRenderer, useRendererChanged)
        TAV_INT(RendererSizeMethod, rendererSizeMethodChanged)
        TAV_INT(RendererSizeX, rendererSizeXChanged)
        TAV_INT(RendererSizeY, rendererSizeYChanged)
        TAV_NONE(RendererInternal, rendererInternalChanged)
        TAV_NONE(MediaPlayerMode, mediaPlayerModeChanged)
        TAV_NONE(MediaPlaylist, mediaPlaylistChanged)
        TAV_NONE(MediaDwell, mediaDwellChanged)
        TAV_NONE(MediaDwellMultiplier, mediaDwellMultiplierChanged)
        TAV_NONE(MediaModulo, mediaModuloChanged)
        TAV_NONE(MediaTransitionTime, mediaTransitionTimeChanged)
        TAV_NONE(MediaAspect, mediaAspectChanged)
        TAV_NONE(OnMediaDwell, onMediaDwellChanged)
        TAV_NONE(OnMediaTransitionTime, onMediaTransitionTimeChanged)
        TAV_NONE(OnMediaTransitionType, onMediaTransitionTypeChanged)
        TAV_NONE(OnMediaPlaylist, onMediaPlaylistChanged)
        TAV_NONE(MediaHue, mediaHueChanged)
        TAV_NONE(MediaSaturation, mediaSaturationChanged)
        TAV_NONE(MediaContrast, mediaContrastChanged)
        TAV_NONE(MediaBrightness, mediaBrightnessChanged)
        TAV_NONE(MediaOffsetX, mediaOffsetXChanged)
        TAV_NONE(MediaOffsetY, mediaOffsetYChanged)
        TAV_NONE(MediaSizeX, mediaSizeXChanged)
        TAV_NONE(MediaSizeY, mediaSizeYChanged)
        TAV_NONE(UseWindowCapture, useWindowCaptureChanged)
        TAV_NONE(WindowTitle, windowTitleChanged)
        TAV_NONE(WindowClass, windowClassChanged)
        TAV_NONE(WindowExe, windowExeChanged)
        TAV_NONE(WindowMatch, windowMatchChanged)
        TAV_NONE(WindowOffsetX, windowOffsetXChanged)
        TAV_NONE(WindowOffsetY, windowOffsetYChanged)
        TAV_NONE(WindowSizeMethod, windowSizeMethodChanged)
        TAV_NONE(WindowScreen, windowScreenChanged)
        TAV_NONE(WindowSizeX, windowSizeXChanged)
        TAV_NONE(WindowSizeY, windowSizeYChanged)
    }
#undef TAV_INT
#undef TAV_BOOL
#undef TAV_NONE
}

// The renderer window's applet asks for Lua through its executeLua signal; one connection
// however often the renderer is switched on or changed. Sandboxed content is untrusted: only the
// built-in player, or an applet run with the sandbox off, may reach the console.
void InputShuntViews::connectRendererApplet(bool trusted)
{
    // Returns without touching any connection when there is no renderer view, no root item, no
    // window, or a root that declares no executeLua(QString). Checking for the signal first avoids
    // a failed connect on a root that lacks it.
    QQuickView* view = RendererState::instance().view;
    QObject* window = inputWindow.load();
    if (!view || !view->rootObject() || !window)
        return;
    QObject* root = view->rootObject();
    if (root->metaObject()->indexOfSignal("executeLua(QString)") < 0)
        return;
    // With trusted set, UniqueConnection keeps repeated calls to a single link; with it clear, the
    // same link is removed. For example, trusted, trusted, untrusted leaves the applet with no
    // console.
    if (trusted)
        QObject::connect(root, SIGNAL(executeLua(QString)), window, SLOT(on_qmlLua(QString)), Qt::UniqueConnection);
    else
        QObject::disconnect(root, SIGNAL(executeLua(QString)), window, SLOT(on_qmlLua(QString)));
}

} // namespace

void setInputWindow(QObject* window)
{
    inputWindow.store(window);
}

void registerModelViews()
{
    // registerFacadeViews runs on every call. Only the installation of InputShuntViews below is
    // guarded, by a function-local static whose initialiser runs once even under concurrent first
    // calls.
    registerFacadeViews();
    // Never destroyed, like the objects they reach: threads still at work while the program ends
    // may announce a change.
    static const bool registered = (setInputViews(new InputShuntViews), true);
    (void)registered;
}

// Never destroyed: QML and queued calls may still refer to them while the program ends.

InputShunt& InputShunt::instance()
{
    // A function-local static, so concurrent first callers wait for a single construction. The
    // object is parentless, which is what lets moveToThread move it; without an application object
    // it stays on the thread that created it.
    static InputShunt* shunt = [] {
        auto* object = new InputShunt;
        // A script may be first to ask; the object and its broadcasting slots belong to the GUI thread.
        if (QCoreApplication* app = QCoreApplication::instance(); app && object->thread() != app->thread())
            object->moveToThread(app->thread());
        // Ensures the input views exist whenever this object does, whichever of start-up or a
        // script reaches it first.
        registerModelViews();
        return object;
    }();
    return *shunt;
}

QStringList InputShunt::formatList()
{
    // Converts each UTF-8 name in order; an empty source gives an empty list.
    QStringList names;
    for (const auto& name : formatNames())
        names.append(QString::fromStdString(name));
    return names;
}

QStringList InputShunt::inputList()
{
    QStringList names;
    for (const auto& name : inputNames())
        names.append(QString::fromStdString(name));
    return names;
}

} // namespace tavrel
