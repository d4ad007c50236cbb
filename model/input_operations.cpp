// The one implementation of every read and change of the input settings: the Display input,
// the capture card, the window capture, the renderer block and the media player. The pages,
// remote clients and scripts all come through here; the change signals go out on the "inputs"
// object, whose slots broadcast them.

#include "engine/black_magic.h"
#include "engine/capture.h"
#include "engine/events.h"
#include "engine/input_list.h"
#include "engine/screen.h"
#include "engine/screen_input.h"
#include "engine/screen_list.h"
#include "engine/window_capture.h"
#include "foundation/deferred_saves.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "shell/controller_window.h"
#include "shell/global_shunt.h"
#include "model/renderer_state.h"
#include "shell/settings_shunt.h"
#include "shell/shunts.h"

#include <QColor>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickView>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

namespace {

constexpr int kKeep = 0xFFFF;
constexpr int kMaxRendererSize = 4096;
const std::string kMediaPlayer = "Media Player";

std::shared_ptr<ScreenInput> displayInput()
{
    const auto& inputs = controllerSettings().inputs;
    return inputs.empty() ? nullptr : std::dynamic_pointer_cast<ScreenInput>(inputs.front());
}

std::shared_ptr<BlackMagicInput> captureInputRecord()
{
    return std::dynamic_pointer_cast<BlackMagicInput>(
        InputList::firstOfKind(controllerSettings().inputs, InputKind::Capture));
}

std::shared_ptr<WindowInput> windowInputRecord()
{
    return std::dynamic_pointer_cast<WindowInput>(
        InputList::firstOfKind(controllerSettings().inputs, InputKind::Window));
}

InputShunt& shunt()
{
    return InputShunt::instance();
}

// The renderer window's applet asks for Lua through its executeLua signal; one connection
// however often the renderer is switched on or changed. Sandboxed content is untrusted: only the
// built-in player, or an applet run with the sandbox off, may reach the console.
void connectRendererRoot()
{
    QQuickView* view = RendererState::instance().view;
    ControllerWindow* window = controllerWindow();
    if (!view || !view->rootObject() || !window)
        return;
    QObject* root = view->rootObject();
    if (root->metaObject()->indexOfSignal("executeLua(QString)") < 0)
        return;
    if (InputShunt::rendererInternal())
        QObject::connect(root, SIGNAL(executeLua(QString)), window, SLOT(on_qmlLua(QString)), Qt::UniqueConnection);
    else
        QObject::disconnect(root, SIGNAL(executeLua(QString)), window, SLOT(on_qmlLua(QString)));
}

// Display-input change of one pair: the command carries a copy taken before the change.
void setDisplayPair(std::int32_t ScreenInput::*first, std::int32_t ScreenInput::*second, int a, int b,
                    bool (*given)(int), void (InputShunt::*firstChanged)(int),
                    void (InputShunt::*secondChanged)(int))
{
    const auto display = displayInput();
    if (!display)
        return;
    auto command = InputShunt::makeScrapeUpdateCommand(*display);
    if (given(a) && a != command->input.*first) {
        command->input.*first = a;
        display.get()->*first = a;
        Q_EMIT(shunt().*firstChanged)(a);
    }
    if (given(b) && b != command->input.*second) {
        command->input.*second = b;
        display.get()->*second = b;
        Q_EMIT(shunt().*secondChanged)(b);
    }
    postCommand(command);
    armSettingsSave();
}

bool offsetGiven(int value)
{
    return value != kKeep;
}

bool sizeGiven(int value)
{
    return value >= 0;
}

template <class T>
bool sameValue(const T& a, const T& b)
{
    return a == b;
}

template <>
bool sameValue<float>(const float& a, const float& b)
{
    return InputShunt::equalToThousandths(a, b);
}

// The common pattern of a setter: compare, store, signal, save.
template <class T, class Record>
void setStored(Record& record, T Record::*field, const T& value, void (InputShunt::*changed)())
{
    if (sameValue(record.*field, value))
        return;
    record.*field = value;
    Q_EMIT(shunt().*changed)();
    armSettingsSave();
}

template <class T>
void setWindowField(T WindowInput::*field, const T& value, void (InputShunt::*changed)())
{
    if (const auto window = windowInputRecord())
        setStored(*window, field, value, changed);
}

void announceMediaArea()
{
    InputShunt& self = shunt();
    Q_EMIT self.mediaOffsetXChanged();
    Q_EMIT self.mediaOffsetYChanged();
    Q_EMIT self.mediaSizeXChanged();
    Q_EMIT self.mediaSizeYChanged();
}

// The renderer screen's enabled sections (all of them when those have no width), if it exists.
bool rendererScreenBounds(PixelRect& rect, bool size)
{
    const int index = controllerSettings().renderer.screen;
    std::shared_ptr<Screen> screen;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        if (index < 0 || index >= static_cast<int>(ScreenList.size()))
            return false;
        screen = ScreenList[static_cast<std::size_t>(index)];
    }
    if (!screen)
        return false;
    rect = screen->enabledBounds();
    if (size && rect.width == 0)
        rect = screen->bounds();
    return true;
}

