#pragma once
// The input settings operations: the Display input, the capture card, the renderer block, the
// media player and the window capture. The pages, remote clients and scripts all come through
// here; each setter compares, stores, announces the change to the registered InputViews and arms
// the deferred save.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrel {

class ScrapeUpdateCommand;
class ScreenInput;

// The change notices of the input settings, one for each property the pages show.
enum class InputSignal {
    ScrapeOffsetX,
    ScrapeOffsetY,
    ScrapeMethod,
    FrameRate,
    ScrapeResize,
    ScrapeSizeX,
    ScrapeSizeY,
    DestinationX,
    DestinationY,
    ShowRegions,
    MouseDrag,
    UseCapture,
    CaptureFormat,
    CaptureInput,
    CaptureResize,
    CaptureSizeX,
    CaptureSizeY,
    CaptureOffsetX,
    CaptureOffsetY,
    DeinterlacedMethod,
    UseScreenOffsets,
    PreviewWindow,
    FormatList,
    UseRenderer,
    RendererSizeMethod,
    RendererSizeX,
    RendererSizeY,
    RendererInternal,
    MediaPlayerMode,
    MediaPlaylist,
    MediaDwell,
    MediaDwellMultiplier,
    MediaModulo,
    MediaTransitionTime,
    MediaAspect,
    OnMediaDwell,
    OnMediaTransitionTime,
    OnMediaTransitionType,
    OnMediaPlaylist,
    MediaHue,
    MediaSaturation,
    MediaContrast,
    MediaBrightness,
    MediaOffsetX,
    MediaOffsetY,
    MediaSizeX,
    MediaSizeY,
    UseWindowCapture,
    WindowTitle,
    WindowClass,
    WindowExe,
    WindowMatch,
    WindowOffsetX,
    WindowOffsetY,
    WindowSizeMethod,
    WindowScreen,
    WindowSizeX,
    WindowSizeY,
};

// Who shows the input settings: their page objects, the window and the renderer applet. Without
// one registered, the operations change the settings only.
class InputViews {
public:
    virtual ~InputViews() = default;
    // `value` is what the property's change signal carries (0 where it carries nothing).
    virtual void inputChanged(InputSignal what, int value) = 0;
    virtual void rendererChanged(const std::string& name) = 0;
    // A change that takes effect at the next start.
    virtual void restartRequired() = 0;
    virtual void showAppButton(bool on) = 0;
    // The window draws the sections' regions, or stops.
    virtual void drawRegions(bool on) = 0;
    // The renderer applet's requests for Lua reach the console only when `trusted`.
    virtual void connectRendererApplet(bool trusted) = 0;
    virtual bool broadsignInstalled() = 0;
    virtual bool scalaInstalled() = 0;
};

// Once, when the views exist; they live as long as the program.
void setInputViews(InputViews* views);
InputViews& inputViews();

// The operations (scripts and pages alike). Reads go to the live settings.
class InputSettings {
public:
    // Display input; each posts a ScrapeUpdateCommand and saves, changed or not. 65535 keeps an
    // offset coordinate, a negative size keeps a size coordinate.
    static void setScrapeOffset(int x, int y);
    static void setScrapeResize(bool on);
    static void setScrapeSize(int width, int height);
    static void setDestination(int width, int height);
    // 0 or 1; anything else is refused with "Unknown scrape method".
    static void setScrapeMethod(int method);
    static std::pair<float, float> scrapeOffset();
    static std::pair<float, float> scrapeSize();
    static std::pair<float, float> destination();
    static int scrapeOffsetX();
    static int scrapeOffsetY();
    static int scrapeMethod();
    static bool scrapeResize();
    static int scrapeSizeX();
    static int scrapeSizeY();
    static int destinationX();
    static int destinationY();
    static int mouseDrag();
    static void setMouseDrag(int mode);

    // Global group.
    static void setFrameRate(int divider); // clamped to 0..2
    static int frameRate();
    static void setShowRegions(bool on);
    static bool showRegions();

