// The Lua module `input` in the real script engine, against the real input settings, the
// "inputs" object's signals and broadcasts, the engine commands and the deferred save.
#include "engine/sources/black_magic.h"
#include "engine/realtime/events.h"
#include "engine/sources/input.h"
#include "engine/sources/screen_input.h"
#include "engine/wall/settings_file.h"
#include "foundation/deferred_saves.h"
#include "foundation/settings_model.h"
#include "foundation/settings_storage.h"
#include "platform/simulated_card.h"
#include "model/renderer_state.h"
#include "shell/objects/shunts.h"
#include "tests/support/capture_cards_guard.h"
#include "tests/support/input_settings_guard.h"
#include "tests/support/log_files.h"
#include "tests/support/script_fixture.h"
#include "tests/support/signal_record.h"
#include "tests/support/temp_data_root.h"

#include <cstdlib>
#include <mutex>

using namespace tavrel;

namespace {

// One simulated card for this executable, switched on before anything asks for cards.
const bool kCardsOn = setenv(platform::kSimulatedCardsVariable, "1", 0) == 0;

// Each test starts with a display input at (10, 20), a pattern input and a window input. Fences
// are off, rendering is sandboxed and no save is armed.
class InputModule : public test::ScriptFixture {
protected:
    test::InputSettingsGuard savedSettings;

    void SetUp() override
    {
        ScriptFixture::SetUp();
        static std::once_flag once;
        // call_once keeps the shunt's slot connections to a single call for all tests in the
        // executable.
        std::call_once(once, [] { InputShunt::connectSlots(); });
        ControllerSettings& settings = controllerSettings();
        display->x = 10;
        display->y = 20;
        settings.inputs = {display, std::make_shared<PatternInput>(), window};
        settings.global.displayFences = false;
        RendererState::instance().settings.sandbox = true;
        // Cleared so that a setter arming the deferred save shows as the countdown reaching 20.
        settingsSaveCountdown = 0;
        hub.clear();
    }

    void TearDown() override
    {
        // Cleared again so no save armed by a test is left counting down.
        settingsSaveCountdown = 0;
        ScriptFixture::TearDown();
    }

    std::vector<std::shared_ptr<Command>> commands() const { return test::recordedCommands(hub); }
    std::vector<PropertyValue> broadcasts(const std::string& property) const
    {
        return test::inputsBroadcasts(hub, property);
    }

    // The script's result as text, run as a console line would be.
    std::string lua(const std::string& text)
    {
        // Numbers come back through tostring, so coordinates read as "10.0".
        script.runText("result = tostring(" + text + ")");
        return global("result");
    }

    InputShunt& inputs = InputShunt::instance();
    std::shared_ptr<ScreenInput> display = std::make_shared<ScreenInput>();
    std::shared_ptr<WindowInput> window = std::make_shared<WindowInput>();
};

} // namespace

TEST_F(InputModule, ScrapePosKeepsACoordinateAndPostsTheWholeInput)
{
    test::SignalRecord xChanged(&inputs, &InputShunt::scrapeOffsetXChanged);
    test::SignalRecord yChanged(&inputs, &InputShunt::scrapeOffsetYChanged);
    // 65535 leaves x alone: x stays 10 with no x signal, while y becomes 120 and signals once.
    script.runText("input.scrape.pos(65535, 120)");
    EXPECT_EQ(display->x, 10);
    EXPECT_EQ(display->y, 120);
    EXPECT_EQ(xChanged.count(), 0);
    EXPECT_EQ(yChanged.count(), 1);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    // Exactly one ScrapeUpdateCommand is sent, and it carries the whole input, both coordinates
    // included.
    ASSERT_EQ(sent[0]->typeId(), ScrapeUpdateCommand::TypeId);
    const ScreenInput& copy = static_cast<const ScrapeUpdateCommand&>(*sent[0]).input;
    EXPECT_EQ(copy.x, 10);
    EXPECT_EQ(copy.y, 120);
    // A changed setting arms the deferred save at 20.
    EXPECT_EQ(settingsSaveCountdown.load(), 20);
    EXPECT_EQ(lua("input.scrape.pos().x .. ',' .. input.scrape.pos().y"), "10.0,120.0");
}

TEST_F(InputModule, MouseDragIsTheDragModeNotTheRegionsFlag)
{
    display->dragMode = 1;
    // mouseDrag reads and writes dragMode. The regions flag, displayFences, stays false through
    // the setter.
    EXPECT_EQ(lua("input.scrape.mouseDrag()"), "1");
    script.runText("input.scrape.mouseDrag(2)");
    EXPECT_EQ(display->dragMode, 2);
    EXPECT_FALSE(controllerSettings().global.displayFences);
    EXPECT_EQ(lua("input.scrape.showRegions()"), "false");
}

