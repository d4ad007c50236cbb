#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"

#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

// Screens "Screen 1".. with the given names ("" = unnamed) and sections, as rebuildSections numbers them.
void makeScreens(const std::vector<std::string>& names, int sectionsEach)
{
    for (const std::string& name : names) {
        auto screen = std::make_shared<Screen>();
        screen->name = name;
        screen->index = static_cast<std::int32_t>(ScreenList.size());
        ScreenList.push_back(screen);
        for (int k = 0; k < sectionsEach; ++k) {
            auto section = std::make_shared<ScreenSection>(screen);
            section->index = k;
            screen->sections.push_back(section);
            SectionList.push_back(section);
        }
    }
}

// Waits up to a generous deadline for a condition that another thread makes true.
template <typename F>
bool eventually(F condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(ScreenList, LookupsByPositionNameAndUidWhereAnEmptyIdNamesNoScreen)
{
    test::ScreenListGuard guard;
    makeScreens({"", "Lobby", "Screen 1"}, 2);
    ScreenList[1]->uid = "u-7";
    ScreenList[2]->uid = "Lobby"; // a uid is matched before any name
    ScreenList[1]->sections[1]->name = "Top";

    EXPECT_EQ(screenAt(1), ScreenList[1]);
    EXPECT_FALSE(screenAt(3));
    EXPECT_FALSE(screenAt(-1));
    EXPECT_EQ(sectionAt(5), SectionList[5]);
    EXPECT_FALSE(sectionAt(6));
    EXPECT_EQ(sectionOfScreen(1, 1), ScreenList[1]->sections[1]);
    EXPECT_FALSE(sectionOfScreen(1, 2));
    EXPECT_FALSE(sectionOfScreen(4, 0));
    EXPECT_EQ(ScreenList[2]->sectionAt(0), ScreenList[2]->sections[0]);
    EXPECT_FALSE(ScreenList[2]->sectionAt(-1));

    struct Case {
        const char* text;
        int screen; // -1: none
    };
    const Case cases[] = {
        {"u-7", 1},
        {"Lobby", 2},    // the uid of screen 2, before the name of screen 1
        {"Screen 1", 0}, // the unnamed first screen comes before the one stored with that name
        {"Screen 2", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        const auto found = screenById(c.text);
        if (c.screen < 0)
            EXPECT_FALSE(found) << c.text;
        else
            EXPECT_EQ(found, ScreenList[static_cast<std::size_t>(c.screen)]) << c.text;
    }
    EXPECT_EQ(screenByName("Lobby"), ScreenList[1]);
    EXPECT_EQ(findScreenById("Lobby"), ScreenList[2]);

    EXPECT_EQ(sectionByName("Section 1"), ScreenList[0]->sections[0]); // the first of three
    EXPECT_EQ(sectionByName("Top"), ScreenList[1]->sections[1]);
    EXPECT_FALSE(sectionByName("Section 3"));
    EXPECT_EQ(ScreenList[1]->sectionByName("Section 1"), ScreenList[1]->sections[0]);
    EXPECT_FALSE(ScreenList[1]->sectionByName("Section 2")); // renamed "Top"

    EXPECT_EQ(screenListCopy(), ScreenList);
}

TEST(ScreenList, RemovingScreens)
{
    test::ScreenListGuard guard;
    makeScreens({"a", "b", "c"}, 0);
    const auto c = ScreenList[2];
    removeScreenAt(3);
    EXPECT_EQ(ScreenList.size(), 3u);
    removeScreenAt(1);
    ASSERT_EQ(ScreenList.size(), 2u);
    EXPECT_EQ(ScreenList[1], c);
    clearScreens();
    EXPECT_TRUE(ScreenList.empty());
}

TEST(ScreenList, RemoveExtraSectionsTakesTheFirstOrphanOfTheAdapter)
{
    test::ScreenListGuard guard;
    makeScreens({"wall"}, 0);
    auto extra = std::make_shared<Screen>();
    extra->isExtra = true;
    ScreenList.push_back(extra);
    auto a = std::make_shared<Adapter>();
    auto b = std::make_shared<Adapter>();

    auto onWall = std::make_shared<ScreenSection>(ScreenList[0]);
    onWall->adapterLink = a;
    ScreenList[0]->sections.push_back(onWall);
    a->sections.push_back(onWall);
    std::vector<std::shared_ptr<ScreenSection>> ofA;
    for (const auto& adapter : {a, b, a}) {
        auto s = std::make_shared<ScreenSection>(extra);
        s->adapterLink = adapter;
        extra->sections.push_back(s);
        adapter->sections.push_back(s);
        if (adapter == a)
            ofA.push_back(s);
    }
    const auto ofB = extra->sections[1];

    std::vector<std::shared_ptr<ScreenSection>> announced;
    extraScreenSignals().deleteExtraSection = [&](const std::shared_ptr<ScreenSection>& s) { announced.push_back(s); };
    {
        std::unique_lock<std::shared_mutex> adapterLock(a->lock);
        std::unique_lock<std::shared_mutex> listLock(screenListLock);
        removeExtraSections(*a);
    }
    extraScreenSignals().deleteExtraSection = nullptr;

    // At most one goes per call: the orphan step never leaves two of one adapter.
    EXPECT_THAT(announced, ::testing::ElementsAre(ofA[0]));
    EXPECT_THAT(extra->sections, ::testing::ElementsAre(ofB, ofA[1]));
    EXPECT_THAT(a->sections, ::testing::ElementsAre(onWall, ofA[1])); // its section on a real screen stays
    EXPECT_EQ(b->sections.size(), 1u);

    // Without an extra screen at the end nothing is touched.
    ScreenList.pop_back();
    removeExtraSections(*b);
    EXPECT_EQ(b->sections.size(), 1u);
}

TEST(ScreenList, LookupsWaitForAStructuralChange)
{
    test::ScreenListGuard guard;
    makeScreens({"a"}, 1);
    std::unique_lock<std::shared_mutex> writer(screenListLock);
    auto lookup = std::async(std::launch::async, [] { return screenAt(0); });
    EXPECT_EQ(lookup.wait_for(50ms), std::future_status::timeout);
    const auto added = std::make_shared<Screen>();
    ScreenList.insert(ScreenList.begin(), added);
    writer.unlock();
    EXPECT_EQ(lookup.get(), added); // it saw the list only after the change
}

TEST(ScreenList, SectionOfScreenLetsGoOfTheListBeforeTheScreensLock)
{
    // While a screen's lock is held, a lookup waiting for it must not hold the screens lock: a
    // structural change (which takes the screens lock exclusively) would otherwise wait for ever.
    test::ScreenListGuard guard;
    makeScreens({"a"}, 1);
    const auto screen = ScreenList[0];
    std::unique_lock<std::shared_mutex> screenLock(screen->lock);
    std::atomic<bool> started{false};
    auto lookup = std::async(std::launch::async, [&] {
        started = true;
        return sectionOfScreen(0, 0);
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::this_thread::sleep_for(20ms); // give it time to reach the screen's lock
    EXPECT_TRUE(eventually([] {
        if (!screenListLock.try_lock())
            return false;
        screenListLock.unlock();
        return true;
    }));
    EXPECT_EQ(lookup.wait_for(20ms), std::future_status::timeout);
    screenLock.unlock();
    EXPECT_EQ(lookup.get(), screen->sections[0]);
}
