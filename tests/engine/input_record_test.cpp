/*
 * Tests reading and writing input records as JSON. inputFromJson and inputsFromJson build typed
 * inputs from records that carry an integer "input" kind, and inputToJson writes them back with a
 * fixed key order. Capture records also carry process-wide state: captureOffsetX, captureOffsetY,
 * captureSizeX and captureSizeY are set by the capture record read last. SettingsReadContext
 * counts capture records so that the n-th one binds to card n. CaptureCardsGuard sets up the card
 * list, and HubRecorder collects log records for the test that checks logging.
 */
#include "engine/sources/black_magic.h"
#include "engine/sources/input.h"
#include "engine/sources/input_record.h"
#include "engine/sources/screen_input.h"
#include "foundation/settings_model.h"
#include "platform/simulated_card.h"
#include "tests/support/capture_cards_guard.h"
#include "tests/support/hub_recorder.h"

#include "tests/support/json_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrel;
using tavrel::test::parse;
using tavrel::test::keysOf;
using tavrel::test::CaptureCardsGuard;
using tavrel::test::HubRecorder;

namespace {

// Returns the list inputsFromJson leaves in a fresh settings object. The seeded entry shows that
// the reader replaces the list, since a non-array document leaves it empty.
std::vector<std::shared_ptr<Input>> readList(const std::string& text, SettingsReadContext& context)
{
    ControllerSettings settings;
    settings.inputs.push_back(std::make_shared<PatternInput>()); // replaced by the reader
    inputsFromJson(context, settings, parse(text));
    return settings.inputs;
}

template <class T>
const T& as(const std::shared_ptr<Input>& input)
{
    // Casts to the expected concrete type and records a test failure when the input is of another
    // kind.
    const T* typed = dynamic_cast<const T*>(input.get());
    EXPECT_NE(typed, nullptr);
    return *typed;
}

} // namespace

TEST(InputRecord, ListSkipsRecordsWithoutKindAndLogsUnknownKindsOnce)
{
    HubRecorder recorder;
    SettingsReadContext context;
    const auto inputs =
        readList(R"([{"input": 0, "scrapeMode": 5}, {"input": 1}, {"input": 7}, {"pattern": 1}])", context);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0]->kind, InputKind::Display);
    // A saved scrapeMode of 5 reads back as 1, and -3 in the next test reads as 0, so the value is
    // brought into the range 0 to 1.
    EXPECT_EQ(as<ScreenInput>(inputs[0]).scrapeMode, 1);
    EXPECT_TRUE(inputs[0]->enabled);
    EXPECT_EQ(inputs[1]->kind, InputKind::Pattern);
    EXPECT_TRUE(inputs[1]->enabled);

    // Matching log records are counted instead of checking the total, so other log output cannot
    // disturb the test. Exactly one record names kind 7, at plain level and with no flags.
    int unknown = 0;
    for (const auto& r : recorder.records()) {
        if (r.text == "Unknown Input Type: 7") {
            ++unknown;
            EXPECT_EQ(r.level, LogLevel::Plain);
            EXPECT_EQ(r.flags, 0);
        }
    }
    EXPECT_EQ(unknown, 1);
}

TEST(InputRecord, DisplayRecordReadsBothSpellingsCamelCaseLast)
{
    SettingsReadContext context;
    auto read = [&](const char* text) { return inputFromJson(context, parse(text)); };
    // The camelCase key is read after the snake_case one and wins: dest_width 100 gives way to
    // destWidth 200, and mirror_vertical true gives way to mirrorVertical 1.
    auto in = read(R"({"input": 0, "dest_width": 100, "destWidth": 200, "scrape_mode": -3, "enabled": false,
                       "mirror_vertical": true, "mirrorVertical": 1, "remap_file": "a.map", "drag_mode": 4})");
    const auto& display = dynamic_cast<const ScreenInput&>(*in);
    EXPECT_EQ(display.destWidth, 200);
    EXPECT_EQ(display.scrapeMode, 0);
    EXPECT_FALSE(display.mirrorVertical); // a number is not the literal true
    EXPECT_EQ(display.remapFile, "a.map");
    EXPECT_EQ(display.dragMode, 4);
    EXPECT_TRUE(display.enabled); // not part of the record
}