TEST_F(InputModule, SettersClampAndCompareAsThePagesDo)
{
    struct Case {
        const char* script;
        const char* read; // the value read back afterwards
        const char* want;
        int unknownMethodLines;
    };
    controllerSettings().renderer.width = 640;
    controllerSettings().renderer.height = 480;
    controllerSettings().media.dwell = 10.0f;
    display->scrapeMode = 1;
    // Method 2 and -1 are refused with one "Unknown scrape method" line and the method stays 1.
    // Size 5000 is capped at 4096, while -1 keeps height 480. Aspect 7 becomes 2 and -3 becomes 0,
    // frameRate 5 becomes 2, and surfaceCapture(true) reads back false.
    const Case cases[] = {
        {"input.scrape.method(2)", "input.scrape.method()", "1", 1},
        {"input.scrape.method(-1)", "input.scrape.method()", "1", 1},
        {"input.scrape.method(0)", "input.scrape.method()", "0", 0},
        {"input.renderer.size(5000, -1)", "input.renderer.size().x .. 'x' .. input.renderer.size().y", "4096.0x480.0", 0},
        {"input.media.aspect(7)", "input.media.aspect()", "2", 0},
        {"input.media.aspect(-3)", "input.media.aspect()", "0", 0},
        {"input.scrape.frameRate(5)", "input.scrape.frameRate()", "2", 0},
        {"input.window.surfaceCapture(true)", "input.window.surfaceCapture()", "false", 0},
        {"input.window.setWindowScreen(3)", "input.window.windowScreen()", "3", 0},
    };
    for (const Case& c : cases) {
        // Cleared per case so logCount sees only that case's lines.
        hub.clear();
        script.runText(c.script);
        EXPECT_EQ(lua(c.read), c.want) << c.script;
        EXPECT_EQ(logCount("Unknown scrape method", LogLevel::Plain), static_cast<std::size_t>(c.unknownMethodLines))
            << c.script;
    }
    hub.clear();
    script.runText("input.scrape.frameRate(1) input.scrape.frameRate(7)");
    // 7 is stored as 2, so the two calls broadcast 1 and then 2.
    EXPECT_EQ(broadcasts("frameRate"), (std::vector<PropertyValue>{1, 2}));

    // The renderer size compares before its cap: 5000 differs from the 4096 it stores.
    hub.clear();
    // Traced: 5000 differs from 640 and broadcasts 4096. 5000 again differs from the stored 4096
    // and broadcasts 4096 again. 4096 matches and sends nothing. Height stays 480 throughout, so Y
    // never broadcasts.
    script.runText("input.renderer.size(5000, -1) input.renderer.size(5000, -1) input.renderer.size(4096, 480)");
    EXPECT_EQ(broadcasts("rendererSizeX"), (std::vector<PropertyValue>{4096, 4096}));
    EXPECT_TRUE(broadcasts("rendererSizeY").empty());

    // Dwell changes only at a thousandth.
    test::SignalRecord dwell(&inputs, &InputShunt::mediaDwellChanged);
    // 10.0004 is within a thousandth of 10.0 and emits nothing, while 10.001 emits once.
    script.runText("input.media.dwell(10.0004)");
    EXPECT_EQ(dwell.count(), 0);
    script.runText("input.media.dwell(10.001)");
    EXPECT_EQ(dwell.count(), 1);
}

TEST_F(InputModule, WindowTextsAndPlayerOfTheBuiltInPlayer)
{
    EXPECT_EQ(lua("input.player()"), "unknown");
    // The player reads "unknown" until the built-in renderer named 'Media Player' is in use. Then
    // the window title reads as that player's.
    script.runText("input.renderer.renderer('Media Player') input.renderer.use(true)");
    EXPECT_EQ(lua("input.renderer.internal()"), "true");
    EXPECT_EQ(lua("input.player()"), "internal");
    EXPECT_EQ(lua("input.window.windowTitle()"), "Tavrel Media Player");
    script.runText("input.window.windowClass('xterm')");
    // After a window class is set, the title reads empty.
    EXPECT_EQ(lua("input.window.windowTitle()"), "");
    EXPECT_EQ(window->windowClass, "xterm");
}

// A script's texts (a script from the console, telnet, WebSocket or the cloud) are bounded by
// their field: at the bound a text is taken, one byte over it is refused, logged once, and
// nothing is armed to be saved.
TEST_F(InputModule, TextsOverTheirFieldsBoundAreRefusedAndLogged)
{
    MediaPlayerSettings& media = controllerSettings().media;
    // Each case pairs a setter with the field it writes, the name its refusal logs under, and its
    // byte bound.
    const struct {
        const char* setter;
        const std::string* stored;
        const char* field;
        std::size_t bound;
    } cases[] = {
        {"input.window.windowTitle", &window->title, "windowTitle", 4096},
        {"input.window.windowClass", &window->windowClass, "windowClass", 4096},
        {"input.window.windowExe", &window->exe, "windowExe", 4096},
        {"input.media.playlist", &media.localPlaylist, "mediaPlaylist", 4096},
        {"input.media.onTransitionType", &media.onMediaTransitionType, "onMediaTransitionType", 1024},
        {"input.media.onPlaylist", &media.onMediaPlaylist, "onMediaPlaylist", 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setter);
        const std::string bound = std::to_string(c.bound);
        // Exactly `bound` bytes are accepted whole.
        script.runText(std::string(c.setter) + "(string.rep('a', " + bound + "))");
        EXPECT_EQ(*c.stored, std::string(c.bound, 'a'));
        // Resetting the countdown and hub isolates the effects of the refused call that follows.
        settingsSaveCountdown = 0;
        hub.clear();
        script.runText(std::string(c.setter) + "(string.rep('b', " + bound + " + 1))");
        EXPECT_EQ(*c.stored, std::string(c.bound, 'a'));
        // For windowTitle this is "windowTitle refused: a text of 4097 bytes, more than the 4096
        // it may hold".
        EXPECT_EQ(logCount(std::string(c.field) + " refused: a text of " + std::to_string(c.bound + 1) +
                               " bytes, more than the " + bound + " it may hold",
                           LogLevel::Warning),
                  1u);
        EXPECT_EQ(settingsSaveCountdown.load(), 0);
    }
}

