/*
 * Connects the QML-facing InputShunt properties to the controller settings and to the property
 * broadcasts. Each change signal is wired by connectSlots to an on_ slot on the singleton, and
 * that slot forwards the current value under the "inputs" group through broadcastPropertyChanged.
 * QStrings are converted to UTF-8 std::string, string lists to vectors, and a few properties send
 * std::monostate with no value. The getters and setters kept here read and write
 * controllerSettings() directly. A setter returns early when nothing changes; otherwise it emits
 * its signal and any signals for values derived from it, then calls armSettingsSave. The renderer
 * and window list models are rebuilt on request, and each new model replaces the previous one,
 * which is passed to deleteLater.
 */
#include "shell/objects/shunts.h"

#include "engine/sources/input.h"
#include "engine/sources/input_list.h"
#include "engine/sources/screen_input.h"
#include "engine/sources/window_capture.h"
#include "foundation/data_root.h"
#include "foundation/deferred_saves.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "foundation/text_bounds.h"
#include "model/gui_update.h"
#include "shell/objects/settings_shunt.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QQmlEngine>

#include <mutex>
#include <variant>

namespace tavrel {

namespace {

// Group name passed as the first argument of every broadcastPropertyChanged call in this file, so
// all these properties are sent under one name.
constexpr const char* kName = "inputs";

// Converts through a QByteArray, so sizes taken from the result count bytes, not characters. For
// example, a QString holding "é" gives a two-byte std::string, and that is the size textFits
// receives.
std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Keeps the list order and converts each entry with utf8; an empty list gives an empty vector, and
// the reserve means the vector is allocated once.
std::vector<std::string> utf8List(const QStringList& list)
{
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& text : list)
        texts.push_back(utf8(text));
    return texts;
}

// The static_pointer_cast is unchecked, so it relies on firstOfKind returning only an input of
// InputKind::Window, or null. The callers below treat null as there being no window input.
std::shared_ptr<WindowInput> firstWindowInput()
{
    return std::static_pointer_cast<WindowInput>(
        InputList::firstOfKind(controllerSettings().inputs, InputKind::Window));
}

// An empty proof folder follows the player in use: the settings page reads it again.
void proofFolderFollowsPlayer()
{
    // A proof folder that is set does not depend on the player, so nothing is emitted for it.
    if (controllerSettings().global.proofFolder.empty())
        Q_EMIT SettingsShunt::instance().proofFolderChanged();
}

} // namespace

