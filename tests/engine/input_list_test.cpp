/*
 * Checks the default fields of each input kind and how InputList::ensureDefaults completes a
 * controller's input list. When they are absent, it adds Display, Pattern and Window inputs, and
 * it adds one capture input per installed card. Saved inputs are kept as the same objects, null
 * entries are dropped, and the list is sorted stably by kind with every index rewritten to the
 * entry's position. CaptureCardsGuard sets how many cards captureCards() reports, and that decides
 * how many capture inputs appear. describe and cardOf turn the result into kind:name strings and
 * card indices for comparison.
 */
#include "engine/sources/black_magic.h"
#include "engine/sources/input.h"
#include "engine/sources/input_list.h"
#include "engine/sources/screen_input.h"
#include "foundation/settings_model.h"
#include "tests/support/capture_cards_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrel;
using tavrel::test::CaptureCardsGuard;

namespace {

// Kind and type name of every entry, in list order, checking that index = position.
std::vector<std::string> describe(const ControllerSettings& settings)
{
    // The EXPECT_EQ inside the loop fails the calling test on any index that differs from its
    // position, yet the description is still returned so the list comparison also runs.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < settings.inputs.size(); ++i) {
        const auto& in = settings.inputs[i];
        EXPECT_EQ(in->index, static_cast<std::int32_t>(i));
        // The kind is printed as its integer value, so the expectations read 0 for Display, 1 for
        // Pattern, 2 for capture inputs and 3 for Window.
        out.push_back(std::to_string(in->kind) + ":" + in->typeName());
    }
    return out;
}

std::int32_t cardOf(const std::shared_ptr<Input>& input)
{
    // A non-capture entry fails the test and yields -1 instead of being dereferenced.
    const auto* card = dynamic_cast<const BlackMagicInput*>(input.get());
    EXPECT_NE(card, nullptr);
    return card ? card->cardIndex : -1;
}

} // namespace

TEST(InputList, KindsTheirNamesAndDefaults)
{
    // A default display has a 40 x 20 extent, and its source and destination sizes are the same 40
    // x 20, with cropping, stretch, remapping and both mirrors off.
    const ScreenInput display;
    EXPECT_EQ(display.kind, InputKind::Display);
    EXPECT_TRUE(display.enabled);
    EXPECT_EQ(display.typeName(), "Display");
    EXPECT_EQ(display.x, 0);
    EXPECT_EQ(display.y, 0);
    EXPECT_EQ(display.extentWidth, 40);
    EXPECT_EQ(display.extentHeight, 20);
    EXPECT_FALSE(display.cropping);
    EXPECT_FALSE(display.stretch);
    EXPECT_EQ(display.width, 40);
    EXPECT_EQ(display.height, 20);
    EXPECT_EQ(display.destWidth, 40);
    EXPECT_EQ(display.destHeight, 20);
    EXPECT_FALSE(display.remapping);
    EXPECT_TRUE(display.remapFile.empty());
    EXPECT_FALSE(display.mirrorVertical);
    EXPECT_FALSE(display.mirrorHorizontal);
    EXPECT_EQ(display.scrapeMode, 1);
    EXPECT_EQ(display.dragMode, 0);

    const PatternInput pattern;
    EXPECT_EQ(pattern.kind, InputKind::Pattern);
    EXPECT_TRUE(pattern.enabled);
    EXPECT_EQ(pattern.typeName(), "Pattern");

    const WindowInput window;
    EXPECT_EQ(window.kind, InputKind::Window);
    EXPECT_TRUE(window.enabled);
    EXPECT_EQ(window.typeName(), "Window");
    EXPECT_FALSE(window.useWindowCapture);
    EXPECT_TRUE(window.keepOnTop);
    EXPECT_EQ(window.match, 1);
    EXPECT_EQ(window.sizeMethod, 2);
    EXPECT_EQ(window.screen, 0);
    EXPECT_EQ(window.offsetX, 0);
    EXPECT_EQ(window.offsetY, 0);
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 480);
    EXPECT_TRUE(window.title.empty() && window.windowClass.empty() && window.exe.empty());

    // Each non-capture kind reports itself available as soon as it is constructed.
    for (const Input* in : std::initializer_list<const Input*>{&display, &pattern, &window})
        EXPECT_TRUE(in->isAvailable());
}

TEST(InputList, CaptureInputIsNamedAfterItsCardOrCapture)
{
    // With two cards and the second card's model name cleared, the three inputs cover a named
    // card, an unnamed card and card index 5, which lies past the list.
    CaptureCardsGuard cards(2);
    captureCards()[1].modelName.clear();
    const BlackMagicInput named(0, 0, 0);
    const BlackMagicInput unnamed(0, 0, 1);
    const BlackMagicInput noCard(0, 0, 5);
    EXPECT_EQ(named.kind, InputKind::Capture);
    // Capture inputs start disabled, unlike the display, pattern and window defaults above.
    EXPECT_FALSE(named.enabled);
    EXPECT_EQ(named.typeName(), "Card 0");
    EXPECT_EQ(unnamed.typeName(), "Capture");
    EXPECT_EQ(noCard.typeName(), "Capture");
    // An input whose card index is beyond the installed cards still reports itself available.
    EXPECT_TRUE(noCard.isAvailable());
}

