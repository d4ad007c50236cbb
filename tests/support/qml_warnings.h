#pragma once
// The warnings and errors of QML files that Qt prints while an object of this class lives (a
// script error in a page is a fault, never a way out). Printed as before as well. One at a time.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tavrel::test {

class QmlWarnings {
public:
    QmlWarnings() { previous() = qInstallMessageHandler(&QmlWarnings::handle); }
    ~QmlWarnings() { qInstallMessageHandler(previous()); }
    QmlWarnings(const QmlWarnings&) = delete;
    QmlWarnings& operator=(const QmlWarnings&) = delete;

    // What came since the last take.
    QStringList take()
    {
        QMutexLocker guard(&lock());
        QStringList taken;
        taken.swap(caught());
        return taken;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type != QtDebugMsg && type != QtInfoMsg && (text.contains(QLatin1String("qrc:/qml/")) ||
                                                        text.contains(QLatin1String(".qml:")))) {
            QMutexLocker guard(&lock());
            caught() << text;
        }
        if (previous())
            previous()(type, context, text);
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static QMutex& lock()
    {
        static QMutex mutex;
        return mutex;
    }
    static QStringList& caught()
    {
        static QStringList list;
        return list;
    }
};

} // namespace tavrel::test