// What a cloud client once wrote: a window title of 200 MB. It is refused whole and the settings
// file stays as it was.
TEST_F(InputModule, A200MegabyteWindowTitleIsRefusedAndTheSettingsFileStaysAsItWas)
{
    test::TempDataRoot root;
    // The settings path is taken while `root` is in scope.
    const std::string path = settingsFilePath();
    // The enciphered password differs at every save: the rest of the file must not.
    const auto withoutPassword = [&path] {
        std::string text = test::readAll(path);
        const std::size_t at = text.find("\"password\"");
        // Everything from "password" to the end of its line is cut. A file without that key comes
        // back unchanged.
        return at == std::string::npos ? text : text.erase(at, text.find('\n', at) - at);
    };
    window->title = "Clock";
    ASSERT_TRUE(saveSettingsFile(controllerSettings(), path));
    const std::string saved = withoutPassword();
    hub.clear();

    // 200 * 1024 * 1024 = 209715200 bytes, the count the warning must name.
    script.runText("input.window.windowTitle(string.rep('x', 200 * 1024 * 1024))");
    EXPECT_EQ(window->title, "Clock");
    EXPECT_EQ(logCount("windowTitle refused: a text of 209715200 bytes, more than the 4096 it may hold",
                       LogLevel::Warning),
              1u);
    EXPECT_EQ(settingsSaveCountdown.load(), 0);
    EXPECT_TRUE(saveSettingsFile(controllerSettings(), path));
    // Saving again after the refusal yields the same file, password line aside.
    EXPECT_EQ(withoutPassword(), saved);
}

TEST_F(InputModule, CallsThatFitNoFormAreScriptErrors)
{
    window->screen = 1;
    for (const char* call : {"input.window.windowScreen(2)", "input.window.list()", "input.scrape.pos(1)",
                             "input.capture.use(1)", "input.media.playlist(3)", "input.renderer.width(5)"}) {
        // Each call fits no accepted argument form; pcall catches the error so the loop goes on.
        script.runText(std::string("ok, err = pcall(function() ") + call + " end)");
        EXPECT_EQ(global("ok"), "false") << call;
        EXPECT_NE(global("err").find("No matching overload"), std::string::npos) << call << ": " << global("err");
    }
    // The refused windowScreen(2) left the screen at 1.
    EXPECT_EQ(window->screen, 1);
}

TEST_F(InputModule, CaptureCardFromLua)
{
    // setenv with overwrite 0 keeps a value already in the environment; kCardsOn is true when
    // setenv returned 0.
    ASSERT_TRUE(kCardsOn);
    test::CaptureCardsGuard guard;
    enumerateDeckLinkCards();
    for (const auto& card : platform::simulatedCards())
        card->reset();
    // Without a capture input nothing is saved.
    script.runText("input.capture.size(0, 0)");
    // With no capture input in the settings, the size call arms no save.
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    auto card = std::make_shared<BlackMagicInput>(0, 0, 0);
    controllerSettings().inputs.push_back(card);
    EXPECT_EQ(lua("input.capture.available()"), "true");
    test::SignalRecord useChanged(&inputs, &InputShunt::useCaptureChanged);
    script.runText("input.capture.use(true)");
    EXPECT_TRUE(card->running.load());
    EXPECT_EQ(useChanged.count(), 1);
    // A first use(true) starts the card, signals once and arms the save.
    EXPECT_EQ(settingsSaveCountdown.load(), 20);
    // Asked again, a card that stopped behind the setting's back is started again; the unchanged
    // flag is neither announced nor saved.
    card->stop();
    settingsSaveCountdown = 0;
    script.runText("input.capture.use(true)");
    EXPECT_TRUE(card->running.load());
    EXPECT_EQ(useChanged.count(), 1);
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    test::SignalRecord sizeX(&inputs, &InputShunt::captureSizeXChanged);
    script.runText("input.capture.size(0, 0)");
    EXPECT_EQ(sizeX.count(), 0);
    EXPECT_EQ(settingsSaveCountdown.load(), 20);
    // After size(0, 0), x reads 40.0 and no x signal was emitted, yet the save is armed.
    EXPECT_EQ(lua("input.capture.size().x"), "40.0");
    script.runText("input.capture.use(false)");
    // use(false) stops the card.
    EXPECT_FALSE(card->running.load());
}