TEST(InputRecord, EveryKindRoundTripsWithItsKeysInOrder)
{
    // One card is installed so that the capture record written below has a card to bind to.
    CaptureCardsGuard cards(1);
    JsonAllocator allocator;

    ScreenInput display;
    display.x = -10;
    display.destHeight = 99;
    display.cropping = true;
    display.remapFile = "/maps/x.map";
    display.scrapeMode = 0;
    const rapidjson::Value displayJson = inputToJson(display, allocator);
    // Every record starts with "input" and "gamut", followed by the kind's own fields in a fixed
    // order, which keysOf checks.
    EXPECT_EQ(keysOf(displayJson),
              (std::vector<std::string>{"input", "gamut", "x", "y", "width", "height", "destWidth", "destHeight",
                                        "cropping", "stretch", "remapping", "remapFile", "mirrorVertical",
                                        "mirrorHorizontal", "scrapeMode", "dragMode"}));
    SettingsReadContext context;
    const auto displayBack = inputFromJson(context, displayJson);
    const auto& d = dynamic_cast<const ScreenInput&>(*displayBack);
    EXPECT_EQ(d.x, -10);
    EXPECT_EQ(d.destHeight, 99);
    EXPECT_TRUE(d.cropping);
    EXPECT_EQ(d.remapFile, "/maps/x.map");
    EXPECT_EQ(d.scrapeMode, 0);

    // A pattern input writes only the two common keys.
    EXPECT_EQ(keysOf(inputToJson(PatternInput(), allocator)), (std::vector<std::string>{"input", "gamut"}));

    WindowInput window;
    window.useWindowCapture = true;
    window.keepOnTop = false;
    window.offsetX = 7;
    window.sizeMethod = 0;
    window.title = "Player";
    window.windowClass = "MainWnd";
    window.exe = "/usr/bin/player";
    const rapidjson::Value windowJson = inputToJson(window, allocator);
    // Window fields are written under shorter names: offsetX as "x", sizeMethod as "size" and
    // windowClass as "class".
    EXPECT_EQ(keysOf(windowJson),
              (std::vector<std::string>{"input", "gamut", "useWindowCapture", "keepOnTop", "x", "y", "width",
                                        "height", "size", "screen", "match", "title", "class", "exe"}));
    const auto windowBack = inputFromJson(context, windowJson);
    const auto& w = dynamic_cast<const WindowInput&>(*windowBack);
    EXPECT_TRUE(w.useWindowCapture);
    EXPECT_FALSE(w.keepOnTop);
    EXPECT_EQ(w.offsetX, 7);
    EXPECT_EQ(w.sizeMethod, 0);
    EXPECT_EQ(w.title, "Player");
    EXPECT_EQ(w.windowClass, "MainWnd");
    EXPECT_EQ(w.exe, "/usr/bin/player");

    // The second constructor argument becomes displayModeIndex and is written as "resolution", and
    // the third is the card index.
    BlackMagicInput capture(0, 3, 0);
    capture.enabled = true;
    capture.preview = true;
    capture.scaling = 1;
    capture.useScreenOffsets = true;
    // The capture offset and size are process-wide atomics, not members of the input, so they are
    // set before writing for the record to carry them.
    captureOffsetX = 12;
    captureSizeY = 720;
    const rapidjson::Value captureJson = inputToJson(capture, allocator);
    EXPECT_EQ(keysOf(captureJson),
              (std::vector<std::string>{"input", "gamut", "enabled", "captureInput", "resolution", "x", "y", "width",
                                        "height", "preview", "scaling", "deinterlace", "useScreenOffsets",
                                        "brightness", "contrast", "black"}));
    // The resolution is written as an unsigned 64-bit number.
    EXPECT_TRUE(captureJson["resolution"].IsUint64());
    EXPECT_EQ(captureJson["resolution"].GetUint64(), 3u);
    EXPECT_EQ(captureJson["x"].GetInt(), 12);
    EXPECT_EQ(captureJson["black"].GetInt(), 0);
    // Before reading back, the card list is rebuilt with one entry named "Card 0" and no device
    // handle.
    CaptureCardsGuard::reset();
    captureCards().push_back(CaptureCard{"Card 0", {}});
    const auto captureBack = inputFromJson(context, captureJson);
    const auto& c = dynamic_cast<const BlackMagicInput&>(*captureBack);
    EXPECT_EQ(c.kind, InputKind::Capture);
    EXPECT_TRUE(c.enabled);
    EXPECT_TRUE(c.preview);
    EXPECT_EQ(c.scaling, 1);
    EXPECT_TRUE(c.useScreenOffsets);
    EXPECT_EQ(c.displayModeIndex, 3);
    // Reading the capture record sets the process-wide offset and size from its "x" and "height"
    // fields.
    EXPECT_EQ(captureOffsetX.load(), 12);
    EXPECT_EQ(captureSizeY.load(), 720);
}