SectionExtent extentNow()
{
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    return sectionExtent;
}

struct WindowDefaults {
    const char* title;
    const char* windowClass;
    const char* exe;
};

WindowDefaults windowDefaults()
{
    if (InputShunt::useRenderer() && InputShunt::rendererInternal())
        return {"Tavrel Media Player", "Qt5QWindowOwnDCIcon", "Tavrel.exe"};
    if (SettingsShunt::instance().broadsignInstalled())
        return {"BroadSign Player", "Qt5QWindowOwnDCIcon", "bsp.exe"};
    if (SettingsShunt::instance().scalaInstalled())
        return {"Scala Player", "", "scala.exe"};
    return {"", "", ""};
}

std::string windowText(std::string WindowInput::*field, const char* WindowDefaults::*fallback)
{
    const auto window = windowInputRecord();
    if (!window)
        return {};
    if (!window->title.empty() || !window->windowClass.empty() || !window->exe.empty())
        return (*window).*field;
    return windowDefaults().*fallback;
}

} // namespace

bool InputShunt::equalToThousandths(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return true;
    return std::trunc(static_cast<double>(a) * 1000.0) == std::trunc(static_cast<double>(b) * 1000.0);
}

std::shared_ptr<ScrapeUpdateCommand> InputShunt::makeScrapeUpdateCommand(const ScreenInput& input)
{
    return std::make_shared<ScrapeUpdateCommand>(input);
}

// ---- Display input ----

void InputShunt::setScrapeOffset(int x, int y)
{
    setDisplayPair(&ScreenInput::x, &ScreenInput::y, x, y, offsetGiven, &InputShunt::scrapeOffsetXChanged,
                   &InputShunt::scrapeOffsetYChanged);
}

void InputShunt::setScrapeSize(int width, int height)
{
    setDisplayPair(&ScreenInput::width, &ScreenInput::height, width, height, sizeGiven,
                   &InputShunt::scrapeSizeXChanged, &InputShunt::scrapeSizeYChanged);
}

void InputShunt::setDestination(int width, int height)
{
    setDisplayPair(&ScreenInput::destWidth, &ScreenInput::destHeight, width, height, sizeGiven,
                   &InputShunt::destinationXChanged, &InputShunt::destinationYChanged);
}

void InputShunt::setScrapeResize(bool on)
{
    const auto display = displayInput();
    if (!display)
        return;
    auto command = makeScrapeUpdateCommand(*display);
    if (command->input.stretch != on) {
        command->input.stretch = on;
        display->stretch = on;
        Q_EMIT shunt().scrapeResizeChanged(on);
    }
    postCommand(command);
    armSettingsSave();
}

void InputShunt::setScrapeMethod(int method)
{
    if (static_cast<unsigned>(method) > 1u) {
        log("Unknown scrape method", LogLevel::Plain);
        return;
    }
    const auto display = displayInput();
    if (!display || display->scrapeMode == method)
        return;
    GlobalShunt::instance().showSnack(QStringLiteral("Restart required..."), QColor(QStringLiteral("#53902c")),
                                      QColor(QStringLiteral("white")));
    display->scrapeMode = method;
    Q_EMIT shunt().scrapeMethodChanged(method);
    auto command = makeScrapeUpdateCommand(*display);
    command->input.scrapeMode = method;
    postCommand(command);
    armSettingsSave();
}

