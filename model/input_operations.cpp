// The one implementation of every read and change of the input settings. The change notices go
// to the registered views (the "inputs" object, whose slots broadcast them).

#include "model/input_operations.h"

#include "engine/realtime/events.h"
#include "engine/sources/black_magic.h"
#include "engine/sources/capture.h"
#include "engine/sources/input_list.h"
#include "engine/sources/screen_input.h"
#include "engine/sources/window_capture.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/deferred_saves.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "foundation/text_bounds.h"
#include "model/gui_update.h"
#include "model/renderer_state.h"
#include "platform/x11_windows.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

namespace {

// Sentinel meaning "leave this coordinate as it is" for setScrapeOffset, setCaptureOffset and
// setWindowOffset; because of it, an offset of exactly 65535 can never be set through them.
constexpr int kKeep = 0xFFFF;
// Upper bound for each renderer dimension in setRendererSize; a larger request is stored as 4096.
constexpr int kMaxRendererSize = 4096;
// The renderer filename that rendererInternal treats as the internal player, whatever the sandbox
// flag holds.
const std::string kMediaPlayer = "Media Player";

// The Display input is taken to be the first entry of the inputs list. The result is null when the
// list is empty or that entry is no ScreenInput; every Display getter then returns zero or false,
// and every Display setter does nothing.
std::shared_ptr<ScreenInput> displayInput()
{
    const auto& inputs = controllerSettings().inputs;
    return inputs.empty() ? nullptr : std::dynamic_pointer_cast<ScreenInput>(inputs.front());
}

// The first input of the Capture kind, or null when there is none or it is no BlackMagicInput;
// each capture method checks for null before touching it.
std::shared_ptr<BlackMagicInput> captureInputRecord()
{
    return std::dynamic_pointer_cast<BlackMagicInput>(
        InputList::firstOfKind(controllerSettings().inputs, InputKind::Capture));
}

// The first input of the Window kind, or null; the window getters then return zero or empty
// values, and the window setters do nothing.
std::shared_ptr<WindowInput> windowInputRecord()
{
    return std::dynamic_pointer_cast<WindowInput>(
        InputList::firstOfKind(controllerSettings().inputs, InputKind::Window));
}

// Stands in until the program registers its views.
class NoInputViews final : public InputViews {
public:
    // Every notice is dropped and both player checks report false, so windowDefaults gives empty
    // strings unless the internal player is active.
    void inputChanged(InputSignal, int) override {}
    void rendererChanged(const std::string&) override {}
    void restartRequired() override {}
    void showAppButton(bool) override {}
    void drawRegions(bool) override {}
    void connectRendererApplet(bool) override {}
    bool broadsignInstalled() override { return false; }
    bool scalaInstalled() override { return false; }
};

// Never destroyed: a thread may still announce a change while the program ends.
InputViews& noViews()
{
    // The function-local static is initialised once, on the first call, even when several threads
    // make that call at the same time.
    static InputViews* views = new NoInputViews;
    return *views;
}

// Read by inputViews on any thread, and null until setInputViews stores a pointer. Only the
// pointer is stored, so registered views must stay alive for every later call.
std::atomic<InputViews*> registeredViews{nullptr};

// Display-input change of one pair: the command carries a copy taken before the change.
void setDisplayPair(std::int32_t ScreenInput::*first, std::int32_t ScreenInput::*second, int a, int b,
                    bool (*given)(int), InputSignal firstChanged, InputSignal secondChanged)
{
    const auto display = displayInput();
    if (!display)
        return;
    // The command is built from the record before either field changes. Each accepted value is
    // then written into both the command and the record, so the posted command carries the new
    // values together with the untouched ones.
    auto command = InputSettings::makeScrapeUpdateCommand(*display);
    // A value is taken only when given() accepts it and it differs. For example,
    // setScrapeOffset(10, 0xFFFF) changes x to 10 and keeps y.
    if (given(a) && a != command->input.*first) {
        command->input.*first = a;
        display.get()->*first = a;
        inputViews().inputChanged(firstChanged, a);
    }
    if (given(b) && b != command->input.*second) {
        command->input.*second = b;
        display.get()->*second = b;
        inputViews().inputChanged(secondChanged, b);
    }
    // The command is posted and the save armed even when neither field changed, so a call that
    // keeps both values still resends the current state.
    postCommand(command);
    armSettingsSave();
}

// Read as the whole numbers they are: through a float, INT_MAX would round beyond an int.
int displayField(std::int32_t ScreenInput::*field)
{
    const auto display = displayInput();
    return display ? display.get()->*field : 0;
}

bool offsetGiven(int value)
{
    // Any int counts as an offset, negative ones included; only kKeep means keep.
    return value != kKeep;
}

bool sizeGiven(int value)
{
    // A negative width or height means keep; zero is accepted as a size.
    return value >= 0;
}

template <class T>
bool sameValue(const T& a, const T& b)
{
    return a == b;
}

// Floats are compared to the thousandth, so a setter given 1.0004 while 1.0001 is stored sees no
// change and neither stores, notifies nor saves.
template <>
bool sameValue<float>(const float& a, const float& b)
{
    return InputSettings::equalToThousandths(a, b);
}

// The common pattern of a setter: compare, store, signal, save.
template <class T, class Record>
void setStored(Record& record, T Record::*field, const T& value, InputSignal changed)
{
    // An equal value returns here: no notice and no save.
    if (sameValue(record.*field, value))
        return;
    record.*field = value;
    // The notice always carries 0 rather than the new value.
    inputViews().inputChanged(changed, 0);
    armSettingsSave();
}

template <class T>
void setWindowField(T WindowInput::*field, const T& value, InputSignal changed)
{
    // Nothing happens when there is no window input record.
    if (const auto window = windowInputRecord())
        setStored(*window, field, value, changed);
}

// The four media values come from renderer.size, the renderer screen and the section extent, so a
// change to any of those announces all four together.
void announceMediaArea()
{
    InputViews& views = inputViews();
    views.inputChanged(InputSignal::MediaOffsetX, 0);
    views.inputChanged(InputSignal::MediaOffsetY, 0);
    views.inputChanged(InputSignal::MediaSizeX, 0);
    views.inputChanged(InputSignal::MediaSizeY, 0);
}

// The renderer screen's enabled sections (all of them when those have no width), if it exists.
bool rendererScreenBounds(PixelRect& rect, bool size)
{
    // renderer.screen is an index into ScreenList and is checked under the shared lock. The
    // shared_ptr copy keeps the screen alive after the lock is released.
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
    // Only for sizes: a zero-width enabled area falls back to the screen's whole bounds. Offsets
    // keep the enabled rectangle's position even when it is empty.
    if (size && rect.width == 0)
        rect = screen->bounds();
    return true;
}

SectionExtent extentNow()
{
    // sectionExtent is guarded by the same lock as ScreenList and returned as a copy.
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    return sectionExtent;
}

struct WindowDefaults {
    std::string title;
    std::string windowClass;
    std::string exe;
};

// Our own player window as window capture reads it: Qt names the X11 window class after the
// application, and the program is this process's executable. Read once: neither changes once
// the first window exists.
const WindowDefaults& ownPlayerWindow()
{
    // Initialised once on the first call; later calls return the same three strings.
    static const WindowDefaults own{"Tavrel Media Player", QCoreApplication::applicationName().toStdString(),
                                    platform::executableBaseName(::getpid())};
    return own;
}

WindowDefaults windowDefaults()
{
    // Checked in order: the internal player, then BroadSign, then Scala; when none applies, all
    // three strings are empty.
    if (InputSettings::useRenderer() && InputSettings::rendererInternal())
        return ownPlayerWindow();
    if (inputViews().broadsignInstalled())
        return {"BroadSign Player", "Qt5QWindowOwnDCIcon", "bsp.exe"};
    if (inputViews().scalaInstalled())
        return {"Scala Player", "", "scala.exe"};
    return {};
}

std::string windowText(std::string WindowInput::*field, std::string WindowDefaults::*fallback)
{
    const auto window = windowInputRecord();
    if (!window)
        return {};
    // When any of the three stored fields is set, the stored field is returned even if it is
    // empty. Defaults apply only when all three are empty; for example, a stored title "X" with no
    // class gives an empty class, not the default class.
    if (!window->title.empty() || !window->windowClass.empty() || !window->exe.empty())
        return (*window).*field;
    return windowDefaults().*fallback;
}

} // namespace

