#pragma once
// Finding QML items by objectName and running the event loop until a condition holds, for tests
// of the real pages.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>

#include <functional>

namespace tavrel::test {

// Runs the event loop (a window's 50 ms ticks among it) until done() or the time is up.
inline bool processUntil(const std::function<bool()>& done, int ms = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Delegates of views hang in the visual tree, not always among the QObject children.
inline QObject* findIn(QObject* object, const QString& name)
{
    if (!object)
        return nullptr;
    if (object->objectName() == name)
        return object;
    for (QObject* child : object->children())
        if (QObject* found = findIn(child, name))
            return found;
    if (auto* item = qobject_cast<QQuickItem*>(object))
        for (QQuickItem* child : item->childItems())
            if (child->parent() != object)
                if (QObject* found = findIn(child, name))
                    return found;
    return nullptr;
}

} // namespace tavrel::test