std::pair<float, float> InputShunt::scrapeOffset()
{
    const auto d = displayInput();
    return d ? std::pair<float, float>(static_cast<float>(d->x), static_cast<float>(d->y)) : std::pair<float, float>();
}

std::pair<float, float> InputShunt::scrapeSize()
{
    const auto d = displayInput();
    return d ? std::pair<float, float>(static_cast<float>(d->width), static_cast<float>(d->height))
             : std::pair<float, float>();
}

std::pair<float, float> InputShunt::destination()
{
    const auto d = displayInput();
    return d ? std::pair<float, float>(static_cast<float>(d->destWidth), static_cast<float>(d->destHeight))
             : std::pair<float, float>();
}

int InputShunt::scrapeOffsetX()
{
    return static_cast<int>(scrapeOffset().first);
}

int InputShunt::scrapeOffsetY()
{
    return static_cast<int>(scrapeOffset().second);
}

int InputShunt::scrapeSizeX()
{
    return static_cast<int>(scrapeSize().first);
}

int InputShunt::scrapeSizeY()
{
    return static_cast<int>(scrapeSize().second);
}

int InputShunt::destinationX()
{
    return static_cast<int>(destination().first);
}

int InputShunt::destinationY()
{
    return static_cast<int>(destination().second);
}

int InputShunt::scrapeMethod()
{
    const auto d = displayInput();
    return d ? d->scrapeMode : 0;
}

bool InputShunt::scrapeResize()
{
    const auto d = displayInput();
    return d ? d->stretch : false;
}

// ---- global group ----

void InputShunt::setFrameRate(int divider)
{
    divider = std::clamp(divider, 0, 2);
    GlobalSettings& global = controllerSettings().global;
    if (global.captureSkip == divider)
        return;
    global.captureSkip = divider;
    Q_EMIT shunt().frameRateChanged(divider);
    armSettingsSave();
}

int InputShunt::frameRate()
{
    return controllerSettings().global.captureSkip;
}

void InputShunt::setShowRegions(bool on)
{
    GlobalSettings& global = controllerSettings().global;
    if (global.displayFences == on)
        return;
    global.displayFences = on;
    Q_EMIT shunt().showRegionsChanged(on);
    armSettingsSave();
    if (ControllerWindow* window = controllerWindow())
        QMetaObject::invokeMethod(window, "drawFences", Qt::AutoConnection, Q_ARG(bool, on));
}

bool InputShunt::showRegions()
{
    return controllerSettings().global.displayFences;
}

// ---- capture input ----

void InputShunt::setUseCapture(bool on)
{
    const auto capture = captureInputRecord();
    if (!capture)
        return;
    const bool changed = capture->enabled != on;
    capture->enabled = on;
    // Asked again, the card is started or stopped again: a stalled card gets a fresh start.
    if (on)
        capture->start();
    else
        capture->stop();
    if (!changed)
        return;
    Q_EMIT shunt().useCaptureChanged(on);
    armSettingsSave();
}

void InputShunt::setPreviewWindow(bool on)
{
    const auto capture = captureInputRecord();
    if (!capture || capture->preview == on)
        return;
    capture->preview = on;
    if (!on)
        capture->hidePreview(false);
    else if (capture->running)
        capture->showPreview();
    Q_EMIT shunt().previewWindowChanged(on);
    armSettingsSave();
}

void InputShunt::setCaptureFormat(int index)
{
    const auto capture = captureInputRecord();
    if (!capture || capture->displayModeIndex.load() == index)
        return;
    capture->setDisplayMode(index);
    Q_EMIT shunt().captureFormatChanged(index);
    armSettingsSave();
}

