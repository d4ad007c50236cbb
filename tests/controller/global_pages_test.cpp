// The "global" object in the real main page, on the offscreen platform: the console's input line,
// the theme, and the light sensor's replies from a small HTTP server on loopback.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "shell/window/controller_window.h"
#include "shell/objects/global_shunt.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/quick_items.h"
#include "tests/support/temp_data_root.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <thread>

using namespace tavrel;
using tavrel::test::findIn;
using tavrel::test::processUntil;

namespace {

// Answers every request with one fixed body, as the light sensor's web page does.
class SensorServer : public QTcpServer {
public:
    // The body is kept as given, and every connection is answered with it.
    explicit SensorServer(QByteArray body) : body_(std::move(body))
    {
        // One newConnection signal can stand for several waiting sockets, so the loop takes them
        // until nextPendingConnection returns null.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Each read chunk is consumed. A chunk without the blank line that ends the
                    // HTTP headers gets no reply, and the answer waits for the chunk that holds
                    // it.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // The count goes up once for each reply sent. The sensor test reads it to show
                    // that the program really asked.
                    ++requests;
                    // Content-Length is taken from the fixed body, so a client knows where the
                    // reply ends. HTTP/1.0 and the disconnect right after close each exchange.
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
                    socket->disconnectFromHost();
                });
                // Each socket is freed once its connection closes, which the disconnect after the
                // reply brings about.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    int requests = 0;

private:
    QByteArray body_;
};

// The data root is declared before the window, so it exists when the window is built and is
// destroyed after it.
class GlobalPagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The loop drains the GUI task queue until it is empty, so work queued while the window
        // was built has run before the root object is checked.
        while (drainGuiTaskQueue() > 0) {
        }
        ASSERT_TRUE(window.view && window.view->rootObject());
    }
    void TearDown() override
    {
        // GlobalShunt is a singleton that outlives each fixture, so the theme and page are put
        // back to 0 for the next test.
        GlobalShunt::instance().setTheme(0);
        GlobalShunt::instance().setCurrentPage(0);
    }

    // EXPECT_TRUE records a failure that names the missing object but still returns null, so
    // callers ASSERT on the result before using it.
    QObject* find(const char* name)
    {
        QObject* object = findIn(window.view->rootObject(), QString::fromLatin1(name));
        EXPECT_TRUE(object) << name;
        return object;
    }

    // The press and release are sent synchronously to the view, which hands them to the item that
    // has the focus.
    void key(int code)
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QCoreApplication::sendEvent(window.view, &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
        QCoreApplication::sendEvent(window.view, &release);
    }

    test::TempDataRoot root;
    ControllerWindow window;
};

} // namespace

TEST_F(GlobalPagesTest, ConsoleInputCompletesFromItsHistory)
{
    // Page 3 is the console in these tests.
    GlobalShunt::instance().setCurrentPage(3);
    auto* input = qobject_cast<QQuickItem*>(find("consoleInput"));
    ASSERT_TRUE(input);
    // The view must show and the field must hold the focus for the key events to reach it.
    window.view->show();
    input->forceActiveFocus();
    for (const char* line : {"status()", "stop()", "start()"}) {
        input->setProperty("text", QString::fromLatin1(line));
        key(Qt::Key_Return);
        EXPECT_EQ(input->property("text").toString(), QString()) << "entered lines leave the field";
    }
    input->setProperty("text", QStringLiteral("st"));
    // After "status()", "stop()" and "start()" are entered, Tab on "st" gives the latest match,
    // "start()". A second Tab steps back to "stop()", and Up then moves one entry further back, to
    // "status()".
    key(Qt::Key_Tab);
    EXPECT_EQ(input->property("text").toString(), QStringLiteral("start()"));
    EXPECT_TRUE(input->hasActiveFocus()) << "Tab completes instead of moving the focus";
    key(Qt::Key_Tab);
    EXPECT_EQ(input->property("text").toString(), QStringLiteral("stop()"));
    key(Qt::Key_Up);
    EXPECT_EQ(input->property("text").toString(), QStringLiteral("status()"));
}

// Coming to the console, the input line has the keyboard: the first key or click lands there.
TEST_F(GlobalPagesTest, ConsoleInputHasTheKeyboardWhenThePageShows)
{
    window.view->show();
    auto* input = qobject_cast<QQuickItem*>(find("consoleInput"));
    ASSERT_TRUE(input);
    auto* elsewhere = qobject_cast<QQuickItem*>(find("clientName"));
    ASSERT_TRUE(elsewhere);
    // The second round checks that the focus comes back on every return to the page, not only the
    // first.
    for (int round = 0; round < 2; ++round) {
        // Typing on another page first.
        GlobalShunt::instance().setCurrentPage(6);
        // A predicate that never holds just runs the event loop for 50 ms, which gives the page
        // change time to take effect.
        processUntil([] { return false; }, 50);
        elsewhere->forceActiveFocus();
        ASSERT_FALSE(input->hasActiveFocus());
        GlobalShunt::instance().setCurrentPage(3);
        processUntil([] { return false; }, 50);
        EXPECT_TRUE(input->hasActiveFocus()) << round;
    }
}

