// The object bridge: name resolution against live screens and sections, value conversion both
// ways, object dumps and member calls.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "remote/hub_json.h"
#include "shell/bridge/object_json.h"
#include "shell/objects/adapter_qml.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/screen_qml.h"
#include "shell/objects/settings_shunt.h"
#include "shell/objects/shunts.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/shell_bridge.h"
#include "tiles/adapter_registry.h"

#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tavrel {
namespace {

// Three screens with facades; screen 1 has two sections with facades, the others one each.
struct Wall {
    // Declared before the facade vectors, so it is destroyed after them, once every facade the
    // screens and sections point at is already gone.
    test::ScreenListGuard guard;
    // The facades are owned here, while each screen and section keeps only a raw pointer to its
    // facade.
    std::vector<std::unique_ptr<ScreenQml>> screenFacades;
    std::vector<std::unique_ptr<SectionQml>> sectionFacades;

    Wall()
    {
        // Builds screens 0, 1 and 2, and only screen 1 gets two sections, so SectionList ends up
        // as screen 0's section, screen 1's sections 0 and 1, then screen 2's section.
        for (int i = 0; i < 3; ++i) {
            auto screen = std::make_shared<Screen>();
            screen->index = i;
            for (int j = 0; j < (i == 1 ? 2 : 1); ++j) {
                auto section = std::make_shared<ScreenSection>(screen);
                section->index = j;
                // Taken before the push, so it equals the section's position in SectionList: 0, 1,
                // 2 and 3 in build order.
                section->listIndex = static_cast<std::int32_t>(SectionList.size());
                screen->sections.push_back(section);
                SectionList.push_back(section);
                sectionFacades.push_back(std::make_unique<SectionQml>());
                sectionFacades.back()->section = section;
                // The facade pointer is written only while facadeMutex is held, and the same rule
                // is kept below for the screen.
                std::lock_guard<std::recursive_mutex> lock(facadeMutex());
                section->sectionQml = sectionFacades.back().get();
            }
            // Pushed only after all of its sections, so a screen's sections already sit in
            // SectionList when it becomes visible.
            ScreenList.push_back(screen);
            screenFacades.push_back(std::make_unique<ScreenQml>());
            screenFacades.back()->screen = screen;
            std::lock_guard<std::recursive_mutex> lock(facadeMutex());
            screen->screenQml = screenFacades.back().get();
        }
    }

    // at() throws for any index past 2. The pointer is null once the test has reset that entry.
    QObject* screen(int i) const { return screenFacades.at(static_cast<std::size_t>(i)).get(); }
    QObject* section(int i) const { return sectionFacades.at(static_cast<std::size_t>(i)).get(); }
};

// Each fixed name resolves to a process-wide instance, and "settings" and "global_settings" both
// resolve to the same object.
TEST(ObjectBridge, FixedNamesAreTheLiveObjects)
{
    EXPECT_EQ(findRemoteObject("settings"), &SettingsShunt::instance());
    EXPECT_EQ(findRemoteObject("global_settings"), &SettingsShunt::instance());
    EXPECT_EQ(findRemoteObject("global"), &GlobalShunt::instance());
    EXPECT_EQ(findRemoteObject("inputs"), &InputShunt::instance());
    EXPECT_EQ(findRemoteObject("screenModel"), &ScreenListModel::instance());
}

TEST(ObjectBridge, AdapterModelIsTheOnePublishedNowNeverAFreedOne)
{
    // Every re-sort publishes a new model and deletes the old one later: a cached pointer would
    // outlive it.
    AdapterRegistry& registry = adapterRegistry();
    // Saved and put back at the end so later tests see the registry's own model. A failing EXPECT
    // does not return early, so the restore still runs.
    AdapterListModel* const saved = registry.adapterModel;
    // Both models live on the stack, and the registry points at them only until the saved pointer
    // is restored.
    AdapterListModel first({}), second({});
    registry.adapterModel = &first;
    EXPECT_EQ(findRemoteObject("adapterModel"), &first);
    registry.adapterModel = &second;
    EXPECT_EQ(findRemoteObject("adapterModel"), &second);
    registry.adapterModel = saved;
}

TEST(ObjectBridge, PrefixedNames)
{
    Wall wall;
    // Screen 2 stays in ScreenList but has no facade object any more.
    wall.screenFacades[2].reset(); // a screen without a facade
    // A name that contains a colon: only the first colon of "screen:Lobby:Left" separates the
    // prefix.
    ScreenList[1]->name = std::string("Lobby:Left");
    // Screen 0's uid is set to a text that the cases expect to resolve to screen 0, so the uid
    // match wins over any display-name match.
    ScreenList[0]->setUid("Screen 2");

    const struct {
        const char* name;
        QObject* expected;
    } cases[] = {
        {"screen:0", wall.screen(0)},
        {"screen:1abc", wall.screen(1)}, // text after the digits is ignored
        {"screen:01", wall.screen(1)},
        {"screen:Screen 1", wall.screen(0)},
        {"screen:Screen 2", wall.screen(0)}, // the id before the display name
        {"screen:Lobby:Left", wall.screen(1)},
        {"screen:2", nullptr}, // no facade
        {"screen:7", nullptr},
        {"screen:", nullptr},
        {"Screen:1", nullptr},
        {"", nullptr},
        {"nothing", nullptr},
        {"section:0", wall.section(0)},
        {"section:2", wall.section(2)},
        {"section:1:1", wall.section(2)},
        {"section:1:-1", nullptr},
        {"section:1:9", nullptr},
        {"section:1:2:3", nullptr},
        {"section:1:x:3", nullptr}, // four parts: nothing is converted
        {"section:2abc", wall.section(2)},
        {"section:Section 1", wall.section(0)},
        {"adapter:99", nullptr},
        {"adapter:nosuch", nullptr},
    };
    // The streamed name labels whichever case fails.
    for (const auto& c : cases)
        EXPECT_EQ(findRemoteObject(c.name), c.expected) << c.name;
}

// stoi's exceptions pass out of findRemoteObject unchanged. "12345678901" exceeds int and gives
// out_of_range, while the empty text after "section:1:" gives invalid_argument.
TEST(ObjectBridge, NumbersThatStoiRefusesThrowItsStandardText)
{
    Wall wall;
    try {
        findRemoteObject("screen:12345678901");
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "stoi argument out of range");
    }
    try {
        findRemoteObject("section:1:");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid stoi argument");
    }
}