void setInputViews(InputViews* views)
{
    registeredViews = views;
}

InputViews& inputViews()
{
    InputViews* views = registeredViews.load();
    return views ? *views : noViews();
}

bool InputSettings::equalToThousandths(float a, float b)
{
    // A NaN on either side counts as equal, so a setter given NaN neither stores it nor notifies.
    if (std::isnan(a) || std::isnan(b))
        return true;
    // Both values are scaled by 1000 in double and truncated toward zero. For example, 1.2345 and
    // 1.2349 both become 1234 and compare equal, and 0.0009 and -0.0009 both become 0.
    return std::trunc(static_cast<double>(a) * 1000.0) == std::trunc(static_cast<double>(b) * 1000.0);
}

std::shared_ptr<ScrapeUpdateCommand> InputSettings::makeScrapeUpdateCommand(const ScreenInput& input)
{
    return std::make_shared<ScrapeUpdateCommand>(input);
}

// ---- Display input ----

void InputSettings::setScrapeOffset(int x, int y)
{
    setDisplayPair(&ScreenInput::x, &ScreenInput::y, x, y, offsetGiven, InputSignal::ScrapeOffsetX,
                   InputSignal::ScrapeOffsetY);
}

void InputSettings::setScrapeSize(int width, int height)
{
    // Sizes go through sizeGiven, so -1 keeps a dimension, while offsets go through offsetGiven
    // and only kKeep keeps one.
    setDisplayPair(&ScreenInput::width, &ScreenInput::height, width, height, sizeGiven,
                   InputSignal::ScrapeSizeX, InputSignal::ScrapeSizeY);
}