// A tall entry (help() is one entry of many lines) leaves the console at its end, and a short
// line after it too.
TEST_F(GlobalPagesTest, ConsoleFollowsATallEntryToTheEnd)
{
    window.show();
    GlobalShunt::instance().setCurrentPage(3);
    auto* list = qobject_cast<QQuickItem*>(find("consoleList"));
    ASSERT_TRUE(list);
    // Lines that the view holds without scrolling; with the entry they do not fit.
    GlobalShunt::instance().consoleLine(QStringLiteral("!"));
    for (int i = 0; i < 25; ++i)
        log("line " + std::to_string(i), LogLevel::Plain, 0);
    while (drainGuiTaskQueue() > 0) {
    }
    // This first wait shows the list is at its end before the tall entry arrives.
    EXPECT_TRUE(processUntil([&] { return list->property("atYEnd").toBool(); }, 3000));
    // An entry of many lines, as help() logs it from the script thread.
    std::string tall = "<b>commands:</b><pre>";
    for (int i = 0; i < 60; ++i)
        tall += "    entry" + std::to_string(i) + "()<br>";
    tall += "</pre>";
    const int before = list->property("count").toInt();
    // The entry is logged from another thread, and the join makes sure it is queued before polling
    // starts.
    std::thread([&] { log(tall, LogLevel::Plain, 0); }).join();
    // The poll drains the queue on each pass, because the entry reaches the list only through it,
    // and it waits up to 10 s for exactly one new row.
    ASSERT_TRUE(processUntil([&] {
        while (drainGuiTaskQueue() > 0) {
        }
        return list->property("count").toInt() == before + 1;
    }, 10000));
    // On failure, the message shows how far the view scrolled compared with its content height.
    EXPECT_TRUE(processUntil([&] { return list->property("atYEnd").toBool(); }, 3000))
        << "contentY " << list->property("contentY").toReal() << " of " << list->property("contentHeight").toReal();
    // A short line after the tall entry must also leave the list at its end.
    log("after", LogLevel::Plain, 0);
    while (drainGuiTaskQueue() > 0) {
    }
    EXPECT_TRUE(processUntil([&] { return list->property("atYEnd").toBool(); }, 3000));
}

TEST_F(GlobalPagesTest, SwitchingTheThemeRecoloursThePages)
{
    GlobalShunt::instance().setCurrentPage(3);
    QObject* page = find("consolePage");
    QObject* background = find("mainBackground");
    ASSERT_TRUE(page && background);
    // Theme 0 gives the console page #121212, and theme 1 gives #ebebeb. The main background is
    // only checked to differ between the two themes.
    EXPECT_EQ(page->property("color").value<QColor>(), QColor(QStringLiteral("#121212")));
    const QColor darkBackground = background->property("color").value<QColor>();
    GlobalShunt::instance().setTheme(1);
    EXPECT_EQ(page->property("color").value<QColor>(), QColor(QStringLiteral("#ebebeb")));
    EXPECT_NE(background->property("color").value<QColor>(), darkBackground);
    GlobalShunt::instance().setTheme(0);
    EXPECT_EQ(page->property("color").value<QColor>(), QColor(QStringLiteral("#121212")));
}

TEST_F(GlobalPagesTest, DiagnosticsShowTheErrorAndTheRates)
{
    GlobalShunt& global = GlobalShunt::instance();
    global.setCurrentPage(13);
    global.setErrorText(QStringLiteral("Tile 1.a.3 lost"));
    global.setVsyncTime(59.94);
    QObject* error = find("errorText");
    QObject* vsync = find("vsyncTime");
    ASSERT_TRUE(error && vsync);
    EXPECT_EQ(error->property("text").toString(), QStringLiteral("Tile 1.a.3 lost"));
    // 59.94 is shown rounded to one decimal, as "59.9 Hz".
    EXPECT_EQ(vsync->property("text").toString(), QStringLiteral("59.9 Hz"));
    // The error text and the rate are cleared, since the singleton keeps them after the test.
    global.setErrorText(QString());
    global.setVsyncTime(0);
}

TEST_F(GlobalPagesTest, SensorReplyReachesTheReadings)
{
    SensorServer server("<html><body>T:21.5 H:38 IL:345.5</body></html>");
    // With no port given, the server takes any free loopback port, and serverPort reads it back
    // for the URL.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    test::ScreenListGuard screens;
    auto screen = std::make_shared<Screen>();
    screen->schedule.lockMode = 2;
    screen->schedule.url = "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/index.htm?em";
    ScreenList.push_back(screen);
    GlobalShunt& global = GlobalShunt::instance();
    // The singleton keeps its counts across tests, so the wait is for the count to rise above this
    // baseline, not for a fixed number.
    const std::int32_t good = global.sensorGoodReadings();
    // The window's tick asks the screens for their targets, and the first asks the sensor.
    EXPECT_TRUE(processUntil([&] { return global.sensorGoodReadings() > good; }));
    EXPECT_GE(server.requests, 1);
    // The value is the IL field of the server's body, parsed from "IL:345.5".
    EXPECT_EQ(global.sensorLastValue(), 345.5);
    EXPECT_EQ(global.sensorFailedReadings(), 0);
    // The last message keeps the reply's text, so its tail matches the end of the body.
    EXPECT_TRUE(global.sensorLastMessage().endsWith(QStringLiteral("IL:345.5</body></html>")));
}