// Connects on the object returned by instance(), so signals emitted before this runs are not
// broadcast. Calling it twice would make Qt deliver every change twice, because these connect
// calls do not use Qt::UniqueConnection.
void InputShunt::connectSlots()
{
    InputShunt* self = &instance();
    connect(self, &InputShunt::scrapeOffsetXChanged, self, &InputShunt::on_scrapeOffsetXChanged);
    connect(self, &InputShunt::scrapeOffsetYChanged, self, &InputShunt::on_scrapeOffsetYChanged);
    connect(self, &InputShunt::scrapeMethodChanged, self, &InputShunt::on_scrapeMethodChanged);
    connect(self, &InputShunt::frameRateChanged, self, &InputShunt::on_frameRateChanged);
    connect(self, &InputShunt::scrapeResizeChanged, self, &InputShunt::on_scrapeResizeChanged);
    connect(self, &InputShunt::scrapeSizeXChanged, self, &InputShunt::on_scrapeSizeXChanged);
    connect(self, &InputShunt::scrapeSizeYChanged, self, &InputShunt::on_scrapeSizeYChanged);
    connect(self, &InputShunt::destinationXChanged, self, &InputShunt::on_destinationXChanged);
    connect(self, &InputShunt::destinationYChanged, self, &InputShunt::on_destinationYChanged);
    connect(self, &InputShunt::showRegionsChanged, self, &InputShunt::on_showRegionsChanged);
    connect(self, &InputShunt::mouseDragChanged, self, &InputShunt::on_mouseDragChanged);
    connect(self, &InputShunt::useCaptureChanged, self, &InputShunt::on_useCaptureChanged);
    connect(self, &InputShunt::captureFormatChanged, self, &InputShunt::on_captureFormatChanged);
    connect(self, &InputShunt::captureInputChanged, self, &InputShunt::on_captureInputChanged);
    connect(self, &InputShunt::captureResizeChanged, self, &InputShunt::on_captureResizeChanged);
    connect(self, &InputShunt::captureSizeXChanged, self, &InputShunt::on_captureSizeXChanged);
    connect(self, &InputShunt::captureSizeYChanged, self, &InputShunt::on_captureSizeYChanged);
    connect(self, &InputShunt::captureOffsetXChanged, self, &InputShunt::on_captureOffsetXChanged);
    connect(self, &InputShunt::captureOffsetYChanged, self, &InputShunt::on_captureOffsetYChanged);
    connect(self, &InputShunt::deinterlacedMethodChanged, self, &InputShunt::on_deinterlacedMethodChanged);
    connect(self, &InputShunt::useScreenOffsetsChanged, self, &InputShunt::on_useScreenOffsetsChanged);
    connect(self, &InputShunt::previewWindowChanged, self, &InputShunt::on_previewWindowChanged);
    connect(self, &InputShunt::formatListChanged, self, &InputShunt::on_formatListChanged);
    connect(self, &InputShunt::inputListChanged, self, &InputShunt::on_inputListChanged);
    connect(self, &InputShunt::useRendererChanged, self, &InputShunt::on_useRendererChanged);
    connect(self, &InputShunt::keepOnTopChanged, self, &InputShunt::on_keepOnTopChanged);
    connect(self, &InputShunt::rendererChanged, self, &InputShunt::on_rendererChanged);
    connect(self, &InputShunt::rendererSizeMethodChanged, self, &InputShunt::on_rendererSizeMethodChanged);
    connect(self, &InputShunt::rendererScreenChanged, self, &InputShunt::on_rendererScreenChanged);
    connect(self, &InputShunt::rendererSizeXChanged, self, &InputShunt::on_rendererSizeXChanged);
    connect(self, &InputShunt::rendererSizeYChanged, self, &InputShunt::on_rendererSizeYChanged);
    connect(self, &InputShunt::rendererInternalChanged, self, &InputShunt::on_rendererInternalChanged);
    connect(self, &InputShunt::rendererListChanged, self, &InputShunt::on_rendererListChanged);
    connect(self, &InputShunt::fallbackMediaChanged, self, &InputShunt::on_fallbackMediaChanged);
    connect(self, &InputShunt::allowedTransitionsChanged, self, &InputShunt::on_allowedTransitionsChanged);
    connect(self, &InputShunt::mediaPlayerModeChanged, self, &InputShunt::on_mediaPlayerModeChanged);
    connect(self, &InputShunt::mediaPlaylistChanged, self, &InputShunt::on_mediaPlaylistChanged);
    connect(self, &InputShunt::mediaDwellChanged, self, &InputShunt::on_mediaDwellChanged);
    connect(self, &InputShunt::mediaDwellMultiplierChanged, self, &InputShunt::on_mediaDwellMultiplierChanged);
    connect(self, &InputShunt::mediaModuloChanged, self, &InputShunt::on_mediaModuloChanged);
    connect(self, &InputShunt::mediaTransitionTimeChanged, self, &InputShunt::on_mediaTransitionTimeChanged);
    connect(self, &InputShunt::mediaAspectChanged, self, &InputShunt::on_mediaAspectChanged);
    connect(self, &InputShunt::onMediaDwellChanged, self, &InputShunt::on_onMediaDwellChanged);
    connect(self, &InputShunt::onMediaTransitionTimeChanged, self, &InputShunt::on_onMediaTransitionTimeChanged);
    connect(self, &InputShunt::onMediaTransitionTypeChanged, self, &InputShunt::on_onMediaTransitionTypeChanged);
    connect(self, &InputShunt::onMediaPlaylistChanged, self, &InputShunt::on_onMediaPlaylistChanged);
    connect(self, &InputShunt::mediaAutoPlayChanged, self, &InputShunt::on_mediaAutoPlayChanged);
    connect(self, &InputShunt::mediaHueChanged, self, &InputShunt::on_mediaHueChanged);
    connect(self, &InputShunt::mediaSaturationChanged, self, &InputShunt::on_mediaSaturationChanged);
    connect(self, &InputShunt::mediaContrastChanged, self, &InputShunt::on_mediaContrastChanged);
    connect(self, &InputShunt::mediaBrightnessChanged, self, &InputShunt::on_mediaBrightnessChanged);
    connect(self, &InputShunt::mediaFixedOffsetXChanged, self, &InputShunt::on_mediaFixedOffsetXChanged);
    connect(self, &InputShunt::mediaFixedOffsetYChanged, self, &InputShunt::on_mediaFixedOffsetYChanged);
    connect(self, &InputShunt::mediaFixedSizeXChanged, self, &InputShunt::on_mediaFixedSizeXChanged);
    connect(self, &InputShunt::mediaFixedSizeYChanged, self, &InputShunt::on_mediaFixedSizeYChanged);
    connect(self, &InputShunt::mediaOffsetXChanged, self, &InputShunt::on_mediaOffsetXChanged);
    connect(self, &InputShunt::mediaOffsetYChanged, self, &InputShunt::on_mediaOffsetYChanged);
    connect(self, &InputShunt::mediaSizeXChanged, self, &InputShunt::on_mediaSizeXChanged);
    connect(self, &InputShunt::mediaSizeYChanged, self, &InputShunt::on_mediaSizeYChanged);
    connect(self, &InputShunt::useWindowCaptureChanged, self, &InputShunt::on_useWindowCaptureChanged);
    connect(self, &InputShunt::windowFoundChanged, self, &InputShunt::on_windowFoundChanged);
    connect(self, &InputShunt::windowListChanged, self, &InputShunt::on_windowListChanged);
    connect(self, &InputShunt::windowTitleChanged, self, &InputShunt::on_windowTitleChanged);
    connect(self, &InputShunt::windowClassChanged, self, &InputShunt::on_windowClassChanged);
    connect(self, &InputShunt::windowExeChanged, self, &InputShunt::on_windowExeChanged);
    connect(self, &InputShunt::windowMatchChanged, self, &InputShunt::on_windowMatchChanged);
    connect(self, &InputShunt::windowOffsetXChanged, self, &InputShunt::on_windowOffsetXChanged);
    connect(self, &InputShunt::windowOffsetYChanged, self, &InputShunt::on_windowOffsetYChanged);
    connect(self, &InputShunt::windowSizeMethodChanged, self, &InputShunt::on_windowSizeMethodChanged);
    connect(self, &InputShunt::windowScreenChanged, self, &InputShunt::on_windowScreenChanged);
    connect(self, &InputShunt::windowSizeXChanged, self, &InputShunt::on_windowSizeXChanged);
    connect(self, &InputShunt::windowSizeYChanged, self, &InputShunt::on_windowSizeYChanged);
    connect(self, &InputShunt::hardwareSurfaceChanged, self, &InputShunt::on_hardwareSurfaceChanged);
    connect(self, &InputShunt::frontSurfaceChanged, self, &InputShunt::on_frontSurfaceChanged);
    connect(self, &InputShunt::windowLockedChanged, self, &InputShunt::on_windowLockedChanged);
    connect(self, &InputShunt::rendererCurrentWidthChanged, self, &InputShunt::on_rendererCurrentWidthChanged);
    connect(self, &InputShunt::rendererCurrentHeightChanged, self, &InputShunt::on_rendererCurrentHeightChanged);
}

