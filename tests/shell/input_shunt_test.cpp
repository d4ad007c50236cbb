// The "inputs" object: its properties as QML and remote clients write them, the input settings
// operations behind them and the broadcasts under "inputs".
#include "shell/objects/shunts.h"

#include "engine/realtime/events.h"
#include "engine/sources/input.h"
#include "engine/sources/screen_input.h"
#include "foundation/settings_model.h"
#include "model/gui_update.h"
#include "model/renderer_state.h"
#include "shell/objects/settings_shunt.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/input_settings_guard.h"
#include "tests/support/signal_record.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>


#include <mutex>

using namespace tavrel;

namespace {

// Each test starts with three inputs: a 100 by 50 screen input first, a pattern input, and a
// window input last. The recorder captures what the shunt sends to the hub. The scrape properties
// act on the first input, as the width and height checks below show.
class InputShuntTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::once_flag once;
        // InputShunt::instance() is one object shared by every test, so its slots are connected
        // once for the whole run.
        std::call_once(once, [] { InputShunt::connectSlots(); });
        ControllerSettings& settings = controllerSettings();
        display = std::make_shared<ScreenInput>();
        display->width = 100;
        display->height = 50;
        window = std::make_shared<WindowInput>();
        settings.inputs = {display, std::make_shared<PatternInput>(), window};
    }

    std::vector<PropertyValue> broadcasts(const std::string& property) const
    {
        return test::inputsBroadcasts(recorder, property);
    }

    std::vector<std::shared_ptr<Command>> commands() const { return test::recordedCommands(recorder); }

    // Collects, in order, the control codes of the GuiUpdate events recorded on the hub, and skips
    // every other record.
    std::vector<std::int32_t> guiCodes() const
    {
        std::vector<std::int32_t> codes;
        for (const auto& r : recorder.records())
            if (r.kind == test::HubRecord::Event && r.event && r.event->typeId() == GuiUpdate::TypeId)
                codes.push_back(static_cast<const GuiUpdate&>(*r.event).controlCode);
        return codes;
    }

    test::InputSettingsGuard savedSettings;
    InputShunt& inputs = InputShunt::instance();
    std::shared_ptr<ScreenInput> display;
    std::shared_ptr<WindowInput> window;
    test::HubRecorder recorder;
};

} // namespace

TEST_F(InputShuntTest, FrameRateIsClampedAndBroadcastAsAnInteger)
{
    // Writing 5 is expected to store 2 in captureSkip, read back as 2 and broadcast the single
    // integer 2, so 2 is the upper limit.
    ASSERT_TRUE(inputs.setProperty("frameRate", 5));
    EXPECT_EQ(controllerSettings().global.captureSkip, 2);
    EXPECT_EQ(inputs.property("frameRate").toInt(), 2);
    EXPECT_EQ(broadcasts("frameRate"), (std::vector<PropertyValue>{2}));
}

TEST_F(InputShuntTest, OneCoordinateOfThePairKeepsTheOther)
{
    // Each coordinate has its own changed signal, so a write to X alone must fire only the X
    // signal.
    test::SignalRecord x(&inputs, &InputShunt::scrapeSizeXChanged);
    test::SignalRecord y(&inputs, &InputShunt::scrapeSizeYChanged);
    ASSERT_TRUE(inputs.setProperty("scrapeSizeX", 300));
    EXPECT_EQ(display->width, 300);
    EXPECT_EQ(display->height, 50);
    EXPECT_EQ(x.count(), 1);
    EXPECT_EQ(y.count(), 0);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0]->typeId(), ScrapeUpdateCommand::TypeId);
    EXPECT_EQ(static_cast<const ScrapeUpdateCommand&>(*sent[0]).input.width, 300);
    EXPECT_EQ(broadcasts("scrapeSizeX"), (std::vector<PropertyValue>{300}));

    // Offsets keep a coordinate with 65535; the engine still hears of the unchanged input.
    recorder.clear();
    // Both offsets are given as 65535, so neither changes and nothing is broadcast. The engine is
    // still sent one command.
    InputShunt::setScrapeOffset(0xFFFF, 0xFFFF);
    EXPECT_TRUE(broadcasts("scrapeOffsetX").empty());
    EXPECT_EQ(commands().size(), 1u);
}

TEST_F(InputShuntTest, GeometryReadsBackEveryWholeNumberWritten)
{
    for (const char* name : {"scrapeOffsetX", "scrapeSizeY", "destinationX", "windowOffsetY"})
        for (const int value : {2147483647, 16777217, 0}) {
            ASSERT_TRUE(inputs.setProperty(name, value)) << name;
            EXPECT_EQ(inputs.property(name).toInt(), value) << name;
        }
}