void InputShunt::setCaptureInput(int index)
{
    const auto capture = captureInputRecord();
    if (!capture || static_cast<std::uint32_t>(index) == capture->inputConnectionIndex())
        return;
    capture->setInputConnection(index);
    InputShunt& self = shunt();
    Q_EMIT self.captureInputChanged(index);
    Q_EMIT self.formatListChanged();
    Q_EMIT self.captureFormatChanged(capture->displayModeIndex.load());
    armSettingsSave();
}

void InputShunt::setCaptureResize(int method)
{
    const auto capture = captureInputRecord();
    if (!capture)
        return;
    const bool changed = capture->scaling.load() != method;
    capture->setScaling(method);
    if (!changed)
        return;
    Q_EMIT shunt().captureResizeChanged(method);
    log("Input scaling changed to:" + std::to_string(method), LogLevel::Plain);
    armSettingsSave();
}

void InputShunt::setDeinterlacedMethod(int method)
{
    const auto capture = captureInputRecord();
    if (!capture || capture->deinterlace.load() == method)
        return;
    capture->setDeinterlace(method);
    Q_EMIT shunt().deinterlacedMethodChanged(method);
    armSettingsSave();
}

void InputShunt::setUseScreenOffsets(bool on)
{
    const auto capture = captureInputRecord();
    if (!capture || capture->useScreenOffsets == on)
        return;
    capture->useScreenOffsets = on;
    Q_EMIT shunt().useScreenOffsetsChanged(on ? 1 : 0);
    armSettingsSave();
}

void InputShunt::setCaptureSize(int width, int height)
{
    if (!captureInputRecord())
        return;
    if (width > 0 && width != tavrel::captureSizeX.load()) {
        tavrel::captureSizeX = width;
        Q_EMIT shunt().captureSizeXChanged(width);
    }
    if (height > 0 && height != tavrel::captureSizeY.load()) {
        tavrel::captureSizeY = height;
        Q_EMIT shunt().captureSizeYChanged(height);
    }
    armSettingsSave();
}

void InputShunt::setCaptureOffset(int x, int y)
{
    if (!captureInputRecord())
        return;
    if (x != kKeep && x != tavrel::captureOffsetX.load()) {
        tavrel::captureOffsetX = x;
        Q_EMIT shunt().captureOffsetXChanged(x);
    }
    if (y != kKeep && y != tavrel::captureOffsetY.load()) {
        tavrel::captureOffsetY = y;
        Q_EMIT shunt().captureOffsetYChanged(y);
    }
    armSettingsSave();
}

bool InputShunt::captureAvailable()
{
    const auto capture = captureInputRecord();
    return capture ? capture->available : false;
}

bool InputShunt::useCapture()
{
    const auto capture = captureInputRecord();
    return capture ? capture->enabled : false;
}

bool InputShunt::previewWindow()
{
    const auto capture = captureInputRecord();
    return capture ? capture->preview : false;
}

bool InputShunt::useScreenOffsets()
{
    const auto capture = captureInputRecord();
    return capture ? capture->useScreenOffsets : false;
}

int InputShunt::captureFormat()
{
    const auto capture = captureInputRecord();
    return capture ? capture->displayModeIndex.load() : 0;
}

int InputShunt::captureInput()
{
    const auto capture = captureInputRecord();
    return capture ? static_cast<int>(capture->inputConnectionIndex()) : 0;
}

int InputShunt::captureResize()
{
    const auto capture = captureInputRecord();
    return capture ? capture->scaling.load() : 0;
}

int InputShunt::deinterlacedMethod()
{
    const auto capture = captureInputRecord();
    return capture ? capture->deinterlace.load() : 0;
}

std::pair<float, float> InputShunt::captureSize()
{
    if (!captureInputRecord())
        return {};
    return {static_cast<float>(tavrel::captureSizeX.load()), static_cast<float>(tavrel::captureSizeY.load())};
}

std::pair<float, float> InputShunt::captureOffset()
{
    if (!captureInputRecord())
        return {};
    return {static_cast<float>(tavrel::captureOffsetX.load()), static_cast<float>(tavrel::captureOffsetY.load())};
}