    // The first capture input; without one the setters do nothing and the getters answer 0.
    static void setUseCapture(bool on);
    static void setPreviewWindow(bool on);
    static void setCaptureFormat(int index);
    static void setCaptureInput(int index);
    static void setCaptureResize(int method);
    static void setDeinterlacedMethod(int method);
    static void setUseScreenOffsets(bool on);
    // Shared by every card: a size coordinate is taken when above 0, an offset unless 65535.
    static void setCaptureSize(int width, int height);
    static void setCaptureOffset(int x, int y);
    static bool captureAvailable();
    static bool useCapture();
    static bool previewWindow();
    static bool useScreenOffsets();
    static int captureFormat();
    static int captureInput();
    static int captureResize();
    static int deinterlacedMethod();
    static std::pair<float, float> captureSize();
    static std::pair<float, float> captureOffset();
    // The same as the whole numbers they are kept as (through a float, INT_MAX would overflow).
    static std::pair<int, int> captureSizeWhole();
    static std::pair<int, int> captureOffsetWhole();
    static std::vector<std::string> formatNames();
    static std::vector<std::string> inputNames();

    // Renderer block.
    static void setUseRenderer(bool on);
    static void setRenderer(const std::string& name);
    static void setRendererSizeMethod(int method);
    // A negative coordinate keeps the stored one; above 4096 stores 4096.
    static void setRendererSize(int width, int height);
    static bool useRenderer();
    static std::string renderer();
    static int rendererSizeMethod();
    static std::pair<float, float> rendererSize();
    static int rendererSizeX();
    static int rendererSizeY();
    // The built-in player is in use: the applet is "Media Player" or runs without the sandbox
    // (the use flag aside).
    static bool rendererInternal();
    // The built-in player is the one in use (the use flag on as well).
    static bool internalPlayerActive();
    static int mediaOffsetX();
    static int mediaOffsetY();
    static int mediaSizeX();
    static int mediaSizeY();
    // "internal", "quorvane", "broadsign", "scala" or "unknown".
    static std::string playerName();

    // Media player.
    static void setMediaPlayerMode(int mode);
    static void setMediaPlaylist(const std::string& text);
    static void setMediaDwell(float value);
    static void setMediaDwellMultiplier(float value);
    static void setMediaModulo(float value);
    static void setMediaAspect(int value); // clamped to 0..2
    static void setMediaTransitionTime(float value);
    static void setOnMediaDwell(float value);
    static void setOnMediaTransitionTime(float value);
    static void setOnMediaTransitionType(const std::string& text);
    static void setOnMediaPlaylist(const std::string& text);
    static void setMediaHue(float value);
    static void setMediaSaturation(float value);
    static void setMediaContrast(float value);
    static void setMediaBrightness(float value);
    static int mediaPlayerMode();
    static std::string mediaPlaylist();
    static float mediaDwell();
    static float mediaDwellMultiplier();
    static float mediaModulo();
    static int mediaAspect();
    static float mediaTransitionTime();
    static float onMediaDwell();
    static float onMediaTransitionTime();
    static std::string onMediaTransitionType();
    static std::string onMediaPlaylist();
    static float mediaHue();
    static float mediaSaturation();
    static float mediaContrast();
    static float mediaBrightness();

    // The first window input; without one the setters do nothing and the getters answer 0.
    static void setUseWindowCapture(bool on);
    static void setWindowTitle(const std::string& text);
    static void setWindowClass(const std::string& text);
    static void setWindowExe(const std::string& text);
    static void setWindowMatch(int mode);
    static void setWindowSizeMethod(int method);
    static void setWindowScreen(int screen);
    static void setWindowSizeX(int width);
    static void setWindowSizeY(int height);
    // 65535 keeps a coordinate.
    static void setWindowOffset(int x, int y);
    static bool useWindowCapture();
    static bool windowFound();
    // The stored texts; while all three are empty, the defaults of the player in use.
    static std::string windowTitle();
    static std::string windowClass();
    static std::string windowExe();
    static int windowMatch();
    static int windowSizeMethod();
    static int windowScreen();
    static int windowSizeX();
    static int windowSizeY();
    static std::pair<float, float> windowOffset();
    static std::pair<int, int> windowOffsetWhole();
    // Surface capture has no Linux form: always false, a write changes nothing.
    static bool surfaceCapture();
    static void setSurfaceCapture(bool on);
    // Logs the desktop's windows whose texts contain the filter.
    static void listWindows(const std::string& filter);
    // Points the window capture at the effective texts.
    static void attachWindow();

    // Both truncated to thousandths are equal; a NaN on either side counts as equal.
    static bool equalToThousandths(float a, float b);
    static std::shared_ptr<ScrapeUpdateCommand> makeScrapeUpdateCommand(const ScreenInput& input);
};

} // namespace tavrel
