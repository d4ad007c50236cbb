#pragma once
// The screen lock's state as the pages see it ("screenLock"): the "lock" group of the user's
// settings store, "isLocked" ("true" or "false") and "pin" (the PIN enciphered with
// GlobalShunt::encrypt). The store is read again every second while locked, so that a lock
// cleared from outside (TavScript --unlock, which only writes the store) lets the pages go.

#include <QObject>
#include <QString>
#include <QTimer>

namespace tavrel {

class ScreenLock : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
    Q_PROPERTY(QString pin READ pin NOTIFY pinChanged)
public:
    static ScreenLock& instance();

    bool locked() const { return locked_; }
    QString pin() const { return pin_; }

    // Stores the enciphered PIN and locks; an empty one is refused (false), since it could never
    // unlock.
    Q_INVOKABLE bool lock(const QString& encipheredPin);
    Q_INVOKABLE void unlock();

Q_SIGNALS:
    void lockedChanged(bool locked);
    void pinChanged(const QString& pin);

private:
    ScreenLock();
    void read();
    void setLocked(bool locked);

    bool locked_ = false;
    QString pin_;
    QTimer poll_;
};

} // namespace tavrel