// Slots that take an argument forward the emitted value as it is. The cast fixes the argument type
// that broadcastPropertyChanged receives, so an int property is never sent as another type.
void InputShunt::on_scrapeOffsetXChanged(int value)
{
    broadcastPropertyChanged(kName, "scrapeOffsetX", static_cast<int>(value));
}

void InputShunt::on_scrapeOffsetYChanged(int value)
{
    broadcastPropertyChanged(kName, "scrapeOffsetY", static_cast<int>(value));
}

void InputShunt::on_scrapeMethodChanged(int value)
{
    broadcastPropertyChanged(kName, "scrapeMethod", static_cast<int>(value));
}

void InputShunt::on_frameRateChanged(int value)
{
    broadcastPropertyChanged(kName, "frameRate", static_cast<int>(value));
}

void InputShunt::on_scrapeResizeChanged(bool value)
{
    broadcastPropertyChanged(kName, "scrapeResize", static_cast<bool>(value));
}

void InputShunt::on_scrapeSizeXChanged(int value)
{
    broadcastPropertyChanged(kName, "scrapeSizeX", static_cast<int>(value));
}

void InputShunt::on_scrapeSizeYChanged(int value)
{
    broadcastPropertyChanged(kName, "scrapeSizeY", static_cast<int>(value));
}

void InputShunt::on_destinationXChanged(int value)
{
    broadcastPropertyChanged(kName, "destinationX", static_cast<int>(value));
}

void InputShunt::on_destinationYChanged(int value)
{
    broadcastPropertyChanged(kName, "destinationY", static_cast<int>(value));
}

void InputShunt::on_showRegionsChanged(bool value)
{
    broadcastPropertyChanged(kName, "showRegions", static_cast<bool>(value));
}

void InputShunt::on_mouseDragChanged(int value)
{
    broadcastPropertyChanged(kName, "mouseDrag", static_cast<int>(value));
}