void InputSettings::setDestination(int width, int height)
{
    setDisplayPair(&ScreenInput::destWidth, &ScreenInput::destHeight, width, height, sizeGiven,
                   InputSignal::DestinationX, InputSignal::DestinationY);
}

void InputSettings::setScrapeResize(bool on)
{
    const auto display = displayInput();
    if (!display)
        return;
    // As in setDisplayPair, the command is posted and a save armed even when stretch already
    // matched.
    auto command = makeScrapeUpdateCommand(*display);
    if (command->input.stretch != on) {
        command->input.stretch = on;
        display->stretch = on;
        // The bool reaches the notice as 1 or 0.
        inputViews().inputChanged(InputSignal::ScrapeResize, on);
    }
    postCommand(command);
    armSettingsSave();
}

void InputSettings::setScrapeMethod(int method)
{
    // The cast to unsigned turns negatives into large values, so only 0 and 1 pass; for example,
    // -1 becomes 4294967295 and is logged as unknown.
    if (static_cast<unsigned>(method) > 1u) {
        log("Unknown scrape method", LogLevel::Plain);
        return;
    }
    const auto display = displayInput();
    if (!display || display->scrapeMode == method)
        return;
    // The restart notice goes out before the record changes. Unlike the pair setters, nothing is
    // posted or saved when the mode is already set.
    inputViews().restartRequired();
    display->scrapeMode = method;
    inputViews().inputChanged(InputSignal::ScrapeMethod, method);
    // The record already holds the new mode here; it is also written into the command explicitly.
    auto command = makeScrapeUpdateCommand(*display);
    command->input.scrapeMode = method;
    postCommand(command);
    armSettingsSave();
}

std::pair<float, float> InputSettings::scrapeOffset()
{
    const auto d = displayInput();
    // Without a Display input the pair is (0, 0).
    return d ? std::pair<float, float>(static_cast<float>(d->x), static_cast<float>(d->y)) : std::pair<float, float>();
}

std::pair<float, float> InputSettings::scrapeSize()
{
    const auto d = displayInput();
    return d ? std::pair<float, float>(static_cast<float>(d->width), static_cast<float>(d->height))
             : std::pair<float, float>();
}

std::pair<float, float> InputSettings::destination()
{
    const auto d = displayInput();
    return d ? std::pair<float, float>(static_cast<float>(d->destWidth), static_cast<float>(d->destHeight))
             : std::pair<float, float>();
}

int InputSettings::scrapeOffsetX()
{
    return displayField(&ScreenInput::x);
}

int InputSettings::scrapeOffsetY()
{
    return displayField(&ScreenInput::y);
}

int InputSettings::scrapeSizeX()
{
    return displayField(&ScreenInput::width);
}

int InputSettings::scrapeSizeY()
{
    return displayField(&ScreenInput::height);
}

int InputSettings::destinationX()
{
    return displayField(&ScreenInput::destWidth);
}

int InputSettings::destinationY()
{
    return displayField(&ScreenInput::destHeight);
}

int InputSettings::scrapeMethod()
{
    const auto d = displayInput();
    return d ? d->scrapeMode : 0;
}

bool InputSettings::scrapeResize()
{
    const auto d = displayInput();
    return d ? d->stretch : false;
}

int InputSettings::mouseDrag()
{
    const auto d = displayInput();
    return d ? d->dragMode : 0;
}

void InputSettings::setMouseDrag(int mode)
{
    const auto display = displayInput();
    if (!display || display->dragMode == mode)
        return;
    display->dragMode = mode;
    inputViews().inputChanged(InputSignal::MouseDrag, mode);
    // The main window refits the fence window to the section outlines.
    postGuiUpdateInt(GuiCode::MouseDrag, 0, 0);
    armSettingsSave();
}