TEST(ObjectBridge, JsonToVariant)
{
    // Plain JSON maps by its own type, except that an integer above int range, such as 3000000000,
    // is left unconverted. Non-string array items become empty strings. Typed objects need a
    // string "type": a missing value yields the type's default (int 0), "long" is refused, and a
    // value of the wrong kind gives false or an empty string.
    const struct {
        const char* json;
        QVariant expected; // invalid: not converted
    } cases[] = {
        {"true", QVariant(true)},
        {"5", QVariant(5)},
        {"5.0", QVariant(5.0)},
        {"3000000000", QVariant()},
        {"\"h\\u00e9\"", QVariant(QString::fromUtf8("h\xc3\xa9"))},
        {"[\"a\", 1]", QVariant(QStringList{"a", ""})},
        {"null", QVariant()},
        {R"({"type": "int", "value": 5})", QVariant(5)},
        {R"({"type": "int"})", QVariant(0)},
        {R"({"type": "long", "value": 5})", QVariant()},
        {R"({"type": "float", "value": 2})", QVariant(2.0f)},
        {R"({"type": "double", "value": 2.5})", QVariant(2.5)},
        {R"({"type": "bool", "value": 1})", QVariant(false)},
        {R"({"type": "string", "value": 7})", QVariant(QString())},
        {R"({"type": "string_list", "value": ["x"]})", QVariant(QStringList{"x"})},
        {R"({"type": 3, "value": 5})", QVariant()},
        {R"({"value": 5})", QVariant()},
    };
    for (const auto& c : cases) {
        rapidjson::Document json;
        json.Parse(c.json);
        // ASSERT ends the whole test at the first case that does not parse.
        ASSERT_FALSE(json.HasParseError()) << c.json;
        QVariant out;
        jsonToVariant(out, json);
        // The type is compared first because QVariant(5) and QVariant(5.0) compare equal as
        // values.
        EXPECT_EQ(out.type(), c.expected.type()) << c.json;
        EXPECT_EQ(out, c.expected) << c.json;
    }
}