void InputShunt::on_useCaptureChanged(bool value)
{
    broadcastPropertyChanged(kName, "useCapture", static_cast<bool>(value));
}

void InputShunt::on_captureFormatChanged(int value)
{
    broadcastPropertyChanged(kName, "captureFormat", static_cast<int>(value));
}

void InputShunt::on_captureInputChanged(int value)
{
    broadcastPropertyChanged(kName, "captureInput", static_cast<int>(value));
}

void InputShunt::on_captureResizeChanged(int value)
{
    broadcastPropertyChanged(kName, "captureResize", static_cast<int>(value));
}

void InputShunt::on_captureSizeXChanged(int value)
{
    broadcastPropertyChanged(kName, "captureSizeX", static_cast<int>(value));
}

void InputShunt::on_captureSizeYChanged(int value)
{
    broadcastPropertyChanged(kName, "captureSizeY", static_cast<int>(value));
}

void InputShunt::on_captureOffsetXChanged(int value)
{
    broadcastPropertyChanged(kName, "captureOffsetX", static_cast<int>(value));
}

void InputShunt::on_captureOffsetYChanged(int value)
{
    broadcastPropertyChanged(kName, "captureOffsetY", static_cast<int>(value));
}

void InputShunt::on_deinterlacedMethodChanged(int value)
{
    broadcastPropertyChanged(kName, "deinterlacedMethod", static_cast<int>(value));
}

void InputShunt::on_useScreenOffsetsChanged(bool value)
{
    // These two bool slots pass the value without a cast; the argument is already bool, so the
    // type sent is the same.
    broadcastPropertyChanged(kName, "useScreenOffsets", value);
}

void InputShunt::on_previewWindowChanged(bool value)
{
    broadcastPropertyChanged(kName, "previewWindow", value);
}

void InputShunt::on_formatListChanged()
{
    // The signal carries no value, so the getter is read when the slot runs and the list is sent
    // as UTF-8 strings in its own order.
    broadcastPropertyChanged(kName, "formatList", utf8List(formatList()));
}

void InputShunt::on_inputListChanged()
{
    broadcastPropertyChanged(kName, "inputList", utf8List(inputList()));
}

void InputShunt::on_keepOnTopChanged(bool value)
{
    broadcastPropertyChanged(kName, "keepOnTop", static_cast<bool>(value));
}

void InputShunt::on_rendererChanged(const QString& value)
{
    broadcastPropertyChanged(kName, "renderer", utf8(value));
}

void InputShunt::on_rendererSizeMethodChanged(int value)
{
    broadcastPropertyChanged(kName, "rendererSizeMethod", static_cast<int>(value));
}

void InputShunt::on_rendererScreenChanged()
{
    // The signal is emitted without an argument, so the stored screen is read from the settings at
    // the time of the broadcast.
    broadcastPropertyChanged(kName, "rendererScreen", static_cast<int>(rendererScreen()));
}

void InputShunt::on_rendererSizeXChanged(int value)
{
    broadcastPropertyChanged(kName, "rendererSizeX", static_cast<int>(value));
}

void InputShunt::on_rendererSizeYChanged(int value)
{
    broadcastPropertyChanged(kName, "rendererSizeY", static_cast<int>(value));
}

void InputShunt::on_rendererListChanged()
{
    // Only the property name is broadcast; std::monostate sends no list contents.
    broadcastPropertyChanged(kName, "rendererList", std::monostate{});
}

void InputShunt::on_fallbackMediaChanged()
{
    broadcastPropertyChanged(kName, "fallbackMedia", utf8(fallbackMedia()));
}

void InputShunt::on_allowedTransitionsChanged()
{
    broadcastPropertyChanged(kName, "allowedTransitions", utf8(allowedTransitions()));
}

void InputShunt::on_mediaPlaylistChanged()
{
    broadcastPropertyChanged(kName, "mediaPlaylist", utf8(mediaPlaylistText()));
}

void InputShunt::on_mediaDwellChanged()
{
    // Reads the getter when the slot runs and narrows the result to float before it is sent, as
    // all the dwell, modulo, time and colour values below are.
    broadcastPropertyChanged(kName, "mediaDwell", static_cast<float>(mediaDwell()));
}

void InputShunt::on_mediaDwellMultiplierChanged()
{
    broadcastPropertyChanged(kName, "mediaDwellMultiplier", static_cast<float>(mediaDwellMultiplier()));
}