// ---- global group ----

void InputSettings::setFrameRate(int divider)
{
    // Clamped before the comparison: 5 is stored as 2, and a later 5 then changes nothing.
    divider = std::clamp(divider, 0, 2);
    GlobalSettings& global = controllerSettings().global;
    if (global.captureSkip == divider)
        return;
    global.captureSkip = divider;
    inputViews().inputChanged(InputSignal::FrameRate, divider);
    armSettingsSave();
}

int InputSettings::frameRate()
{
    return controllerSettings().global.captureSkip;
}

void InputSettings::setShowRegions(bool on)
{
    GlobalSettings& global = controllerSettings().global;
    if (global.displayFences == on)
        return;
    global.displayFences = on;
    inputViews().inputChanged(InputSignal::ShowRegions, on);
    armSettingsSave();
    // Regions are redrawn only after a real change, and after the save has been armed.
    inputViews().drawRegions(on);
}

bool InputSettings::showRegions()
{
    return controllerSettings().global.displayFences;
}

// ---- capture input ----

void InputSettings::setUseCapture(bool on)
{
    const auto capture = captureInputRecord();
    if (!capture)
        return;
    // The change is noted before storing; the start or stop below runs on every call, while the
    // notice and save follow only a real change.
    const bool changed = capture->enabled != on;
    capture->enabled = on;
    // Asked again, the card is started or stopped again: a stalled card gets a fresh start.
    if (on)
        capture->start();
    else
        capture->stop();
    if (!changed)
        return;
    inputViews().inputChanged(InputSignal::UseCapture, on);
    armSettingsSave();
}

void InputSettings::setPreviewWindow(bool on)
{
    const auto capture = captureInputRecord();
    if (!capture || capture->preview == on)
        return;
    capture->preview = on;
    // Turning preview off hides it at once. Turning it on shows it only while the card runs;
    // otherwise only the flag is stored.
    if (!on)
        capture->hidePreview(false);
    else if (capture->running)
        capture->showPreview();
    inputViews().inputChanged(InputSignal::PreviewWindow, on);
    armSettingsSave();
}

void InputSettings::setCaptureFormat(int index)
{
    const auto capture = captureInputRecord();
    // An index equal to the current atomic value does nothing.
    if (!capture || capture->displayModeIndex.load() == index)
        return;
    capture->setDisplayMode(index);
    inputViews().inputChanged(InputSignal::CaptureFormat, index);
    armSettingsSave();
}

void InputSettings::setCaptureInput(int index)
{
    const auto capture = captureInputRecord();
    // Compared as unsigned, the way inputConnectionIndex returns it; -1 therefore compares as
    // 4294967295.
    if (!capture || static_cast<std::uint32_t>(index) == capture->inputConnectionIndex())
        return;
    capture->setInputConnection(index);
    InputViews& views = inputViews();
    views.inputChanged(InputSignal::CaptureInput, index);
    // A new connection brings a new format list, so both the list and the format index as it
    // stands after the switch are announced.
    views.inputChanged(InputSignal::FormatList, 0);
    views.inputChanged(InputSignal::CaptureFormat, capture->displayModeIndex.load());
    armSettingsSave();
}

void InputSettings::setCaptureResize(int method)
{
    const auto capture = captureInputRecord();
    if (!capture)
        return;
    // As in setUseCapture, setScaling runs on every call; the notice, log line and save follow
    // only a real change.
    const bool changed = capture->scaling.load() != method;
    capture->setScaling(method);
    if (!changed)
        return;
    inputViews().inputChanged(InputSignal::CaptureResize, method);
    log("Input scaling changed to:" + std::to_string(method), LogLevel::Plain);
    armSettingsSave();
}

void InputSettings::setDeinterlacedMethod(int method)
{
    const auto capture = captureInputRecord();
    if (!capture || capture->deinterlace.load() == method)
        return;
    capture->setDeinterlace(method);
    inputViews().inputChanged(InputSignal::DeinterlacedMethod, method);
    armSettingsSave();
}

void InputSettings::setUseScreenOffsets(bool on)
{
    const auto capture = captureInputRecord();
    if (!capture || capture->useScreenOffsets == on)
        return;
    capture->useScreenOffsets = on;
    inputViews().inputChanged(InputSignal::UseScreenOffsets, on ? 1 : 0);
    armSettingsSave();
}

