// The mirrors' own rules: what they take from the controller and how values are written out.
#include "control/input_shunt.h"
#include "control/look.h"
#include "control/section_qml.h"
#include "control/web_socket_client.h"
#include "tests/control/control_rig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlPropertyMap>

#include <gtest/gtest.h>

namespace tavrel::test {
namespace {

using control::WebSocketClient;

// The frame texts are compared character for character, and the request text even keeps its
// padding spaces. "system" gives a frame 3 characters longer than "gui", which matches the
// difference in the two names' lengths.
TEST(ControlWire, FramesAreWrittenExactly)
{
    EXPECT_EQ(WebSocketClient::requestText("gui"), R"(  { "request" : { "object" : "gui" } } )");
    EXPECT_EQ(WebSocketClient::requestText("gui").size(), 39);
    EXPECT_EQ(WebSocketClient::requestText("system").size(), 42);
    EXPECT_EQ(WebSocketClient::luaText("print(1)"), R"x({"lua":"print(1)"})x");
    // Quotes and backslashes in Lua source are escaped as JSON string escapes.
    EXPECT_EQ(WebSocketClient::luaText(R"x(print("a\b"))x"), R"x({"lua":"print(\"a\\b\")"})x");
    EXPECT_EQ(WebSocketClient::luaText(""), R"({"lua":""})");

    // Each value is written as a JSON literal. A float is widened before it is printed, so 0.1f
    // appears with its full double digits. An invalid QVariant becomes null, and quotes in strings
    // are escaped.
    const struct {
        QVariant value;
        const char* text;
    } cases[] = {
        {QVariant::fromValue(0.1f), "0.10000000149011612"},
        {QVariant(true), "true"},
        {QVariant(7), "7"},
        {QVariant(QStringLiteral("a\"b")), R"("a\"b")"},
        {QVariant(), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebSocketClient::writePropertyText("screen:0", "gamma", c.value),
                  QStringLiteral(R"({"writeProperty":{"object":"screen:0","property":"gamma","value":)") + c.text + "}}");
}

TEST(ControlMirrors, GlobalBrightnessIsClampedAndTakesOnlyThousandths)
{
    control::GlobalShunt global;
    int changed = 0;
    QObject::connect(&global, &control::GlobalShunt::brightnessChanged, [&] { ++changed; });
    // Brightness is clamped to the range 0 to 1, so 1.7 gives 1 and -0.2 gives 0.
    global.setBrightness(1.7f);
    EXPECT_EQ(global.brightness(), 1.0f);
    global.setBrightness(-0.2f);
    EXPECT_EQ(global.brightness(), 0.0f);
    global.setBrightness(0.25f);
    changed = 0;
    // Moving from 0.25 to 0.2505 leaves 0.25 in place and emits no signal. The step to 0.75 then
    // emits exactly once.
    global.setBrightness(0.2505f);
    EXPECT_EQ(global.brightness(), 0.25f);
    EXPECT_EQ(changed, 0);
    global.setBrightness(0.75f);
    EXPECT_EQ(global.brightness(), 0.75f);
    EXPECT_EQ(changed, 1);
}

// The settings file's keys, and the names of the controller's own screen properties, under which
// its system reply lists the screens and it pushes their changes: without them a gain, angle,
// offset, id or gain changed at the controller would never reach the card.
TEST(ControlMirrors, ScreenTakesTheSettingsKeysAndTheControllersOwnPropertyNames)
{
    // The settings keys map onto the screen's properties: redBrightness to red, x to offsetX and
    // patternAngle to angle. A gamma that is not a number leaves the default of 1.0.
    std::unique_ptr<control::ScreenQml> screen(control::ScreenQml::fromJson(
        QJsonDocument::fromJson(R"({"redBrightness": 0.8, "x": 12, "patternAngle": 90, "brightness": 0.5,
                                    "target": 123.456, "gamma": "bad", "pattern": 13, "input": 1, "other": 3})")
            .object()));
    EXPECT_DOUBLE_EQ(screen->red(), 0.8);
    EXPECT_EQ(screen->offsetX(), 12);
    EXPECT_EQ(screen->angle(), 90);
    EXPECT_DOUBLE_EQ(screen->brightness(), 0.5); // a pushed brightness reaches the card
    // target is kept in single precision, so 123.456 reads back as 123.45600128173828.
    EXPECT_DOUBLE_EQ(screen->target(), 123.45600128173828);
    EXPECT_DOUBLE_EQ(screen->gamma(), 1.0);
    // With pattern 13, the screen shows motion and hides the angle.
    EXPECT_FALSE(screen->showAngle());
    EXPECT_TRUE(screen->showMotion());

    int red = 0;
    QObject::connect(screen.get(), &control::ScreenQml::redChanged, [&] { ++red; });
    // Applying the value the screen already holds emits nothing. A different value emits
    // redChanged once.
    screen->applyValue("redBrightness", 0.8);
    EXPECT_EQ(red, 0);
    screen->applyValue("redBrightness", 0.7);
    EXPECT_EQ(red, 1);

    // These are the controller's own property names. "id" lands in uid.
    const std::pair<const char*, QJsonValue> pushed[] = {
        {"red", 0.3}, {"green", 0.4}, {"blue", 0.5}, {"angle", 30}, {"offsetX", 7}, {"offsetY", -2},
        {"id", "hall"}, {"brightness", 0.25}};
    for (const auto& [key, value] : pushed)
        screen->applyValue(key, value);
    EXPECT_DOUBLE_EQ(screen->red(), 0.3);
    EXPECT_DOUBLE_EQ(screen->green(), 0.4);
    EXPECT_DOUBLE_EQ(screen->blue(), 0.5);
    EXPECT_EQ(screen->angle(), 30);
    EXPECT_EQ(screen->offsetX(), 7);
    EXPECT_EQ(screen->offsetY(), -2);
    EXPECT_EQ(screen->uid(), "hall");
    EXPECT_DOUBLE_EQ(screen->brightness(), 0.25);
}

TEST(ControlMirrors, GuiInputOffersThreeInputsWithoutCapture)
{
    // The rig installs the process-wide objects for the duration of this test.
    ControlRig rig;
    control::ScreenQml screen;
    QList<int> shown;
    QObject::connect(&screen, &control::ScreenQml::guiInputChanged, [&](int input) { shown << input; });
    screen.setInput(1);
    screen.setInput(4);
    EXPECT_EQ(screen.input(), 4);
    // Input 4 is shown as GUI input 2, and input 1 as GUI input 1. The signal carries the GUI
    // index each time it changes.
    EXPECT_EQ(screen.guiInput(), 2);
    EXPECT_EQ(shown, QList<int>({1, 2}));
}

// The controller leaves an absent capture card out of its input names, so a row of the list is not
// a kind: each name stands for its own kind, every card for the capture kind.
TEST(ControlMirrors, InputKindsFollowTheNamesNotTheRows)
{
    ControlRig rig;
    // Display maps to 0, Pattern to 1 and Window to 3. Each capture card name maps to 2, whatever
    // its row, and an empty list gives no kinds.
    const std::pair<QStringList, QVariantList> cases[] = {
        {{"Display", "Pattern", "Window"}, {0, 1, 3}},
        {{"Display", "Pattern", "DeckLink Duo", "Capture", "Window"}, {0, 1, 2, 2, 3}},
        {{}, {}},
    };
    for (const auto& [names, kinds] : cases) {
        rig.global.setInputList(names);
        EXPECT_EQ(rig.global.inputKinds(), kinds) << names.join(",").toStdString();
    }
}

TEST(ControlMirrors, SectionsListTheirRows)
{
    control::ScreenQml screen;
    control::SectionListModel* sections = screen.sections();
    QList<int> counts;
    QObject::connect(sections, &control::SectionListModel::countChanged, [&](int c) { counts << c; });
    QList<control::SectionQml*> rows{new control::SectionQml, new control::SectionQml};
    rows[1]->setName("b");
    // replace() takes the given rows, and countChanged reports 2. add() then gives 3 and
    // remove_(0) gives 2.
    sections->replace(rows);
    sections->add(new control::SectionQml);
    sections->remove_(0);
    // An index past the end removes nothing and emits nothing, so the counts stay {2, 3, 2}.
    sections->remove_(5);
    EXPECT_EQ(counts, QList<int>({2, 3, 2}));
    ASSERT_EQ(sections->count(), 2);
    EXPECT_EQ(sections->get(0)->name(), "b");
    EXPECT_EQ(sections->get(2), nullptr);
    // After the removal, "b" moves to row 0 and its object name follows the new row.
    EXPECT_EQ(sections->get(0)->objectName(), "section:0");
    screen.clearSections();
    EXPECT_EQ(sections->count(), 0);
    // clearSections() empties the list and reports a count of 0.
    EXPECT_EQ(counts.last(), 0);
}

TEST(ControlMirrors, AppListFindsTheBaseName)
{
    control::AppListModel apps;
    for (const char* name : {"clock", "demo"}) {
        auto* app = new control::AppItem;
        app->setName(name);
        app->setFilename(QUrl(QStringLiteral("file:///apps/%1.qml").arg(name)));
        apps.append(app);
    }
    // find() compares base names. The text after the first dot and the folder are ignored, so
    // "C:/apps/demo.final.qml" finds "demo" at row 1. A name with no match gives -1.
    EXPECT_EQ(apps.find("C:/apps/demo.final.qml"), 1);
    EXPECT_EQ(apps.find("clock"), 0);
    EXPECT_EQ(apps.find("other.qml"), -1);
    EXPECT_EQ(apps.getFilename(1).toUrl(), QUrl("file:///apps/demo.qml"));
    // A row past the end gives an invalid QVariant rather than an empty URL.
    EXPECT_FALSE(apps.getFilename(2).isValid());
}

// Besides the sizes of the pages, "spacing" (half the padding): the controls shared with the
// controller read it, and without it their bindings fail.
TEST(ControlLook, MetricsFollowTheSizeStepWithTheSpacingTheSharedControlsRead)
{
    control::GlobalShunt global;
    QQmlPropertyMap& metrics = control::makeMetrics(global);
    const struct {
        int dpi;
        float paletteSize, padding, fontSizeTitle, fontSizeSmall, ratioThird;
    } cases[] = {{0, 40, 20, 18, 9, 1}, {5, 65, 32.5f, 40.5f, 20.25f, 1.4166667f}};
    for (const auto& c : cases) {
        global.setDpi(c.dpi);
        EXPECT_FLOAT_EQ(metrics.value("paletteSize").toFloat(), c.paletteSize) << c.dpi;
        EXPECT_FLOAT_EQ(metrics.value("padding").toFloat(), c.padding) << c.dpi;
        EXPECT_FLOAT_EQ(metrics.value("fontSizeTitle").toFloat(), c.fontSizeTitle) << c.dpi;
        EXPECT_FLOAT_EQ(metrics.value("fontSizeSmall").toFloat(), c.fontSizeSmall) << c.dpi;
        EXPECT_FLOAT_EQ(metrics.value("ratioThird").toFloat(), c.ratioThird) << c.dpi;
        // spacing is half of padding at every step.
        EXPECT_FLOAT_EQ(metrics.value("spacing").toFloat(), c.padding / 2) << c.dpi;
    }
    EXPECT_EQ(metrics.value("lineColor").value<QColor>(), QColor("#1b1d21"));
}

TEST(ControlLook, ThemeOneIsLightAndEveryOtherDark)
{
    control::GlobalShunt global;
    control::makeTheme(global);
    QQmlPropertyMap& theme = global.themeMap();
    const QStringList keys = theme.keys();
    // The theme map always exposes 44 keys.
    ASSERT_EQ(keys.size(), 44);
    const struct {
        int theme;
        const char* caption;
        const char* shade0;
        const char* background;
    } cases[] = {{1, "#ff000000", "#11000000", "qrc:///resource/light_escher.png"},
                 {2, "#ffffffff", "#00ffffff", "qrc:///resource/dark_escher.png"},
                 {0, "#ffffffff", "#00ffffff", "qrc:///resource/dark_escher.png"}};
    for (const auto& c : cases) {
        global.setTheme(c.theme);
        // Theme 1 uses black captions and the light background. Every other theme, including 0,
        // uses white captions and the dark background.
        EXPECT_EQ(theme.value("captionColor").value<QColor>().name(QColor::HexArgb), c.caption) << c.theme;
        EXPECT_EQ(theme.value("shade0Color").value<QColor>().name(QColor::HexArgb), c.shade0) << c.theme;
        EXPECT_EQ(theme.value("background").toString(), c.background) << c.theme;
    }
    // setTheme refills the same map in place, so bindings made to it stay valid.
    EXPECT_EQ(&global.themeMap(), &theme);
}

TEST(ControlMirrors, HumanTime)
{
    control::ScreenQml screen;
    // The input is minutes. Whole hours omit the minutes, and each text ends with a space. 60.5
    // shows as "1h " while 61.5 shows as "1h 2m ", and 0.4 shows as "0m ".
    const std::pair<double, const char*> cases[] = {{90, "1h 30m "}, {60, "1h "}, {0, "0m "}, {-5, "-5m "},
                                                    {60.5, "1h "},   {61.5, "1h 2m "}, {0.4, "0m "}};
    for (const auto& [time, text] : cases)
        EXPECT_EQ(screen.humanTime(time), text) << time;
}

TEST(ControlMirrors, ScreenListIsReplacedByEachReply)
{
    control::ScreenListModel screens;
    screens.applyScreens(QJsonDocument::fromJson(R"([{"name": "a"}, {"name": "b"}, {"name": "c"}])").array());
    screens.applyScreens(QJsonDocument::fromJson(R"([{"name": "d"}, {"name": "e"}])").array());
    // Each reply replaces the whole list. Row indexes and object names restart from 0 rather than
    // continuing from the first reply.
    ASSERT_EQ(screens.count(), 2);
    EXPECT_EQ(screens.get(0)->index, 0);
    EXPECT_EQ(screens.get(1)->index, 1);
    EXPECT_EQ(screens.get(0)->objectName(), "screen:0");
    EXPECT_EQ(screens.get(1)->name(), "e");
    EXPECT_EQ(screens.get(5), nullptr);
}

TEST(ControlMirrors, DesktopInputAndAdapters)
{
    control::InputShunt inputs;
    int changes = 0;
    for (auto signal : {&control::InputShunt::scrapeOffsetXChanged, &control::InputShunt::scrapeOffsetYChanged,
                        &control::InputShunt::scrapeSizeXChanged, &control::InputShunt::scrapeSizeYChanged})
        QObject::connect(&inputs, signal, [&] { ++changes; });
    const QJsonArray desktop =
        QJsonDocument::fromJson(R"([{"input": 0, "x": 10, "y": 20, "width": 640, "height": 480},
                                    {"input": 1, "x": 99}])").array();
    // Only the entry for input 0 is taken, so x is 10 and not 99. Each of the four scrape signals
    // fires once.
    inputs.applyInput(desktop);
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(inputs.scrapeOffsetX(), 10);
    EXPECT_EQ(inputs.scrapeSizeX(), 640);
    // Applying the same values again emits no signal.
    inputs.applyInput(desktop);
    EXPECT_EQ(changes, 4);

    std::unique_ptr<control::AdapterListModel> adapters(
        control::AdapterListModel::fromJson(QJsonDocument::fromJson(R"([{"name": "eth0"}, {}, {}])").array()));
    // The list has one row for each array element, including the empty objects. Indexes below 0 or
    // at the count give nullptr.
    ASSERT_EQ(adapters->count(), 3);
    EXPECT_EQ(adapters->get(0)->name(), "");
    EXPECT_EQ(adapters->get(0)->lowestOctet(), 0);
    EXPECT_EQ(adapters->get(-1), nullptr);
    EXPECT_EQ(adapters->get(3), nullptr);
}

} // namespace
} // namespace tavrel::test