void InputShunt::on_mediaModuloChanged()
{
    broadcastPropertyChanged(kName, "mediaModulo", static_cast<float>(mediaModulo()));
}

void InputShunt::on_mediaTransitionTimeChanged()
{
    broadcastPropertyChanged(kName, "mediaTransitionTime", static_cast<float>(mediaTransitionTime()));
}

void InputShunt::on_mediaAspectChanged()
{
    broadcastPropertyChanged(kName, "mediaAspect", static_cast<int>(mediaAspect()));
}

void InputShunt::on_onMediaDwellChanged()
{
    broadcastPropertyChanged(kName, "onMediaDwell", static_cast<float>(onMediaDwell()));
}

void InputShunt::on_onMediaTransitionTimeChanged()
{
    broadcastPropertyChanged(kName, "onMediaTransitionTime", static_cast<float>(onMediaTransitionTime()));
}

void InputShunt::on_onMediaTransitionTypeChanged()
{
    // Sends the text form of the transition type, converted to UTF-8, rather than a numeric value.
    broadcastPropertyChanged(kName, "onMediaTransitionType", utf8(onMediaTransitionTypeText()));
}

void InputShunt::on_onMediaPlaylistChanged()
{
    broadcastPropertyChanged(kName, "onMediaPlaylist", utf8(onMediaPlaylistText()));
}

void InputShunt::on_mediaAutoPlayChanged()
{
    broadcastPropertyChanged(kName, "mediaAutoPlay", static_cast<bool>(mediaAutoPlay()));
}

void InputShunt::on_mediaHueChanged()
{
    broadcastPropertyChanged(kName, "mediaHue", static_cast<float>(mediaHue()));
}

void InputShunt::on_mediaSaturationChanged()
{
    broadcastPropertyChanged(kName, "mediaSaturation", static_cast<float>(mediaSaturation()));
}

void InputShunt::on_mediaContrastChanged()
{
    broadcastPropertyChanged(kName, "mediaContrast", static_cast<float>(mediaContrast()));
}

void InputShunt::on_mediaBrightnessChanged()
{
    broadcastPropertyChanged(kName, "mediaBrightness", static_cast<float>(mediaBrightness()));
}

void InputShunt::on_mediaFixedOffsetXChanged()
{
    broadcastPropertyChanged(kName, "mediaFixedOffsetX", static_cast<int>(mediaFixedOffsetX()));
}

void InputShunt::on_mediaFixedOffsetYChanged()
{
    broadcastPropertyChanged(kName, "mediaFixedOffsetY", static_cast<int>(mediaFixedOffsetY()));
}

void InputShunt::on_mediaFixedSizeXChanged()
{
    broadcastPropertyChanged(kName, "mediaFixedSizeX", static_cast<int>(mediaFixedSizeX()));
}

void InputShunt::on_mediaFixedSizeYChanged()
{
    broadcastPropertyChanged(kName, "mediaFixedSizeY", static_cast<int>(mediaFixedSizeY()));
}

void InputShunt::on_mediaOffsetXChanged()
{
    broadcastPropertyChanged(kName, "mediaOffsetX", static_cast<int>(mediaOffsetX()));
}

void InputShunt::on_mediaOffsetYChanged()
{
    broadcastPropertyChanged(kName, "mediaOffsetY", static_cast<int>(mediaOffsetY()));
}

void InputShunt::on_mediaSizeXChanged()
{
    broadcastPropertyChanged(kName, "mediaSizeX", static_cast<int>(mediaSizeX()));
}

void InputShunt::on_mediaSizeYChanged()
{
    broadcastPropertyChanged(kName, "mediaSizeY", static_cast<int>(mediaSizeY()));
}

void InputShunt::on_useWindowCaptureChanged()
{
    broadcastPropertyChanged(kName, "useWindowCapture", static_cast<bool>(useWindowCapture()));
}

void InputShunt::on_windowFoundChanged()
{
    broadcastPropertyChanged(kName, "windowFound", static_cast<bool>(windowFound()));
}

void InputShunt::on_windowListChanged()
{
    // Unlike the other list slots, the model pointer from windowList() is passed without
    // conversion.
    broadcastPropertyChanged(kName, "windowList", windowList());
}

void InputShunt::on_windowTitleChanged()
{
    broadcastPropertyChanged(kName, "windowTitle", utf8(windowTitleText()));
}

void InputShunt::on_windowClassChanged()
{
    broadcastPropertyChanged(kName, "windowClass", utf8(windowClassText()));
}

void InputShunt::on_windowExeChanged()
{
    broadcastPropertyChanged(kName, "windowExe", utf8(windowExeText()));
}