void InputSettings::setCaptureSize(int width, int height)
{
    if (!captureInputRecord())
        return;
    // Only positive sizes are taken. They live in process-wide atomics rather than in the capture
    // record, though the record must exist. The save is armed even when nothing changed.
    if (width > 0 && width != tavrel::captureSizeX.load()) {
        tavrel::captureSizeX = width;
        inputViews().inputChanged(InputSignal::CaptureSizeX, width);
    }
    if (height > 0 && height != tavrel::captureSizeY.load()) {
        tavrel::captureSizeY = height;
        inputViews().inputChanged(InputSignal::CaptureSizeY, height);
    }
    armSettingsSave();
}

void InputSettings::setCaptureOffset(int x, int y)
{
    if (!captureInputRecord())
        return;
    // kKeep skips a coordinate, and negative offsets are accepted; the save below is armed on
    // every call that has a record.
    if (x != kKeep && x != tavrel::captureOffsetX.load()) {
        tavrel::captureOffsetX = x;
        inputViews().inputChanged(InputSignal::CaptureOffsetX, x);
    }
    if (y != kKeep && y != tavrel::captureOffsetY.load()) {
        tavrel::captureOffsetY = y;
        inputViews().inputChanged(InputSignal::CaptureOffsetY, y);
    }
    armSettingsSave();
}

bool InputSettings::captureAvailable()
{
    const auto capture = captureInputRecord();
    return capture ? capture->available : false;
}

bool InputSettings::useCapture()
{
    const auto capture = captureInputRecord();
    return capture ? capture->enabled : false;
}

bool InputSettings::previewWindow()
{
    const auto capture = captureInputRecord();
    return capture ? capture->preview : false;
}

bool InputSettings::useScreenOffsets()
{
    const auto capture = captureInputRecord();
    return capture ? capture->useScreenOffsets : false;
}

int InputSettings::captureFormat()
{
    const auto capture = captureInputRecord();
    return capture ? capture->displayModeIndex.load() : 0;
}

int InputSettings::captureInput()
{
    const auto capture = captureInputRecord();
    return capture ? static_cast<int>(capture->inputConnectionIndex()) : 0;
}

int InputSettings::captureResize()
{
    const auto capture = captureInputRecord();
    return capture ? capture->scaling.load() : 0;
}

int InputSettings::deinterlacedMethod()
{
    const auto capture = captureInputRecord();
    return capture ? capture->deinterlace.load() : 0;
}

std::pair<int, int> InputSettings::captureSizeWhole()
{
    if (!captureInputRecord())
        return {};
    // Without a capture record the pair is (0, 0), even though the atomics may hold values.
    return {tavrel::captureSizeX.load(), tavrel::captureSizeY.load()};
}

std::pair<int, int> InputSettings::captureOffsetWhole()
{
    if (!captureInputRecord())
        return {};
    return {tavrel::captureOffsetX.load(), tavrel::captureOffsetY.load()};
}

std::pair<float, float> InputSettings::captureSize()
{
    // The whole numbers are read first and then turned into floats, as the other float pairs are.
    const auto [x, y] = captureSizeWhole();
    return {static_cast<float>(x), static_cast<float>(y)};
}

std::pair<float, float> InputSettings::captureOffset()
{
    const auto [x, y] = captureOffsetWhole();
    return {static_cast<float>(x), static_cast<float>(y)};
}

std::vector<std::string> InputSettings::formatNames()
{
    const auto capture = captureInputRecord();
    return capture ? capture->displayModeNames() : std::vector<std::string>();
}

std::vector<std::string> InputSettings::inputNames()
{
    const auto capture = captureInputRecord();
    return capture ? capture->connectionNames : std::vector<std::string>();
}

// ---- renderer block ----

void InputSettings::setUseRenderer(bool on)
{
    RendererSettings& renderer = controllerSettings().renderer;
    if (renderer.useRenderer == on)
        return;
    RendererState& state = RendererState::instance();
    renderer.useRenderer = on;
    // Both the saved settings and the RendererState copy are updated, because rendererInternal
    // reads the copy.
    state.settings.useRenderer = on;
    if (on) {
        // Only on switching on is the applet connected and the copy's filename refreshed;
        // switching off leaves the copy's filename as it was.
        inputViews().connectRendererApplet(InputSettings::rendererInternal());
        state.settings.filename = renderer.filename;
    }
    InputViews& views = inputViews();
    views.inputChanged(InputSignal::UseRenderer, on);
    // RendererInternal is derived, so its notice carries 0; the renderer name is announced again
    // whichever way the switch went.
    views.inputChanged(InputSignal::RendererInternal, 0);
    views.rendererChanged(renderer.filename);
    announceMediaArea();
    views.showAppButton(on);
    armSettingsSave();
}