TEST_F(InputShuntTest, MouseDragPostsOnlyOnAChange)
{
    // The screen input already has drag mode 1, so writing 1 must neither signal nor post a
    // GuiUpdate. Writing 2 does both, once.
    display->dragMode = 1;
    test::SignalRecord spy(&inputs, &InputShunt::mouseDragChanged);
    inputs.setProperty("mouseDrag", 1);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(guiCodes().empty());
    inputs.setProperty("mouseDrag", 2);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(guiCodes(), std::vector<std::int32_t>{GuiCode::MouseDrag});
    EXPECT_EQ(broadcasts("mouseDrag"), (std::vector<PropertyValue>{2}));
}

TEST_F(InputShuntTest, FixedMediaSizeMovesTheRendererSizeAndTheMediaArea)
{
    controllerSettings().renderer.size = 0; // fixed
    std::vector<std::string> order;
    // The order is recorded because the fixed size is expected to change first and the media area
    // size to follow from it.
    QObject::connect(&inputs, &InputShunt::mediaFixedSizeXChanged, [&] { order.push_back("fixed"); });
    QObject::connect(&inputs, &InputShunt::mediaSizeXChanged, [&] { order.push_back("size"); });
    inputs.setProperty("mediaFixedSizeX", 800);
    EXPECT_EQ(order, (std::vector<std::string>{"fixed", "size"}));
    EXPECT_EQ(inputs.property("rendererSizeX").toInt(), 800);
    EXPECT_EQ(inputs.property("mediaSizeX").toInt(), 800);
    // Through the renderer size the cap of 4096 holds; a negative height keeps it.
    InputShunt::setRendererSize(5000, -1);
    // 5000 is capped to 4096. The -1 height leaves the stored renderer height as it was.
    EXPECT_EQ(InputShunt::rendererSizeX(), 4096);
    EXPECT_EQ(InputShunt::rendererSizeY(), controllerSettings().renderer.height);
    QObject::disconnect(&inputs, &InputShunt::mediaFixedSizeXChanged, nullptr, nullptr);
    QObject::disconnect(&inputs, &InputShunt::mediaSizeXChanged, nullptr, nullptr);
}

TEST_F(InputShuntTest, AnUnknownScrapeMethodIsRefusedWithAMessage)
{
    const int before = display->scrapeMode;
    test::SignalRecord spy(&inputs, &InputShunt::scrapeMethodChanged);
    // 3 and -1 are both refused. Each leaves scrapeMode unchanged, sends nothing and logs one
    // message, so the message is counted twice.
    for (int method : {3, -1}) {
        inputs.setProperty("scrapeMethod", method);
        EXPECT_EQ(display->scrapeMode, before);
    }
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(broadcasts("scrapeMethod").empty());
    EXPECT_TRUE(commands().empty());
    const auto logs = recorder.logTexts();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Unknown scrape method"), 2);
}

TEST_F(InputShuntTest, RendererInternalFollowsThePlayerInUse)
{
    struct Case {
        bool use;
        const char* name;
        bool sandbox;
        bool internal;
    };
    // In these four cases rendererInternal is true only when the player is in use and either the
    // sandbox is off or the player is "Media Player".
    for (const Case& c : {Case{true, "Media Player", true, true}, Case{true, "Clock", true, false},
                          Case{true, "Clock", false, true}, Case{false, "Media Player", true, false}}) {
        RendererState::instance().settings.sandbox = c.sandbox;
        // The sandbox flag and player name are set before use is switched, so the flag is read
        // after the use change has taken effect.
        InputShunt::setRenderer(c.name);
        InputShunt::setUseRenderer(c.use);
        EXPECT_EQ(inputs.property("rendererInternal").toBool(), c.internal)
            << c.name << " use " << c.use << " sandbox " << c.sandbox;
    }
}

TEST_F(InputShuntTest, MediaValuesAreStoredClampedAndBroadcast)
{
    // 7 is stored and broadcast as 2, the highest aspect value the shunt accepts.
    inputs.setProperty("mediaAspect", 7);
    EXPECT_EQ(controllerSettings().media.aspect, 2);
    EXPECT_EQ(broadcasts("mediaAspect"), (std::vector<PropertyValue>{2}));

    // Floats change only at a thousandth.
    controllerSettings().media.dwell = 10.0f;
    // 10.0004 differs from the stored 10.0 by 0.0004, less than 0.001, so it counts as unchanged
    // and is not broadcast.
    inputs.setProperty("mediaDwell", 10.0004f);
    EXPECT_TRUE(broadcasts("mediaDwell").empty());
    inputs.setProperty("mediaModulo", 0.5f);
    EXPECT_EQ(broadcasts("mediaModulo"), (std::vector<PropertyValue>{0.5f}));
}