void InputShunt::on_windowMatchChanged()
{
    broadcastPropertyChanged(kName, "windowMatch", static_cast<int>(windowMatch()));
}

void InputShunt::on_windowOffsetXChanged()
{
    broadcastPropertyChanged(kName, "windowOffsetX", static_cast<int>(windowOffsetX()));
}

void InputShunt::on_windowOffsetYChanged()
{
    broadcastPropertyChanged(kName, "windowOffsetY", static_cast<int>(windowOffsetY()));
}

void InputShunt::on_windowSizeMethodChanged()
{
    broadcastPropertyChanged(kName, "windowSizeMethod", static_cast<int>(windowSizeMethod()));
}

void InputShunt::on_windowScreenChanged()
{
    broadcastPropertyChanged(kName, "windowScreen", static_cast<int>(windowScreen()));
}

void InputShunt::on_windowSizeXChanged()
{
    broadcastPropertyChanged(kName, "windowSizeX", static_cast<int>(windowSizeX()));
}

void InputShunt::on_windowSizeYChanged()
{
    broadcastPropertyChanged(kName, "windowSizeY", static_cast<int>(windowSizeY()));
}

void InputShunt::on_hardwareSurfaceChanged()
{
    broadcastPropertyChanged(kName, "hardwareSurface", static_cast<bool>(hardwareSurface()));
}

void InputShunt::on_frontSurfaceChanged()
{
    broadcastPropertyChanged(kName, "frontSurface", static_cast<bool>(frontSurface()));
}

void InputShunt::on_windowLockedChanged()
{
    broadcastPropertyChanged(kName, "windowLocked", static_cast<bool>(windowLocked()));
}

void InputShunt::on_rendererCurrentWidthChanged()
{
    // Width and height are announced without a value, like rendererList.
    broadcastPropertyChanged(kName, "rendererCurrentWidth", std::monostate{});
}

void InputShunt::on_rendererCurrentHeightChanged()
{
    broadcastPropertyChanged(kName, "rendererCurrentHeight", std::monostate{});
}

void InputShunt::on_useRendererChanged(bool value)
{
    // Switching renderer use can change the player in use, so the proof folder is re-announced
    // first. refreshWindowTarget then re-emits the window title, class and exe and attaches the
    // window again, and only after that is the useRenderer change broadcast.
    proofFolderFollowsPlayer();
    instance().refreshWindowTarget();
    broadcastPropertyChanged(kName, "useRenderer", value);
}

void InputShunt::on_rendererInternalChanged()
{
    proofFolderFollowsPlayer();
    instance().refreshWindowTarget();
    // The broadcast value is computed by internalPlayerActive() at the time of the slot, not taken
    // from a signal argument.
    broadcastPropertyChanged(kName, "rendererInternal", internalPlayerActive());
}

void InputShunt::on_mediaPlayerModeChanged()
{
    // Unlike the two slots above, a player-mode change does not refresh the window target.
    proofFolderFollowsPlayer();
    broadcastPropertyChanged(kName, "mediaPlayerMode", mediaPlayerMode());
}

// ---- values this object keeps itself ----

bool InputShunt::keepOnTop()
{
    // Returns false when the settings hold no window input, so the page shows the option as off.
    const auto window = firstWindowInput();
    return window ? window->keepOnTop : false;
}

void InputShunt::setKeepOnTop(bool on)
{
    const auto window = firstWindowInput();
    // With no window input, the request is dropped without a signal. An equal value also returns
    // early, so repeated identical writes never reach armSettingsSave.
    if (!window || window->keepOnTop == on)
        return;
    window->keepOnTop = on;
    // The signal is emitted before the save is armed, so its slot broadcasts the new value; the
    // save only follows an actual change.
    Q_EMIT instance().keepOnTopChanged(on);
    armSettingsSave();
}

int InputShunt::rendererScreen()
{
    // The screen is kept in the renderer settings, not on a window input.
    return controllerSettings().renderer.screen;
}

void InputShunt::setRendererScreen(int screen)
{
    RendererSettings& renderer = controllerSettings().renderer;
    if (renderer.screen == screen)
        return;
    // The media offsets and sizes are emitted with the screen because they are re-read after a
    // screen change. Moving from screen 0 to screen 1 emits five signals and then arms one save.
    renderer.screen = screen;
    InputShunt& self = instance();
    Q_EMIT self.rendererScreenChanged();
    Q_EMIT self.mediaOffsetXChanged();
    Q_EMIT self.mediaOffsetYChanged();
    Q_EMIT self.mediaSizeXChanged();
    Q_EMIT self.mediaSizeYChanged();
    armSettingsSave();
}