void InputSettings::setRenderer(const std::string& name)
{
    RendererSettings& renderer = controllerSettings().renderer;
    // An unchanged name or one that textFits rejects returns here with no notice.
    if (renderer.filename == name || !textFits("renderer", name.size()))
        return;
    renderer.filename = name;
    RendererState::instance().settings.filename = name;
    InputViews& views = inputViews();
    views.inputChanged(InputSignal::RendererInternal, 0);
    views.rendererChanged(name);
    // The applet is reconnected on every real name change, whether or not the renderer is in use.
    inputViews().connectRendererApplet(InputSettings::rendererInternal());
    armSettingsSave();
}

void InputSettings::setRendererSizeMethod(int method)
{
    RendererSettings& renderer = controllerSettings().renderer;
    if (renderer.size == method)
        return;
    renderer.size = method;
    inputViews().inputChanged(InputSignal::RendererSizeMethod, method);
    announceMediaArea();
    armSettingsSave();
}

void InputSettings::setRendererSize(int width, int height)
{
    RendererSettings& renderer = controllerSettings().renderer;
    // The early return needs both values to match; otherwise a negative dimension is kept and the
    // other is compared on its own.
    if (width == renderer.width && height == renderer.height)
        return;
    // Compared before the cap, as the offsets of a screen are.
    if (width >= 0 && width != renderer.width) {
        // For example, width 5000 is stored as 4096. A later request of 5000 differs from 4096, so
        // it is capped again and the notice is sent again.
        renderer.width = std::min(width, kMaxRendererSize);
        inputViews().inputChanged(InputSignal::RendererSizeX, renderer.width);
    }
    if (height >= 0 && height != renderer.height) {
        renderer.height = std::min(height, kMaxRendererSize);
        inputViews().inputChanged(InputSignal::RendererSizeY, renderer.height);
    }
    // Armed whenever the early return was not taken, even when both arguments were negative and
    // nothing was stored.
    armSettingsSave();
}

bool InputSettings::useRenderer()
{
    return controllerSettings().renderer.useRenderer;
}

std::string InputSettings::renderer()
{
    return controllerSettings().renderer.filename;
}

int InputSettings::rendererSizeMethod()
{
    return controllerSettings().renderer.size;
}

std::pair<float, float> InputSettings::rendererSize()
{
    const RendererSettings& renderer = controllerSettings().renderer;
    return {static_cast<float>(renderer.width), static_cast<float>(renderer.height)};
}

int InputSettings::rendererSizeX()
{
    return controllerSettings().renderer.width;
}

int InputSettings::rendererSizeY()
{
    return controllerSettings().renderer.height;
}

bool InputSettings::rendererInternal()
{
    const RendererSettings& state = RendererState::instance().settings;
    // Internal when the name is the media player's, or when the sandbox is off, whatever the name.
    return state.filename == kMediaPlayer || !state.sandbox;
}

bool InputSettings::internalPlayerActive()
{
    return useRenderer() && rendererInternal();
}

int InputSettings::mediaOffsetX()
{
    const RendererSettings& renderer = controllerSettings().renderer;
    PixelRect rect;
    // renderer.size picks the source: 2 takes the renderer screen's enabled area, falling back to
    // the stored renderer.x when that screen is missing; 3 takes the section extent; any other
    // value takes the stored offset.
    if (renderer.size == 2 && rendererScreenBounds(rect, false))
        return rect.x;
    if (renderer.size == 3)
        return extentNow().minX;
    return renderer.x;
}

int InputSettings::mediaOffsetY()
{
    const RendererSettings& renderer = controllerSettings().renderer;
    PixelRect rect;
    if (renderer.size == 2 && rendererScreenBounds(rect, false))
        return rect.y;
    if (renderer.size == 3)
        return extentNow().minY;
    return renderer.y;
}

int InputSettings::mediaSizeX()
{
    const RendererSettings& renderer = controllerSettings().renderer;
    PixelRect rect;
    if (renderer.size == 2 && rendererScreenBounds(rect, true))
        return rect.width;
    // With method 3 the size getters return the extent's maxX and maxY as they stand, with no
    // subtraction of the minimum.
    if (renderer.size == 3)
        return extentNow().maxX;
    return renderer.width;
}

int InputSettings::mediaSizeY()
{
    const RendererSettings& renderer = controllerSettings().renderer;
    PixelRect rect;
    if (renderer.size == 2 && rendererScreenBounds(rect, true))
        return rect.height;
    if (renderer.size == 3)
        return extentNow().maxY;
    return renderer.height;
}