TEST(ObjectBridge, VariantToJson)
{
    // int, long long and float are wrapped with their type name, so jsonToVariant can rebuild them
    // exactly; for example, 7 becomes {"type":"int","value":7} and comes back as QVariant(7).
    // Types with no JSON form, such as unsigned and QVariantList, become null.
    const struct {
        QVariant value;
        const char* json;
    } cases[] = {
        {QVariant(true), "true"},
        {QVariant(7), R"({"type":"int","value":7})"},
        {QVariant(qlonglong(1) << 40), R"({"type":"long","value":1099511627776})"},
        {QVariant(1.5), "1.5"},
        {QVariant(1.5f), R"({"type":"float","value":1.5})"},
        // JSON has no NaN: a writer would give up on the whole message.
        {QVariant(std::numeric_limits<double>::quiet_NaN()), "null"},
        {QVariant(std::numeric_limits<float>::infinity()), "null"},
        {QVariant(QStringLiteral("x")), "\"x\""},
        {QVariant(QStringList{"a", "b"}), R"(["a","b"])"},
        {QVariant(7u), "null"},
        {QVariant(QVariantList{1}), "null"},
        {QVariant(), "null"},
    };
    for (const auto& c : cases) {
        rapidjson::Document document;
        EXPECT_EQ(jsonToString(variantToJson(c.value, document.GetAllocator())), c.json) << c.json;
    }
}

// Four properties, one of them unsigned, which has no JSON form.
class Sample : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(double level MEMBER level)
    Q_PROPERTY(unsigned hidden MEMBER hidden)
    Q_PROPERTY(QString label MEMBER label)
public:
    int count = 3;
    double level = 0.25;
    unsigned hidden = 9;
    QString label = QStringLiteral("L");

};

// Adds invokable members to a section facade so the bridge can call them by name.
class InvokableSection : public SectionQml {
    Q_OBJECT
public:
    Q_INVOKABLE int twice(int x) const { return 2 * x; }
    Q_INVOKABLE void touch() { ++touched; }
    int touched = 0;
};

// objectName comes first, from QObject, and the others follow declaration order. The unsigned
// property is dropped unless a converter supplies it, and then it appears in its declared place.
TEST(ObjectBridge, ObjectToJsonLeavesOutValuesWithoutJsonForm)
{
    Sample sample;
    sample.setObjectName(QStringLiteral("s"));
    rapidjson::Document document;
    EXPECT_EQ(jsonToString(objectToJson(&sample, document.GetAllocator())),
              R"({"objectName":"s","count":{"type":"int","value":3},"level":0.25,"label":"L"})");
    const PropertyConverters converters = {
        {"hidden", [](const QObject*, JsonAllocator&) { return rapidjson::Value(42); }},
    };
    EXPECT_EQ(jsonToString(objectToJsonWithConverters(&sample, document.GetAllocator(), &converters)),
              R"({"objectName":"s","count":{"type":"int","value":3},"level":0.25,"hidden":42,"label":"L"})");
}

TEST(ObjectBridge, InvokingMembersByName)
{
    test::ScreenListGuard guard;
    // A single screen with one section, so "section:0" names it and "section:5" names nothing.
    auto screen = std::make_shared<Screen>();
    auto section = std::make_shared<ScreenSection>(screen);
    screen->sections.push_back(section);
    ScreenList.push_back(screen);
    SectionList.push_back(section);
    InvokableSection sample;
    sample.section = section;
    {
        std::lock_guard<std::recursive_mutex> lock(facadeMutex());
        // The lock is scoped so it is released before the bridge calls below.
        section->sectionQml = &sample;
    }
    // The third argument names the return type, and 21 doubled gives 42.
    EXPECT_EQ(invokeObjectMethod("section:0", "twice", "int", {QVariant(21)}), QVariant(42));
    // An unknown return-type name yields an invalid QVariant.
    EXPECT_FALSE(invokeObjectMethod("section:0", "twice", "nosuchtype", {QVariant(21)}).isValid());
    // An unknown object yields QVariant(0), an int zero, rather than an invalid value.
    EXPECT_EQ(invokeObjectMethod("section:5", "twice", "int", {QVariant(21)}), QVariant(0));
    // A string argument is not converted to int, so the call yields 0.
    EXPECT_EQ(invokeObjectMethod("section:0", "twice", "int", {QVariant(QStringLiteral("21"))}), QVariant(0));
    emitObjectSignal("section:0", "touch", {});
    // The call with four arguments does not reach touch(), so only the call before it counts.
    emitObjectSignal("section:0", "touch", {QVariant(1), QVariant(2), QVariant(3), QVariant(4)});
    EXPECT_EQ(sample.touched, 1);
}

} // namespace
} // namespace tavrel

#include "object_bridge_test.moc"