bool InputShunt::mediaAutoPlay()
{
    // Stored in the media player settings; the setter below returns before signalling when the
    // value is unchanged.
    return controllerSettings().media.autoplay;
}

void InputShunt::setMediaAutoPlay(bool on)
{
    MediaPlayerSettings& media = controllerSettings().media;
    if (media.autoplay == on)
        return;
    media.autoplay = on;
    Q_EMIT instance().mediaAutoPlayChanged();
    armSettingsSave();
}

QString InputShunt::fallbackMedia()
{
    return QString::fromStdString(controllerSettings().media.fallback);
}

void InputShunt::setFallbackMedia(const QString& text)
{
    // The text is converted first, so both the equality test and the textFits limit work on the
    // UTF-8 bytes.
    const std::string value = utf8(text);
    MediaPlayerSettings& media = controllerSettings().media;
    // Text that is equal to the stored value, or that textFits rejects for its byte size, leaves
    // the setting unchanged, and no signal or save follows.
    if (media.fallback == value || !textFits("fallbackMedia", value.size()))
        return;
    media.fallback = value;
    Q_EMIT instance().fallbackMediaChanged();
    armSettingsSave();
}

QString InputShunt::allowedTransitions()
{
    return QString::fromStdString(controllerSettings().media.allowedTransitions);
}

void InputShunt::setAllowedTransitions(const QString& text)
{
    const std::string value = utf8(text);
    MediaPlayerSettings& media = controllerSettings().media;
    // Same rule as the fallback media: it is rejected when equal or when textFits refuses the
    // UTF-8 byte size, and no signal is emitted in that case.
    if (media.allowedTransitions == value || !textFits("allowedTransitions", value.size()))
        return;
    media.allowedTransitions = value;
    Q_EMIT instance().allowedTransitionsChanged();
    armSettingsSave();
}

int InputShunt::mediaFixedOffsetX()
{
    // The four fixed media values map straight onto the renderer's x, y, width and height fields.
    return controllerSettings().renderer.x;
}

int InputShunt::mediaFixedOffsetY()
{
    return controllerSettings().renderer.y;
}

int InputShunt::mediaFixedSizeX()
{
    return controllerSettings().renderer.width;
}

int InputShunt::mediaFixedSizeY()
{
    return controllerSettings().renderer.height;
}

namespace {

// Stores one fixed renderer value; the media area that follows it is read again.
void setFixed(std::int32_t RendererSettings::*field, int value, void (InputShunt::*own)(),
              void (InputShunt::*follows)())
{
    // The member pointer picks which renderer field is compared and written. For example,
    // setMediaFixedOffsetX(100) with x at 40 stores 100, emits mediaFixedOffsetXChanged and then
    // mediaOffsetXChanged, and arms a save; with x already at 100, it does nothing.
    RendererSettings& renderer = controllerSettings().renderer;
    if (renderer.*field == value)
        return;
    renderer.*field = value;
    InputShunt& self = InputShunt::instance();
    // Q_EMIT expands to nothing, so these lines call the signal functions through the member
    // pointers on the singleton.
    Q_EMIT(self.*own)();
    Q_EMIT(self.*follows)();
    armSettingsSave();
}

} // namespace

void InputShunt::setMediaFixedOffsetX(int value)
{
    // Each fixed setter pairs its own signal with the signal of the media value on the same axis.
    setFixed(&RendererSettings::x, value, &InputShunt::mediaFixedOffsetXChanged, &InputShunt::mediaOffsetXChanged);
}

void InputShunt::setMediaFixedOffsetY(int value)
{
    setFixed(&RendererSettings::y, value, &InputShunt::mediaFixedOffsetYChanged, &InputShunt::mediaOffsetYChanged);
}

void InputShunt::setMediaFixedSizeX(int value)
{
    setFixed(&RendererSettings::width, value, &InputShunt::mediaFixedSizeXChanged, &InputShunt::mediaSizeXChanged);
}

void InputShunt::setMediaFixedSizeY(int value)
{
    setFixed(&RendererSettings::height, value, &InputShunt::mediaFixedSizeYChanged, &InputShunt::mediaSizeYChanged);
}

// ---- the applet and window lists ----

void InputShunt::setWindowList(WindowListModel* model)
{
    // The pointer is replaced and announced; unlike generateWindowList, this method does not
    // delete the previous model.
    windowList_ = model;
    Q_EMIT windowListChanged();
}