std::string InputSettings::playerName()
{
    if (internalPlayerActive())
        return controllerSettings().media.mode == 2 ? "quorvane" : "internal";
    if (inputViews().broadsignInstalled())
        return "broadsign";
    if (inputViews().scalaInstalled())
        return "scala";
    return "unknown";
}

// ---- media player ----

#define TAV_MEDIA_VALUE(Setter, Getter, Signal, Type, field)                                                \
    void InputSettings::Setter(Type value)                                                                   \
    {                                                                                                        \
        setStored(controllerSettings().media, &MediaPlayerSettings::field, value, InputSignal::Signal);      \
    }                                                                                                        \
    Type InputSettings::Getter() { return controllerSettings().media.field; }

// Text setters check the length with textFits under the given name first; a value that does not
// fit is dropped with no notice and no save.
#define TAV_MEDIA_TEXT(Setter, Getter, Signal, field, name)                                                 \
    void InputSettings::Setter(const std::string& value)                                                     \
    {                                                                                                        \
        if (textFits(name, value.size()))                                                                    \
            setStored(controllerSettings().media, &MediaPlayerSettings::field, value, InputSignal::Signal);  \
    }                                                                                                        \
    std::string InputSettings::Getter() { return controllerSettings().media.field; }

// Each line defines a setter through setStored and a plain getter, so the float fields compare to
// the thousandth and ignore NaN.
TAV_MEDIA_VALUE(setMediaPlayerMode, mediaPlayerMode, MediaPlayerMode, int, mode)
TAV_MEDIA_TEXT(setMediaPlaylist, mediaPlaylist, MediaPlaylist, localPlaylist, "mediaPlaylist")
TAV_MEDIA_VALUE(setMediaDwell, mediaDwell, MediaDwell, float, dwell)
TAV_MEDIA_VALUE(setMediaDwellMultiplier, mediaDwellMultiplier, MediaDwellMultiplier, float, multiplier)
TAV_MEDIA_VALUE(setMediaModulo, mediaModulo, MediaModulo, float, modulo)
TAV_MEDIA_VALUE(setMediaTransitionTime, mediaTransitionTime, MediaTransitionTime, float, transition)
TAV_MEDIA_VALUE(setOnMediaDwell, onMediaDwell, OnMediaDwell, float, onMediaDwell)
TAV_MEDIA_VALUE(setOnMediaTransitionTime, onMediaTransitionTime, OnMediaTransitionTime, float, onMediaTransitionTime)
TAV_MEDIA_TEXT(setOnMediaTransitionType, onMediaTransitionType, OnMediaTransitionType, onMediaTransitionType,
               "onMediaTransitionType")
TAV_MEDIA_TEXT(setOnMediaPlaylist, onMediaPlaylist, OnMediaPlaylist, onMediaPlaylist, "onMediaPlaylist")
TAV_MEDIA_VALUE(setMediaHue, mediaHue, MediaHue, float, hue)
TAV_MEDIA_VALUE(setMediaSaturation, mediaSaturation, MediaSaturation, float, saturation)
TAV_MEDIA_VALUE(setMediaContrast, mediaContrast, MediaContrast, float, contrast)
TAV_MEDIA_VALUE(setMediaBrightness, mediaBrightness, MediaBrightness, float, brightness)

#undef TAV_MEDIA_VALUE
#undef TAV_MEDIA_TEXT

void InputSettings::setMediaAspect(int value)
{
    // Clamped to 0..2 before the comparison; for example, 7 is stored as 2.
    setStored(controllerSettings().media, &MediaPlayerSettings::aspect, std::clamp(value, 0, 2),
              InputSignal::MediaAspect);
}

int InputSettings::mediaAspect()
{
    return controllerSettings().media.aspect;
}

// ---- window input ----

void InputSettings::setUseWindowCapture(bool on)
{
    // The window setters below share setWindowField: compare, store, notify with 0, and save, but
    // only when a window record exists.
    setWindowField(&WindowInput::useWindowCapture, on, InputSignal::UseWindowCapture);
}

void InputSettings::setWindowTitle(const std::string& text)
{
    // A title that textFits rejects is dropped without notice; class and exe below follow the same
    // rule.
    if (textFits("windowTitle", text.size()))
        setWindowField(&WindowInput::title, text, InputSignal::WindowTitle);
}

void InputSettings::setWindowClass(const std::string& text)
{
    if (textFits("windowClass", text.size()))
        setWindowField(&WindowInput::windowClass, text, InputSignal::WindowClass);
}

void InputSettings::setWindowExe(const std::string& text)
{
    if (textFits("windowExe", text.size()))
        setWindowField(&WindowInput::exe, text, InputSignal::WindowExe);
}