QStringList InputShunt::formatList()
{
    QStringList names;
    if (const auto capture = captureInputRecord()) {
        for (const auto& name : capture->displayModeNames())
            names.append(QString::fromStdString(name));
    }
    return names;
}

QStringList InputShunt::inputList()
{
    QStringList names;
    if (const auto capture = captureInputRecord()) {
        for (const auto& name : capture->connectionNames)
            names.append(QString::fromStdString(name));
    }
    return names;
}

// ---- renderer block ----

void InputShunt::setUseRenderer(bool on)
{
    RendererSettings& renderer = controllerSettings().renderer;
    if (renderer.useRenderer == on)
        return;
    RendererState& state = RendererState::instance();
    renderer.useRenderer = on;
    state.settings.useRenderer = on;
    if (on) {
        connectRendererRoot();
        state.settings.filename = renderer.filename;
    }
    InputShunt& self = shunt();
    Q_EMIT self.useRendererChanged(on);
    Q_EMIT self.rendererInternalChanged();
    Q_EMIT self.rendererChanged(QString::fromStdString(renderer.filename));
    announceMediaArea();
    Q_EMIT GlobalShunt::instance().showAppButtonChanged(on);
    armSettingsSave();
}

void InputShunt::setRenderer(const std::string& name)
{
    RendererSettings& renderer = controllerSettings().renderer;
    if (renderer.filename == name)
        return;
    renderer.filename = name;
    RendererState::instance().settings.filename = name;
    InputShunt& self = shunt();
    Q_EMIT self.rendererInternalChanged();
    Q_EMIT self.rendererChanged(QString::fromStdString(name));
    connectRendererRoot();
    armSettingsSave();
}

void InputShunt::setRendererSizeMethod(int method)
{
    RendererSettings& renderer = controllerSettings().renderer;
    if (renderer.size == method)
        return;
    renderer.size = method;
    Q_EMIT shunt().rendererSizeMethodChanged(method);
    announceMediaArea();
    armSettingsSave();
}

void InputShunt::setRendererSize(int width, int height)
{
    RendererSettings& renderer = controllerSettings().renderer;
    if (width == renderer.width && height == renderer.height)
        return;
    if (width >= 0 && std::min(width, kMaxRendererSize) != renderer.width) {
        renderer.width = std::min(width, kMaxRendererSize);
        Q_EMIT shunt().rendererSizeXChanged(renderer.width);
    }
    if (height >= 0 && std::min(height, kMaxRendererSize) != renderer.height) {
        renderer.height = std::min(height, kMaxRendererSize);
        Q_EMIT shunt().rendererSizeYChanged(renderer.height);
    }
    armSettingsSave();
}

bool InputShunt::useRenderer()
{
    return controllerSettings().renderer.useRenderer;
}

std::string InputShunt::renderer()
{
    return controllerSettings().renderer.filename;
}

int InputShunt::rendererSizeMethod()
{
    return controllerSettings().renderer.size;
}

std::pair<float, float> InputShunt::rendererSize()
{
    const RendererSettings& renderer = controllerSettings().renderer;
    return {static_cast<float>(renderer.width), static_cast<float>(renderer.height)};
}

int InputShunt::rendererSizeX()
{
    return controllerSettings().renderer.width;
}

int InputShunt::rendererSizeY()
{
    return controllerSettings().renderer.height;
}

bool InputShunt::rendererInternal()
{
    const RendererSettings& state = RendererState::instance().settings;
    return state.filename == kMediaPlayer || !state.sandbox;
}

bool InputShunt::internalPlayerActive()
{
    return useRenderer() && rendererInternal();
}

int InputShunt::mediaOffsetX()
{
    const RendererSettings& renderer = controllerSettings().renderer;
    PixelRect rect;
    if (renderer.size == 2 && rendererScreenBounds(rect, false))
        return rect.x;
    if (renderer.size == 3)
        return extentNow().minX;
    return renderer.x;
}

int InputShunt::mediaOffsetY()
{
    const RendererSettings& renderer = controllerSettings().renderer;
    PixelRect rect;
    if (renderer.size == 2 && rendererScreenBounds(rect, false))
        return rect.y;
    if (renderer.size == 3)
        return extentNow().minY;
    return renderer.y;
}

