// The inputs page of the real main window on the offscreen platform: the applet box lists the
// built-in player and the data root's applets and shows the one in use; the page's controls
// write through "inputs".
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/shunts.h"
#include "shell/window/controller_window.h"
#include "tests/support/quick_items.h"
#include "tests/support/temp_data_root.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>

using namespace tavrel;
using tavrel::test::findIn;

namespace {

bool makeApplet(const test::TempDataRoot& root)
{
    QDir().mkpath(QString::fromStdString(root.file("renderers")));
    QFile file(QString::fromStdString(root.file("renderers/clock.tavapp")));
    return file.open(QIODevice::WriteOnly);
}

class InputsPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(appletMade);
        while (drainGuiTaskQueue() > 0) {
        }
        ASSERT_TRUE(window.view && window.view->rootObject());
        GlobalShunt::instance().setCurrentPage(4);
    }
    void TearDown() override { GlobalShunt::instance().setCurrentPage(0); }

    QObject* find(const char* name) { return findIn(window.view->rootObject(), QString::fromLatin1(name)); }

    test::TempDataRoot root;
    bool appletMade = makeApplet(root);
    ControllerWindow window;
};

} // namespace

TEST_F(InputsPageTest, AppletBoxShowsTheAppletInUse)
{
    QObject* applets = find("rendererApplet");
    ASSERT_TRUE(applets);
    EXPECT_EQ(applets->property("count").toInt(), 2);
    EXPECT_EQ(applets->property("currentIndex").toInt(), -1) << "no applet chosen yet";
    InputShunt::setRenderer(QUrl::fromLocalFile(QString::fromStdString(root.file("renderers/clock.tavapp")))
                                .toString()
                                .toStdString());
    EXPECT_EQ(applets->property("currentIndex").toInt(), 1);
    EXPECT_EQ(applets->property("currentText").toString(), QStringLiteral("clock"));
    InputShunt::setRenderer("Media Player");
    EXPECT_EQ(applets->property("currentIndex").toInt(), 0);

    // The open list names every applet (its rows are the applets themselves).
    auto* popup = applets->property("popup").value<QObject*>();
    ASSERT_TRUE(popup);
    QMetaObject::invokeMethod(popup, "open");
    QStringList shown;
    for (int i = 0; i < 50 && shown.size() < 2; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        shown.clear();
        // The rows hang in the list's visual tree, not among its object children.
        QList<QQuickItem*> items{popup->property("contentItem").value<QQuickItem*>()};
        while (!items.isEmpty()) {
            QQuickItem* item = items.takeFirst();
            if (!item)
                continue;
            if (item->inherits("QQuickItemDelegate"))
                shown.append(item->property("text").toString());
            items.append(item->childItems());
        }
    }
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"Media Player", "clock"}));
    QMetaObject::invokeMethod(popup, "close");
}

TEST_F(InputsPageTest, RegionFieldsFollowTheDisplayInput)
{
    QObject* width = find("scrapeSizeX");
    ASSERT_TRUE(width);
    InputShunt::setScrapeSize(321, -1);
    EXPECT_EQ(width->property("value").toInt(), 321);
    EXPECT_TRUE(find("windowChoice"));
}