void InputSettings::setWindowMatch(int mode)
{
    setWindowField(&WindowInput::match, mode, InputSignal::WindowMatch);
}

void InputSettings::setWindowSizeMethod(int method)
{
    setWindowField(&WindowInput::sizeMethod, method, InputSignal::WindowSizeMethod);
}

void InputSettings::setWindowScreen(int screen)
{
    setWindowField(&WindowInput::screen, screen, InputSignal::WindowScreen);
}

void InputSettings::setWindowSizeX(int width)
{
    setWindowField(&WindowInput::width, width, InputSignal::WindowSizeX);
}

void InputSettings::setWindowSizeY(int height)
{
    setWindowField(&WindowInput::height, height, InputSignal::WindowSizeY);
}

void InputSettings::setWindowOffset(int x, int y)
{
    const auto window = windowInputRecord();
    if (!window)
        return;
    // Unlike setStored, the save here is armed whenever either coordinate was given, whether or
    // not it changed.
    if (x != kKeep && x != window->offsetX) {
        window->offsetX = x;
        inputViews().inputChanged(InputSignal::WindowOffsetX, 0);
    }
    if (y != kKeep && y != window->offsetY) {
        window->offsetY = y;
        inputViews().inputChanged(InputSignal::WindowOffsetY, 0);
    }
    if (x != kKeep || y != kKeep)
        armSettingsSave();
}

bool InputSettings::useWindowCapture()
{
    const auto window = windowInputRecord();
    return window ? window->useWindowCapture : false;
}

bool InputSettings::windowFound()
{
    // False without a window record; otherwise it reports whether the window capture is capturing
    // right now.
    return windowInputRecord() ? windowCapture().capturing() : false;
}

std::string InputSettings::windowTitle()
{
    return windowText(&WindowInput::title, &WindowDefaults::title);
}

std::string InputSettings::windowClass()
{
    return windowText(&WindowInput::windowClass, &WindowDefaults::windowClass);
}

std::string InputSettings::windowExe()
{
    return windowText(&WindowInput::exe, &WindowDefaults::exe);
}

int InputSettings::windowMatch()
{
    const auto window = windowInputRecord();
    return window ? window->match : 0;
}

int InputSettings::windowSizeMethod()
{
    const auto window = windowInputRecord();
    return window ? window->sizeMethod : 0;
}

int InputSettings::windowScreen()
{
    const auto window = windowInputRecord();
    return window ? window->screen : 0;
}

int InputSettings::windowSizeX()
{
    const auto window = windowInputRecord();
    return window ? window->width : 0;
}

int InputSettings::windowSizeY()
{
    const auto window = windowInputRecord();
    return window ? window->height : 0;
}

std::pair<int, int> InputSettings::windowOffsetWhole()
{
    const auto window = windowInputRecord();
    return window ? std::pair<int, int>(window->offsetX, window->offsetY) : std::pair<int, int>();
}

std::pair<float, float> InputSettings::windowOffset()
{
    const auto [x, y] = windowOffsetWhole();
    return {static_cast<float>(x), static_cast<float>(y)};
}

bool InputSettings::surfaceCapture()
{
    // Surface capture is not offered: the getter always returns false and the setter ignores its
    // value.
    return false;
}

void InputSettings::setSurfaceCapture(bool) {}

void InputSettings::listWindows(const std::string& filter)
{
    WindowCapture& capture = windowCapture();
    // The capture's mutex is held through the refresh and the whole listing, so the list cannot
    // change while it is being printed.
    std::lock_guard<std::mutex> guard(capture.mutex);
    capture.refreshWindowList();
    log("Windows", LogLevel::Heading);
    for (const auto& entry : capture.windowList) {
        const auto has = [&](const std::string& text) { return text.find(filter) != std::string::npos; };
        // An empty filter lists every window. Otherwise a window is kept when the filter text
        // occurs, case-sensitively, in its title, class or exe.
        if (!filter.empty() && !has(entry.title) && !has(entry.windowClass) && !has(entry.exe))
            continue;
        log("  title  \"" + entry.title + "\"", LogLevel::Info);
        log("  class  \"" + entry.windowClass + "\"", LogLevel::Detail);
        log("  exe    \"" + entry.exe + "\"", LogLevel::Detail);
    }
}

void InputSettings::attachWindow()
{
    // Goes through the getters, so a record whose three fields are all empty attaches using the
    // defaults from windowDefaults.
    windowCapture().selectWindow(windowTitle(), windowClass(), windowExe(), windowMatch());
}

} // namespace tavrel