TEST(InputList, EmptyListWithoutCardsGetsDisplayPatternWindow)
{
    // With no cards, no kind-2 entry is created, so the Window input follows Pattern directly.
    CaptureCardsGuard cards(0);
    ControllerSettings settings;
    InputList::ensureDefaults(settings);
    EXPECT_EQ(describe(settings), (std::vector<std::string>{"0:Display", "1:Pattern", "3:Window"}));
    // The new inputs carry the defaults.
    const auto& display = dynamic_cast<const ScreenInput&>(*settings.inputs[0]);
    EXPECT_EQ(display.scrapeMode, 1);
    EXPECT_EQ(display.width, 40);
}

TEST(InputList, NewCaptureInputsStandInDescendingCardOrder)
{
    // With two cards, the new capture inputs go between Pattern and Window, card 1 first, and both
    // start disabled.
    CaptureCardsGuard cards(2);
    ControllerSettings settings;
    InputList::ensureDefaults(settings);
    EXPECT_EQ(describe(settings),
              (std::vector<std::string>{"0:Display", "1:Pattern", "2:Card 1", "2:Card 0", "3:Window"}));
    EXPECT_EQ(cardOf(settings.inputs[2]), 1);
    EXPECT_EQ(cardOf(settings.inputs[3]), 0);
    EXPECT_FALSE(settings.inputs[2]->enabled);
    EXPECT_FALSE(settings.inputs[3]->enabled);
}

TEST(InputList, SavedCaptureInputsAreKeptBeyondTheCards)
{
    // One card is installed and two capture inputs are saved, so the second input points at card
    // 1, which does not exist; it is kept and named "Capture".
    CaptureCardsGuard cards(1);
    ControllerSettings settings;
    // As the settings reader binds them: the n-th saved capture input to card n.
    settings.inputs = {std::make_shared<BlackMagicInput>(0, 0, 0), std::make_shared<BlackMagicInput>(0, 0, 1)};
    settings.inputs[0]->enabled = true;
    const auto first = settings.inputs[0];
    const auto second = settings.inputs[1];
    InputList::ensureDefaults(settings);
    EXPECT_EQ(describe(settings), (std::vector<std::string>{"0:Display", "1:Pattern", "2:Card 0", "2:Capture", "3:Window"}));
    // Pointer equality shows that the saved objects themselves stay in the list, along with their
    // enabled flag, rather than being rebuilt.
    EXPECT_EQ(settings.inputs[2], first);
    EXPECT_EQ(settings.inputs[3], second);
    EXPECT_TRUE(settings.inputs[2]->enabled);
    EXPECT_EQ(cardOf(settings.inputs[3]), 1);
}

TEST(InputList, SavedCaptureInputsFollowTheNewOnes)
{
    // With three cards and one saved input for card 0, new inputs are made only for cards 2 and 1.
    // They come before the saved one, giving Display, Pattern, card 2, card 1, saved card 0 and
    // Window, which is six entries.
    CaptureCardsGuard cards(3);
    ControllerSettings settings;
    auto saved = std::make_shared<BlackMagicInput>(0, 0, 0);
    settings.inputs = {saved};
    InputList::ensureDefaults(settings);
    ASSERT_EQ(settings.inputs.size(), 6u);
    EXPECT_EQ(cardOf(settings.inputs[2]), 2);
    EXPECT_EQ(cardOf(settings.inputs[3]), 1);
    EXPECT_EQ(settings.inputs[4], saved);
}

TEST(InputList, SavedInputsAreKeptAndSortedStablyByKind)
{
    CaptureCardsGuard cards(0);
    ControllerSettings settings;
    auto windowA = std::make_shared<WindowInput>();
    windowA->title = "A";
    auto windowB = std::make_shared<WindowInput>();
    windowB->title = "B";
    auto pattern = std::make_shared<PatternInput>();
    auto display = std::make_shared<ScreenInput>();
    display->x = 17;
    display->index = 9;
    // The null entry is dropped, and the display's stale index of 9 is rewritten to 0 by the time
    // describe checks it.
    settings.inputs = {windowA, pattern, nullptr, windowB, display};
    InputList::ensureDefaults(settings);
    EXPECT_EQ(describe(settings), (std::vector<std::string>{"0:Display", "1:Pattern", "3:Window", "3:Window"}));
    EXPECT_EQ(settings.inputs[0], display);
    EXPECT_EQ(settings.inputs[1], pattern);
    // The sort is stable, so windowA stays ahead of windowB because that was their order in the
    // saved list.
    EXPECT_EQ(settings.inputs[2], windowA);
    EXPECT_EQ(settings.inputs[3], windowB);
    EXPECT_EQ(dynamic_cast<const ScreenInput&>(*settings.inputs[0]).x, 17);

    // A second completion changes nothing.
    InputList::ensureDefaults(settings);
    EXPECT_EQ(settings.inputs.size(), 4u);
    EXPECT_EQ(settings.inputs[0], display);
}

TEST(InputList, FirstOfKind)
{
    CaptureCardsGuard cards(2);
    ControllerSettings settings;
    InputList::ensureDefaults(settings);
    // firstOfKind returns the first matching entry in list order; here that is the card 1 input at
    // position 2, not the card 0 input after it.
    EXPECT_EQ(InputList::firstOfKind(settings.inputs, InputKind::Capture), settings.inputs[2]);
    EXPECT_EQ(InputList::firstOfKind(settings.inputs, InputKind::Window), settings.inputs[4]);
    // A list that holds only null, or nothing at all, yields nullptr.
    EXPECT_EQ(InputList::firstOfKind({nullptr}, InputKind::Window), nullptr);
    EXPECT_EQ(InputList::firstOfKind({}, InputKind::Display), nullptr);
}
