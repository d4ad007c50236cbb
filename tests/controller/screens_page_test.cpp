// The screens page in the real main page, on the offscreen platform: it lists "screenModel",
// shows the chosen screen's sections as cards whose fields write through to the model, and the
// screen wizard takes the engine lock, saves the screens and gives both back on cancel.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/gui_task_queue.h"
#include "model/screen_operations.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/screen_qml.h"
#include "shell/window/controller_window.h"
#include "tests/support/quick_items.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>

#include <shared_mutex>

using namespace tavrel;
using tavrel::test::findIn;
using tavrel::test::processUntil;

namespace {

class ScreensPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        while (drainGuiTaskQueue() > 0) {
        }
        ASSERT_TRUE(window.view && window.view->rootObject());
        screen = std::make_shared<Screen>();
        for (int i = 0; i < 2; ++i)
            screen->sections.push_back(std::make_shared<ScreenSection>(screen));
        {
            std::unique_lock<std::shared_mutex> guard(screenListLock);
            ScreenList = {screen};
            rebuildSections(adapterRegistry());
        }
        ScreenQml* facade = screen->createQml();
        facade->generateSectionModels();
        ScreenListModel::instance().appendRow(facade);
        screen->setName("Lobby");
        GlobalShunt::instance().setCurrentScreen(0);
        GlobalShunt::instance().setCurrentPage(1);
    }
    void TearDown() override
    {
        GlobalShunt::instance().setCurrentPage(0);
        ScreenListModel::instance().clear();
        ScreenSetStack.clear();
    }

    QObject* find(const char* name)
    {
        QObject* found = nullptr;
        processUntil([&] { return (found = findIn(window.view->rootObject(), QString::fromLatin1(name))) != nullptr; }, 5000);
        EXPECT_TRUE(found) << name;
        return found;
    }

    test::TempDataRoot root;
    test::ScreenListGuard screens;
    ControllerWindow window;
    std::shared_ptr<Screen> screen;
};

} // namespace

TEST_F(ScreensPageTest, ListsTheScreensAndTheirSections)
{
    QObject* list = find("screenList");
    QObject* cards = find("sectionCards");
    QObject* name = find("screenName");
    ASSERT_TRUE(list && cards && name);
    EXPECT_TRUE(processUntil([&] { return list->property("count").toInt() == 1; }));
    EXPECT_TRUE(processUntil([&] { return cards->property("count").toInt() == 2; }));
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("Lobby"));

    // A card's field writes the section through the model.
    QObject* sectionName = find("sectionName");
    ASSERT_TRUE(sectionName);
    sectionName->setProperty("text", QStringLiteral("Left"));
    QMetaObject::invokeMethod(sectionName, "editingFinished");
    EXPECT_EQ(screen->sections[0]->name.str(), "Left");

    // A section added by the model shows up as a card.
    screen->addSectionTask();
    EXPECT_TRUE(processUntil([&] { return cards->property("count").toInt() == 3; }));

    // The shown screen removed by its own object: the page empties and goes on.
    ASSERT_TRUE(QMetaObject::invokeMethod(ScreenListModel::instance().get(0), "removeScreen"));
    EXPECT_TRUE(ScreenList.empty());
    EXPECT_TRUE(processUntil([&] { return list->property("count").toInt() == 0; }));
    processUntil([] { return false; }, 200);
}

TEST_F(ScreensPageTest, WizardHoldsTheLockAndCancelRestores)
{
    QObject* wizard = find("screenWizard");
    ASSERT_TRUE(wizard);
    GlobalShunt& global = GlobalShunt::instance();
    ASSERT_TRUE(QMetaObject::invokeMethod(wizard, "begin"));
    EXPECT_TRUE(wizard->property("visible").toBool() || wizard->property("opened").toBool());
    EXPECT_FALSE(global.lock()) << "the wizard holds the engine lock";
    EXPECT_TRUE(global.savingLocked());
    ASSERT_EQ(ScreenSetStack.size(), 1u);

    global.clearScreens();
    EXPECT_TRUE(ScreenList.empty());
    ASSERT_TRUE(QMetaObject::invokeMethod(wizard, "finish", Q_ARG(QVariant, false)));
    while (drainGuiTaskQueue() > 0) {
    }
    EXPECT_EQ(ScreenList, (std::vector<std::shared_ptr<Screen>>{screen}));
    EXPECT_FALSE(global.savingLocked());
    EXPECT_TRUE(global.lock());
    global.unlock();
}