void InputShunt::buildRendererList()
{
    // A child of the shunt: a list replaced as the program ends, whose deferred delete never
    // runs, still goes with the shunt.
    auto* model = new AppListModel(this);
    // CppOwnership stops the QML engine from collecting the model once QML holds it. Its lifetime
    // is then decided by the shunt parent and the deleteLater below.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    // The built-in player is always the first entry. Its filename is a URL made from its name
    // rather than a local file, and builtIn marks it apart from the scanned files.
    auto* player = new AppItem;
    player->name = QStringLiteral("Media Player");
    player->filename = QUrl(QStringLiteral("Media Player"));
    player->builtIn = true;
    model->append(player);
    // Lists only regular files matching *.tavapp directly in dataRoot()/renderers, without
    // descending into subfolders, in the order the file system returns them. When the folder is
    // missing or empty, the list holds only the built-in player.
    QDirIterator files(QString::fromStdString(dataRoot() + "/renderers"), {QStringLiteral("*.tavapp")}, QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        auto* item = new AppItem;
        item->filename = QUrl::fromLocalFile(path);
        // baseName drops everything from the first dot onward, so "my.app.tavapp" is listed as
        // "my".
        item->name = QFileInfo(path).baseName();
        model->append(item);
    }
    // The old list is scheduled for deletion rather than deleted at once, so anything still
    // reading it in this event loop pass keeps a live object.
    if (rendererList_)
        rendererList_->deleteLater();
    rendererList_ = model;
}

void InputShunt::generateWindowList()
{
    WindowCapture& capture = windowCapture();
    // The capture mutex is held across the refresh and the copy, so windowList cannot change while
    // the entries are read.
    std::lock_guard<std::mutex> guard(capture.mutex);
    capture.refreshWindowList();
    // A child of the shunt: a list replaced as the program ends, whose deferred delete never
    // runs, still goes with the shunt.
    auto* model = new WindowListModel(this);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    // The function-local static runs qRegisterMetaType only on the first call, so WindowItem* is
    // known to the meta-type system before items reach QML.
    static const int windowItemType = qRegisterMetaType<WindowItem*>("WindowItem*");
    (void)windowItemType;
    // Each title, class and exe is copied into a new item, so the model does not refer to
    // capture.windowList once the lock is released.
    for (const auto& entry : capture.windowList) {
        auto* item = new WindowItem;
        item->title = QString::fromStdString(entry.title);
        item->windowClass = QString::fromStdString(entry.windowClass);
        item->exe = QString::fromStdString(entry.exe);
        model->append(item);
    }
    // QML may still hold the previous list until it has read the new one.
    if (windowList_)
        windowList_->deleteLater();
    windowList_ = model;
    // Emitted after the pointer swap, so QML reading windowList in response gets the new model.
    Q_EMIT windowListChanged();
}

void InputShunt::selectWindow(int index)
{
    WindowCapture& capture = windowCapture();
    std::string title, windowClass, exe;
    {
        std::lock_guard<std::mutex> guard(capture.mutex);
        // A negative or out-of-range index returns with nothing changed. The entry's strings are
        // copied inside the lock so that they remain valid after the guard is released.
        if (index < 0 || index >= static_cast<int>(capture.windowList.size()))
            return;
        const auto& entry = capture.windowList[static_cast<std::size_t>(index)];
        title = entry.title;
        windowClass = entry.windowClass;
        exe = entry.exe;
    }
    // These setters and capture.selectWindow run after the lock scope has ended. Title, class and
    // exe are stored before the capture is pointed at the window, together with the current
    // windowMatch().
    setWindowTitle(title);
    setWindowClass(windowClass);
    setWindowExe(exe);
    capture.selectWindow(title, windowClass, exe, windowMatch());
}

void InputShunt::selectWindow(const QString& title, const QString& windowClass, const QString& exe)
{
    // This overload takes values from QML, stores the three texts as UTF-8, and then goes through
    // attachWindow instead of calling capture.selectWindow itself.
    setWindowTitle(utf8(title));
    setWindowClass(utf8(windowClass));
    setWindowExe(utf8(exe));
    attachWindow();
}

void InputShunt::refreshWindowTarget()
{
    // Re-emits the three window texts so that pages and broadcasts read them again, then attaches
    // the window with the values already stored.
    Q_EMIT windowTitleChanged();
    Q_EMIT windowClassChanged();
    Q_EMIT windowExeChanged();
    attachWindow();
}

} // namespace tavrel