TEST(InputRecord, CaptureRecordsBindToCardsInOrderAndShareOneOffset)
{
    CaptureCardsGuard cards(1); // one card installed, two saved capture inputs
    SettingsReadContext context;
    // A display record between the two capture records does not count, so captureInputCount ends
    // at 2 and the capture records bind to cards 0 and 1.
    const auto inputs = readList(R"([{"input": 2, "x": 5, "captureInput": 1, "resolution": 4},
                                     {"input": 0},
                                     {"input": 2, "x": 9, "enabled": true}])",
                                 context);
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(context.captureInputCount, 2);
    const auto& first = as<BlackMagicInput>(inputs[0]);
    const auto& second = as<BlackMagicInput>(inputs[2]);
    EXPECT_EQ(first.cardIndex, 0);
    EXPECT_TRUE(first.hasCard());
    EXPECT_EQ(first.name, "Card 0");
    // "captureInput" is read into connectionIndex and "resolution" into displayModeIndex.
    EXPECT_EQ(first.connectionIndex, 1);
    EXPECT_EQ(first.displayModeIndex, 4);
    EXPECT_FALSE(first.enabled); // a capture record without "enabled" stays disabled
    EXPECT_EQ(second.cardIndex, 1);
    EXPECT_FALSE(second.hasCard());
    EXPECT_TRUE(second.enabled);
    // Two capture records each write captureOffsetX: 5, then 9.
    EXPECT_EQ(captureOffsetX.load(), 9); // the last record stands for the process
}

TEST(InputRecord, CaptureOffsetAndSizeReadFromAFileAreNeverNegativeSinceTheyPlaceAndSizeTheCardsPicture)
{
    CaptureCardsGuard cards;
    SettingsReadContext context;
    // The negative x of -20 and width of -1 are clamped to 0, while the positive y of 6 and height
    // of 1080 are kept as they are.
    inputFromJson(context, parse(R"({"input": 2, "x": -20, "y": 6, "width": -1, "height": 1080})"));
    EXPECT_EQ(captureOffsetX.load(), 0);
    EXPECT_EQ(captureOffsetY.load(), 6);
    EXPECT_EQ(captureSizeX.load(), 0);
    EXPECT_EQ(captureSizeY.load(), 1080);
}

TEST(InputRecord, CapturedConnectionIsWrittenAsItsPositionInTheCardsList)
{
    CaptureCardsGuard cards;
    // Simulated cards offer SDI, HDMI and Composite.
    const auto duo = std::make_shared<platform::SimulatedCard>("Duo");
    const auto other = std::make_shared<platform::SimulatedCard>("Other");
    const auto unreachable = std::make_shared<platform::SimulatedCard>("Unreachable");
    // The unreachable card is set to fail its configuration query, so its connection cannot be
    // looked up when the record is written.
    unreachable->refuseNext("QueryConfiguration", platform::CardFail, 2);
    captureCards().push_back(CaptureCard{"Duo", duo});
    captureCards().push_back(CaptureCard{"Other", other});
    captureCards().push_back(CaptureCard{"Unreachable", unreachable});
    // Each input binds its card to the saved connection (0) first; the card is changed behind it.
    const BlackMagicInput duoInput(0, 0, 0), otherInput(0, 0, 1), unreachableInput(0, 0, 2), noCard(0, 0, 5);
    // Duo offers SDI, HDMI and Composite, and it is now using HDMI, so it writes position 1. Other
    // is using Component, which is not in its list, so it writes 0xFFFF.
    duo->setConnectionInUse(platform::CardConnection::Hdmi);
    other->setConnectionInUse(platform::CardConnection::Component);
    JsonAllocator allocator;
    auto written = [&](const BlackMagicInput& in) { return inputToJson(in, allocator)["captureInput"].GetUint64(); };
    EXPECT_EQ(written(duoInput), 1u);
    EXPECT_EQ(written(otherInput), 0xFFFFu); // not in the card's list
    EXPECT_EQ(written(unreachableInput), 0u); // configuration cannot be reached
    EXPECT_EQ(written(noCard), 0u);           // no card at that index
}

TEST(InputRecord, WindowDefaultsAndNonArrayList)
{
    SettingsReadContext context;
    // Every window field missing from the record takes the class default, and the window is
    // enabled.
    const auto window = inputFromJson(context, parse(R"({"input": 3, "title": "Show"})"));
    const auto& w = dynamic_cast<const WindowInput&>(*window);
    EXPECT_TRUE(w.keepOnTop);
    EXPECT_EQ(w.width, 640);
    EXPECT_EQ(w.height, 480);
    EXPECT_EQ(w.match, 1);
    EXPECT_EQ(w.sizeMethod, 2);
    EXPECT_TRUE(w.enabled);

    // A document that is not an array yields an empty list and resets captureInputCount to 0, so a
    // count left from an earlier read is not carried over.
    context.captureInputCount = 3;
    EXPECT_TRUE(readList(R"({"input": 0})", context).empty());
    EXPECT_EQ(context.captureInputCount, 0);
}
