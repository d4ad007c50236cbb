/*
 * Carries change notices from the model layer to the Qt side. InputShuntViews turns input-setting
 * changes into InputShunt signals and calls on GlobalShunt, SettingsShunt and the controller
 * window. FacadeViews turns wall changes into signals of the screen and section facades and keeps
 * the "screenModel" list and its context property in step. registerModelViews installs one
 * instance of each through setInputViews and setWallViews.
 */
#include "shell/objects/model_views.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "model/input_operations.h"
#include "model/renderer_state.h"
#include "model/wall_views.h"
#include "shell/objects/facade_access.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/screen_qml.h"
#include "shell/objects/settings_shunt.h"
#include "shell/objects/shunts.h"
#include "shell/window/controller_window.h"

#include <QColor>
#include <QMetaObject>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>

namespace tavrel {

namespace {

// The input settings operations announce their changes on "inputs" and reach the window, the
// global object and the renderer applet through here.
class InputShuntViews final : public InputViews {
public:
    void inputChanged(InputSignal what, int value) override;
    // The renderer name reaches QML converted from std::string with QString::fromStdString.
    void rendererChanged(const std::string& name) override
    {
        Q_EMIT InputShunt::instance().rendererChanged(QString::fromStdString(name));
    }
    void restartRequired() override
    {
        // Only shows a notice; nothing is restarted here.
        GlobalShunt::instance().showSnack(QStringLiteral("Restart required..."), QColor(QStringLiteral("#53902c")),
                                          QColor(QStringLiteral("white")));
    }
    void showAppButton(bool on) override { Q_EMIT GlobalShunt::instance().showAppButtonChanged(on); }
    void drawRegions(bool on) override
    {
        // Nothing happens without a controller window. "drawFences" is looked up by name at run
        // time, so it must stay invokable on ControllerWindow. AutoConnection queues the call when
        // the caller's thread is not the window's.
        if (ControllerWindow* window = controllerWindow())
            QMetaObject::invokeMethod(window, "drawFences", Qt::AutoConnection, Q_ARG(bool, on));
    }
    void connectRendererApplet(bool trusted) override;
    // Both answers come straight from SettingsShunt.
    bool broadsignInstalled() override { return SettingsShunt::instance().broadsignInstalled(); }
    bool scalaInstalled() override { return SettingsShunt::instance().scalaInstalled(); }
};

// Every case emits one signal and returns. Integer settings pass the value as it is, boolean ones
// pass value != 0 (so 2 gives true), and the rest drop the value and leave QML to read the setting
// again.
void InputShuntViews::inputChanged(InputSignal what, int value)
{
    InputShunt& shunt = InputShunt::instance();
// Each macro expands to a case label, one emit and a return, so a case never falls through into
// the next.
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
    // An InputSignal with no case here leaves the switch without emitting anything.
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
        TAV_INT(UseScreenOffsets, useScreenOffsetsChanged)
        TAV_INT(PreviewWindow, previewWindowChanged)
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
    // Returns quietly while the view, its root object or the window is missing, and leaves the
    // connection as it was.
    QQuickView* view = RendererState::instance().view;
    ControllerWindow* window = controllerWindow();
    if (!view || !view->rootObject() || !window)
        return;
    QObject* root = view->rootObject();
    // A root object without an executeLua(QString) signal has nothing to connect or disconnect.
    if (root->metaObject()->indexOfSignal("executeLua(QString)") < 0)
        return;
    // UniqueConnection stops repeated calls from adding more connections, so each executeLua
    // reaches on_qmlLua once. The untrusted branch removes that same sender and slot pair if it
    // exists.
    if (trusted)
        QObject::connect(root, SIGNAL(executeLua(QString)), window, SLOT(on_qmlLua(QString)), Qt::UniqueConnection);
    else
        QObject::disconnect(root, SIGNAL(executeLua(QString)), window, SLOT(on_qmlLua(QString)));
}

QString qs(const std::string& text)
{
    // The explicit length keeps embedded NUL characters and does not rely on a terminator.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// number is n.number narrowed to int and flag is n.number != 0. The brightness, colour, gamma,
// contrast, saturation and target signals receive n.number unchanged, and the offset, size,
// geometry and sections signals carry no value.
void emitScreen(ScreenQml& q, const ScreenNotice& n)
{
    const int number = static_cast<int>(n.number);
    // For example, a Heat notice with number 0 emits heatChanged(false), and any other number
    // emits true.
    const bool flag = n.number != 0;
    switch (n.what) {
    case ScreenSignal::Name: Q_EMIT q.nameChanged(qs(n.text)); return;
    case ScreenSignal::Id: Q_EMIT q.idChanged(qs(n.text)); return;
    case ScreenSignal::SensorUrl: Q_EMIT q.sensorUrlChanged(qs(n.text)); return;
    case ScreenSignal::Brightness: Q_EMIT q.brightnessChanged(n.number); return;
    case ScreenSignal::Red: Q_EMIT q.redChanged(n.number); return;
    case ScreenSignal::Green: Q_EMIT q.greenChanged(n.number); return;
    case ScreenSignal::Blue: Q_EMIT q.blueChanged(n.number); return;
    case ScreenSignal::Gamma: Q_EMIT q.gammaChanged(n.number); return;
    case ScreenSignal::Contrast: Q_EMIT q.contrastChanged(n.number); return;
    case ScreenSignal::Saturation: Q_EMIT q.saturationChanged(n.number); return;
    case ScreenSignal::LumBrightness: Q_EMIT q.lumBrightnessChanged(n.number); return;
    case ScreenSignal::Target: Q_EMIT q.targetChanged(n.number); return;
    case ScreenSignal::Format: Q_EMIT q.formatChanged(number); return;
    case ScreenSignal::Input: Q_EMIT q.inputChanged(number); return;
    case ScreenSignal::Pattern: Q_EMIT q.patternChanged(number); return;
    case ScreenSignal::PatternStat: Q_EMIT q.patternStatChanged(number); return;
    case ScreenSignal::Motion: Q_EMIT q.motionChanged(number); return;
    case ScreenSignal::Angle: Q_EMIT q.angleChanged(number); return;
    case ScreenSignal::Heat: Q_EMIT q.heatChanged(flag); return;
    case ScreenSignal::ColourSpace: Q_EMIT q.colourSpaceChanged(number); return;
    case ScreenSignal::OffsetX: Q_EMIT q.offsetXChanged(); return;
    case ScreenSignal::OffsetY: Q_EMIT q.offsetYChanged(); return;
    case ScreenSignal::Geometry: Q_EMIT q.geometryChanged(); return;
    case ScreenSignal::Width: Q_EMIT q.widthChanged(); return;
    case ScreenSignal::Height: Q_EMIT q.heightChanged(); return;
    case ScreenSignal::Sections: Q_EMIT q.sectionsChanged(); return;
    case ScreenSignal::TileCount: Q_EMIT q.tileCountChanged(number); return;
    case ScreenSignal::ExpectedTileCount: Q_EMIT q.expectedTileCountChanged(number); return;
    case ScreenSignal::TargetLocked: Q_EMIT q.targetLockedChanged(number); return;
    case ScreenSignal::GeoLocked: Q_EMIT q.geoLockedChanged(flag); return;
    case ScreenSignal::CurrentTarget: Q_EMIT q.currentTargetChanged(number); return;
    case ScreenSignal::UseSunrise: Q_EMIT q.useSunriseChanged(flag); return;
    case ScreenSignal::GeoFallBack: Q_EMIT q.geoFallBackChanged(flag); return;
    case ScreenSignal::SunriseOffset: Q_EMIT q.sunriseOffsetChanged(number); return;
    case ScreenSignal::SunsetOffset: Q_EMIT q.sunsetOffsetChanged(number); return;
    case ScreenSignal::DayTime: Q_EMIT q.dayTimeChanged(number); return;
    case ScreenSignal::NightTime: Q_EMIT q.nightTimeChanged(number); return;
    case ScreenSignal::TransitionTime: Q_EMIT q.transitionTimeChanged(number); return;
    case ScreenSignal::TwilightTime: Q_EMIT q.twilightTimeChanged(number); return;
    case ScreenSignal::DayTarget: Q_EMIT q.dayTargetChanged(number); return;
    case ScreenSignal::TwilightTarget: Q_EMIT q.twilightTargetChanged(number); return;
    case ScreenSignal::NightTarget: Q_EMIT q.nightTargetChanged(number); return;
    case ScreenSignal::SensorMinL: Q_EMIT q.sensorMinLChanged(number); return;
    case ScreenSignal::SensorMaxL: Q_EMIT q.sensorMaxLChanged(number); return;
    }
}

void emitSection(SectionQml& q, const SectionNotice& n)
{
    // Sections follow the same scheme: text as UTF-8, int-narrowed numbers, and Proof as n.number
    // != 0.
    const int number = static_cast<int>(n.number);
    switch (n.what) {
    case SectionSignal::Name: Q_EMIT q.nameChanged(qs(n.text)); return;
    case SectionSignal::MapFile: Q_EMIT q.mapFileChanged(qs(n.text)); return;
    case SectionSignal::Wiring: Q_EMIT q.wiringChanged(number); return;
    case SectionSignal::TilesWide: Q_EMIT q.tilesWideChanged(number); return;
    case SectionSignal::TilesHigh: Q_EMIT q.tilesHighChanged(number); return;
    case SectionSignal::OffsetX: Q_EMIT q.offsetXChanged(); return;
    case SectionSignal::OffsetY: Q_EMIT q.offsetYChanged(); return;
    case SectionSignal::Geometry: Q_EMIT q.geometryChanged(); return;
    case SectionSignal::Proof: Q_EMIT q.proofChanged(n.number != 0); return;
    case SectionSignal::Adapter: Q_EMIT q.adapterChanged(number); return;
    }
}

// The facades of the screens and sections, "screenModel" and "global".
class FacadeViews final : public WallViews {
public:
    void screenChanged(const Screen& screen, std::initializer_list<ScreenNotice> notices) override
    {
        // withScreenQml runs the lambda only when the screen has a facade, so a screen without one
        // drops its notices. The notices are emitted in the order given.
        withScreenQml(screen, [&](ScreenQml& q) {
            for (const ScreenNotice& notice : notices)
                emitScreen(q, notice);
        });
    }

    bool sectionChanged(const ScreenSection& section, bool followsBack,
                        std::initializer_list<SectionNotice> notices) override
    {
        // The result tells whether any facade received the notices. followsBack chooses
        // withAttachedSectionQml over withSectionQml.
        bool heard = false;
        const auto tell = [&](SectionQml& q) {
            heard = true;
            for (const SectionNotice& notice : notices)
                emitSection(q, notice);
        };
        if (followsBack)
            withAttachedSectionQml(section, tell);
        else
            withSectionQml(section, tell);
        return heard;
    }

    void sectionAdded(const Screen& screen, const std::shared_ptr<ScreenSection>& section) override
    {
        // The section model receives a new facade created for the section.
        withScreenQml(screen, [&](ScreenQml& q) { q.sectionModel()->add(SectionQml::create(section)); });
    }

    void sectionRemoved(const Screen& screen, const std::shared_ptr<ScreenSection>& section) override
    {
        withScreenQml(screen, [&](ScreenQml& q) { q.sectionModel()->remove(section); });
    }

    void screenAdded(Screen& screen, int row) override
    {
        ScreenListModel& model = ScreenListModel::instance();
        // The screen's new facade goes in at the row the model layer gives, then model.changed()
        // announces it.
        model.insertRow(screen.createQml(), row);
        model.changed();
    }

    void screenRemoved(const std::shared_ptr<Screen>& screen) override
    {
        ScreenListModel& model = ScreenListModel::instance();
        // The model removes the facade belonging to this screen object, then announces the change.
        model.remove(screen);
        model.changed();
    }

    void screensRestored() override
    {
        // Rebuilds every row in ScreenList order and reuses a screen's existing facade when it has
        // one.
        ScreenListModel& model = ScreenListModel::instance();
        model.clearRows();
        for (const auto& screen : ScreenList) {
            ScreenQml* facade = nullptr;
            withScreenQml(*screen, [&](ScreenQml& q) { facade = &q; });
            if (!facade) {
                // Only a newly created facade needs its section models generated; a reused one
                // keeps its own.
                facade = screen->createQml();
                facade->generateSectionModels();
            }
            model.appendRow(facade);
        }
        // sectionsChanged is emitted only after every row is in and the model is published again.
        publishScreenModel(model);
        for (const auto& screen : ScreenList)
            withScreenQml(*screen, [](ScreenQml& q) { Q_EMIT q.sectionsChanged(); });
    }

    void screensCleared() override
    {
        // Leaves an empty model, still published, rather than removing the context property.
        ScreenListModel& model = ScreenListModel::instance();
        model.clearRows();
        publishScreenModel(model);
    }

    void expectedTileCountChanged() override { Q_EMIT GlobalShunt::instance().expectedTileCountChanged(); }
    void selectScreen(int index) override { GlobalShunt::instance().setCurrentScreen(index); }
    void selectSection(int index) override { GlobalShunt::instance().setCurrentSection(index); }

private:
    // Without a root context the model is simply not published.
    static void publishScreenModel(ScreenListModel& model)
    {
        if (QQmlContext* context = GlobalShunt::instance().rootContext)
            context->setContextProperty(QStringLiteral("screenModel"), &model);
    }
};

} // namespace

// The lambda runs only on the first call, and C++ makes that first run happen once even when
// several threads call at the same time. Later calls do nothing, so each view is installed only
// once.
void registerModelViews()
{
    // Never destroyed, like the objects they reach: threads still at work while the program ends
    // may announce a change.
    static const bool registered = [] {
        setInputViews(new InputShuntViews);
        setWallViews(new FacadeViews);
        return true;
    }();
    (void)registered;
}

} // namespace tavrel
