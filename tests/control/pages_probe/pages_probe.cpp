// Builds the remote-control program's window as the program does (its resources, its objects,
// its colour and size maps) with one screen on the home page, and checks every page, menu,
// drawer and dialog of it, open, in both themes at 100 % and 225 % (tests/support/page_audit.h).
// Prints one "finding: ..." line per fault and "checked N" at the end; with a folder as its
// argument it keeps a picture of each state there.
#include "control/global_shunt.h"
#include "control/process_objects.h"
#include "control/program_objects.h"
#include "control/screen_qml.h"
#include "control/tav_shunt.h"
#include "shell/look/scene_graph.h"
#include "tests/support/page_audit.h"
#include "tests/support/quick_items.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>
#include <functional>

using namespace tavrel;
using namespace tavrel::control;

namespace {

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Every popup (menus, drop-downs, dialogs, the drawer) under an object, in the QML object tree.
void collectPopups(QObject* object, QList<QObject*>& popups)
{
    if (object->inherits("QQuickPopup") && !popups.contains(object))
        popups << object;
    for (QObject* child : object->children())
        collectPopups(child, popups);
    if (auto* item = qobject_cast<QQuickItem*>(object))
        for (QQuickItem* child : item->childItems())
            if (child->parent() != object)
                collectPopups(child, popups);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrel Control"));
    QGuiApplication app(argc, argv);
    tavrel::chooseSceneGraphBackend();
    QFont::insertSubstitution(QStringLiteral("Segoe UI Symbol"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"));
    const QString shots = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (!shots.isEmpty())
        QDir().mkpath(shots);

    QQmlApplicationEngine engine;
    publishProgramObjects(engine);
    ProcessObjects& objects = processObjects();
    auto* tavrel = static_cast<TavShunt*>(objects.tavrel);
    GlobalShunt* global = objects.global;
    ScreenListModel* screens = objects.screens;
    screens->applyScreens(QJsonDocument::fromJson(R"([{"name": "Lobby", "input": 1, "pattern": 22}])").array());
    for (int level = 0; level <= 11; ++level)
        Q_EMIT tavrel->writeMessage(QStringLiteral("A console line of level %1").arg(level), level, 0);

    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (engine.rootObjects().isEmpty()) {
        std::printf("finding: the window does not load\n");
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    QObject* view = window->findChild<QObject*>(QStringLiteral("pages"));
    if (!view) {
        std::printf("finding: no page view\n");
        return 1;
    }
    const char* pageNames[] = {"server", "console", "home", "intro", "adapters", "tiles", "logobox", "mode"};
    QStringList findings;
    int checked = 0;
    auto audit = [&](QQuickItem* top, const QString& where, const QString& shot) {
        tavrel::test::PageAudit audit(where);
        // The command field's width and font size, and the 640 x 480 window, are the program's
        // own: at 225 % its hint cannot be whole, nor the address dialog's.
        audit.hintsMayElide = true;
        const QImage picture = tavrel::test::pictureOf(window);
        audit.all(top, picture);
        findings << audit.faults;
        if (!shots.isEmpty())
            picture.save(shots + QLatin1Char('/') + shot + QStringLiteral(".png"));
        ++checked;
    };
    for (const int theme : {0, 1}) {
        global->setTheme(theme);
        for (const int dpi : {0, 5}) {
            global->setDpi(dpi);
            const QString look = QStringLiteral("%1, %2 %").arg(theme == 1 ? QStringLiteral("light") : QStringLiteral("dark"),
                                                               QString::number(100 + 25 * dpi));
            const QString tag = QStringLiteral("-%1-%2").arg(theme == 1 ? QStringLiteral("light") : QStringLiteral("dark"),
                                                             QString::number(100 + 25 * dpi));
            for (int page = 0; page < 8; ++page) {
                view->setProperty("currentIndex", page);
                settle(400); // the swipe and the page's load
                const QString where = QString::fromLatin1(pageNames[page]) + QStringLiteral(", ") + look;
                audit(window->contentItem(), where, QString::fromLatin1(pageNames[page]) + tag);
                // Every menu, drop-down, drawer and dialog of this page, open.
                QList<QObject*> popups;
                collectPopups(window, popups);
                collectPopups(window->contentItem(), popups);
                int n = 0;
                for (QObject* popup : popups) {
                    auto* parent = popup->property("parent").value<QQuickItem*>();
                    if (parent && !parent->isVisible())
                        continue;
                    QMetaObject::invokeMethod(popup, "open");
                    if (!tavrel::test::processUntil([&] { return popup->property("opened").toBool(); }, 3000)) {
                        findings << where + QStringLiteral(": a popup does not open");
                        continue;
                    }
                    settle(150);
                    auto* content = popup->property("contentItem").value<QQuickItem*>();
                    const QString name = popup->objectName().isEmpty() ? QStringLiteral("popup%1").arg(n) : popup->objectName();
                    if (content && content->parentItem())
                        audit(content->parentItem(), where + QStringLiteral(", ") + name + QStringLiteral(" open"),
                              QString::fromLatin1(pageNames[page]) + QStringLiteral("-") + name + tag);
                    QMetaObject::invokeMethod(popup, "close");
                    tavrel::test::processUntil([&] { return !popup->property("visible").toBool(); }, 3000);
                    ++n;
                }
            }
        }
    }
    findings.removeDuplicates();
    for (const QString& line : findings)
        std::printf("finding: %s\n", line.toLocal8Bit().constData());
    std::printf("checked %d\n", checked);
    std::fflush(stdout);
    return 0;
}