TEST_F(InputShuntTest, WindowValuesAndFixedSurfaceFlags)
{
    inputs.setProperty("windowScreen", 1);
    EXPECT_EQ(inputs.property("windowScreen").toInt(), 1);
    EXPECT_EQ(broadcasts("windowScreen"), (std::vector<PropertyValue>{1}));

    // With the built-in player in use and no texts stored, its defaults; a stored class alone
    // makes the stored (empty) title count.
    RendererState::instance().settings.sandbox = true;
    InputShunt::setRenderer("Media Player");
    InputShunt::setUseRenderer(true);
    EXPECT_EQ(inputs.property("windowTitle").toString(), QStringLiteral("Tavrel Media Player"));
    inputs.setProperty("windowClass", QStringLiteral("xterm"));
    EXPECT_EQ(inputs.property("windowTitle").toString(), QString());

    // With the built-in player still in use from the previous step, writing true is expected to
    // read back false, and the window counts as locked.
    inputs.setProperty("hardwareSurface", true);
    EXPECT_FALSE(inputs.property("hardwareSurface").toBool());
    EXPECT_TRUE(inputs.property("windowLocked").toBool());

    // The card's availability is never broadcast.
    recorder.clear();
    // The signal is emitted directly to show that the shunt does not forward it to the hub.
    Q_EMIT inputs.captureAvailableChanged(true);
    EXPECT_TRUE(recorder.records().empty());
}

TEST_F(InputShuntTest, WindowListIsRebuiltAndARowOutsideItSelectsNothing)
{
    test::SignalRecord listed(&inputs, &InputShunt::windowListChanged);
    // One rebuild emits windowListChanged once and broadcasts the model object itself as the
    // property value.
    inputs.generateWindowList();
    ASSERT_EQ(listed.count(), 1);
    EXPECT_NE(QMetaType::type("WindowItem*"), QMetaType::UnknownType); // made known with the first list
    WindowListModel* model = inputs.windowList();
    ASSERT_TRUE(model);
    EXPECT_EQ(inputs.property("windowList").value<QObject*>(), model);
    const auto sent = broadcasts("windowList");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], PropertyValue(model));

    test::SignalRecord titles(&inputs, &InputShunt::windowTitleChanged);
    // -1 and rowCount() are the first rows before and after the list, so neither may select a
    // window or change the title.
    for (int row : {-1, model->rowCount()})
        inputs.selectWindow(row);
    EXPECT_EQ(titles.count(), 0);
    EXPECT_TRUE(window->title.empty());
}

// Without a proof folder of its own, proof of play matches against the folder of the player in
// use (the on-web one in mode 2): the settings page reads the proof folder again whenever the
// player or its mode changes, or it would show a folder proof of play no longer uses.
TEST_F(InputShuntTest, AnEmptyProofFolderIsReadAgainWhenThePlayerInUseOrItsModeChanges)
{
    GlobalSettings& global = controllerSettings().global;
    // The folder and mode are saved so the end of the test can put them back for later tests that
    // share controllerSettings().
    const std::string proofFolder = global.proofFolder;
    const std::int32_t mode = controllerSettings().media.mode;
    global.proofFolder.clear();
    RendererState::instance().settings.sandbox = true;
    InputShunt::setUseRenderer(false);
    InputShunt::setRenderer("Media Player");
    test::SignalRecord reads(&SettingsShunt::instance(), &SettingsShunt::proofFolderChanged);

    InputShunt::setUseRenderer(true);
    EXPECT_GE(reads.count(), 1) << "the player came into use";
    const int afterUse = reads.count();
    // (mode + 1) % 3 always differs from mode within 0 to 2; for example, mode 2 becomes 0.
    inputs.setProperty("mediaPlayerMode", (mode + 1) % 3);
    EXPECT_EQ(reads.count(), afterUse + 1) << "its mode changed";

    // Once the folder is not empty, changing the mode back and taking the player out of use must
    // not emit another read.
    global.proofFolder = "/chosen";
    inputs.setProperty("mediaPlayerMode", mode);
    InputShunt::setUseRenderer(false);
    EXPECT_EQ(reads.count(), afterUse + 1) << "a chosen proof folder stays where it is";
    global.proofFolder = proofFolder;
}

TEST_F(InputShuntTest, TheCaptureCardFlagsSignalAndBroadcastAFlag)
{
    for (const char* name : {"useScreenOffsets", "previewWindow"}) {
        const QMetaObject* meta = inputs.metaObject();
        // The notify signal of each property must take exactly one bool, so that the emitted value
        // can be broadcast as a flag.
        const QMetaMethod signal = meta->property(meta->indexOfProperty(name)).notifySignal();
        ASSERT_EQ(signal.parameterCount(), 1) << name;
        EXPECT_EQ(signal.parameterType(0), QMetaType::Bool) << name;
    }
    Q_EMIT inputs.useScreenOffsetsChanged(true);
    EXPECT_EQ(broadcasts("useScreenOffsets"), (std::vector<PropertyValue>{true}));
}