int InputShunt::mediaSizeX()
{
    const RendererSettings& renderer = controllerSettings().renderer;
    PixelRect rect;
    if (renderer.size == 2 && rendererScreenBounds(rect, true))
        return rect.width;
    if (renderer.size == 3)
        return extentNow().maxX;
    return renderer.width;
}

int InputShunt::mediaSizeY()
{
    const RendererSettings& renderer = controllerSettings().renderer;
    PixelRect rect;
    if (renderer.size == 2 && rendererScreenBounds(rect, true))
        return rect.height;
    if (renderer.size == 3)
        return extentNow().maxY;
    return renderer.height;
}

std::string InputShunt::playerName()
{
    if (internalPlayerActive())
        return controllerSettings().media.mode == 2 ? "quorvane" : "internal";
    if (SettingsShunt::instance().broadsignInstalled())
        return "broadsign";
    if (SettingsShunt::instance().scalaInstalled())
        return "scala";
    return "unknown";
}

// ---- media player ----

#define TAV_MEDIA_VALUE(Setter, Getter, Type, field)                                                           \
    void InputShunt::Setter(Type value)                                                                        \
    {                                                                                                          \
        setStored(controllerSettings().media, &MediaPlayerSettings::field, value, &InputShunt::Getter##Changed); \
    }                                                                                                          \
    Type InputShunt::Getter() { return controllerSettings().media.field; }

#define TAV_MEDIA_TEXT(Setter, Getter, field)                                                                  \
    void InputShunt::Setter(const std::string& value)                                                          \
    {                                                                                                          \
        setStored(controllerSettings().media, &MediaPlayerSettings::field, value, &InputShunt::Getter##Changed); \
    }                                                                                                          \
    std::string InputShunt::Getter() { return controllerSettings().media.field; }

TAV_MEDIA_VALUE(setMediaPlayerMode, mediaPlayerMode, int, mode)
TAV_MEDIA_TEXT(setMediaPlaylist, mediaPlaylist, localPlaylist)
TAV_MEDIA_VALUE(setMediaDwell, mediaDwell, float, dwell)
TAV_MEDIA_VALUE(setMediaDwellMultiplier, mediaDwellMultiplier, float, multiplier)
TAV_MEDIA_VALUE(setMediaModulo, mediaModulo, float, modulo)
TAV_MEDIA_VALUE(setMediaTransitionTime, mediaTransitionTime, float, transition)
TAV_MEDIA_VALUE(setOnMediaDwell, onMediaDwell, float, onMediaDwell)
TAV_MEDIA_VALUE(setOnMediaTransitionTime, onMediaTransitionTime, float, onMediaTransitionTime)
TAV_MEDIA_TEXT(setOnMediaTransitionType, onMediaTransitionType, onMediaTransitionType)
TAV_MEDIA_TEXT(setOnMediaPlaylist, onMediaPlaylist, onMediaPlaylist)
TAV_MEDIA_VALUE(setMediaHue, mediaHue, float, hue)
TAV_MEDIA_VALUE(setMediaSaturation, mediaSaturation, float, saturation)
TAV_MEDIA_VALUE(setMediaContrast, mediaContrast, float, contrast)
TAV_MEDIA_VALUE(setMediaBrightness, mediaBrightness, float, brightness)

#undef TAV_MEDIA_VALUE
#undef TAV_MEDIA_TEXT

void InputShunt::setMediaAspect(int value)
{
    setStored(controllerSettings().media, &MediaPlayerSettings::aspect, std::clamp(value, 0, 2),
              &InputShunt::mediaAspectChanged);
}

int InputShunt::mediaAspect()
{
    return controllerSettings().media.aspect;
}

// ---- window input ----

void InputShunt::setUseWindowCapture(bool on)
{
    setWindowField(&WindowInput::useWindowCapture, on, &InputShunt::useWindowCaptureChanged);
}

void InputShunt::setWindowTitle(const std::string& text)
{
    setWindowField(&WindowInput::title, text, &InputShunt::windowTitleChanged);
}

void InputShunt::setWindowClass(const std::string& text)
{
    setWindowField(&WindowInput::windowClass, text, &InputShunt::windowClassChanged);
}

void InputShunt::setWindowExe(const std::string& text)
{
    setWindowField(&WindowInput::exe, text, &InputShunt::windowExeChanged);
}

void InputShunt::setWindowMatch(int mode)
{
    setWindowField(&WindowInput::match, mode, &InputShunt::windowMatchChanged);
}

void InputShunt::setWindowSizeMethod(int method)
{
    setWindowField(&WindowInput::sizeMethod, method, &InputShunt::windowSizeMethodChanged);
}

void InputShunt::setWindowScreen(int screen)
{
    setWindowField(&WindowInput::screen, screen, &InputShunt::windowScreenChanged);
}

void InputShunt::setWindowSizeX(int width)
{
    setWindowField(&WindowInput::width, width, &InputShunt::windowSizeXChanged);
}

void InputShunt::setWindowSizeY(int height)
{
    setWindowField(&WindowInput::height, height, &InputShunt::windowSizeYChanged);
}

void InputShunt::setWindowOffset(int x, int y)
{
    const auto window = windowInputRecord();
    if (!window)
        return;
    if (x != kKeep && x != window->offsetX) {
        window->offsetX = x;
        Q_EMIT shunt().windowOffsetXChanged();
    }
    if (y != kKeep && y != window->offsetY) {
        window->offsetY = y;
        Q_EMIT shunt().windowOffsetYChanged();
    }
    if (x != kKeep || y != kKeep)
        armSettingsSave();
}

bool InputShunt::useWindowCapture()
{
    const auto window = windowInputRecord();
    return window ? window->useWindowCapture : false;
}

bool InputShunt::windowFound()
{
    return windowInputRecord() ? windowCapture().capturing() : false;
}

std::string InputShunt::windowTitle()
{
    return windowText(&WindowInput::title, &WindowDefaults::title);
}

std::string InputShunt::windowClass()
{
    return windowText(&WindowInput::windowClass, &WindowDefaults::windowClass);
}

std::string InputShunt::windowExe()
{
    return windowText(&WindowInput::exe, &WindowDefaults::exe);
}

int InputShunt::windowMatch()
{
    const auto window = windowInputRecord();
    return window ? window->match : 0;
}

int InputShunt::windowSizeMethod()
{
    const auto window = windowInputRecord();
    return window ? window->sizeMethod : 0;
}

int InputShunt::windowScreen()
{
    const auto window = windowInputRecord();
    return window ? window->screen : 0;
}

int InputShunt::windowSizeX()
{
    const auto window = windowInputRecord();
    return window ? window->width : 0;
}

int InputShunt::windowSizeY()
{
    const auto window = windowInputRecord();
    return window ? window->height : 0;
}

std::pair<float, float> InputShunt::windowOffset()
{
    const auto window = windowInputRecord();
    return window ? std::pair<float, float>(static_cast<float>(window->offsetX), static_cast<float>(window->offsetY))
                  : std::pair<float, float>();
}

bool InputShunt::surfaceCapture()
{
    return false;
}

void InputShunt::setSurfaceCapture(bool) {}

void InputShunt::listWindows(const std::string& filter)
{
    WindowCapture& capture = windowCapture();
    std::lock_guard<std::mutex> guard(capture.mutex);
    capture.refreshWindowList();
    log("Windows", LogLevel::Heading);
    for (const auto& entry : capture.windowList) {
        const auto has = [&](const std::string& text) { return text.find(filter) != std::string::npos; };
        if (!filter.empty() && !has(entry.title) && !has(entry.windowClass) && !has(entry.exe))
            continue;
        log("  title  \"" + entry.title + "\"", LogLevel::Info);
        log("  class  \"" + entry.windowClass + "\"", LogLevel::Detail);
        log("  exe    \"" + entry.exe + "\"", LogLevel::Detail);
    }
}

void InputShunt::attachWindow()
{
    windowCapture().selectWindow(windowTitle(), windowClass(), windowExe(), windowMatch());
}

} // namespace tavrel
