/*
 * Keeps the screen-lock state in step with the settings store. read() loads the PIN and the lock
 * flag and emits only real changes. lock() and unlock() write the store, sync it and read it back,
 * so the exposed state always comes from the store. setLocked() runs the one-second poll only
 * while locked.
 */
#include "shell/objects/screen_lock.h"

#include <QSettings>

namespace tavrel {

namespace {

const char* const kLockedKey = "lock/isLocked";
const char* const kPinKey = "lock/pin";

} // namespace

ScreenLock& ScreenLock::instance()
{
    static ScreenLock* lock = new ScreenLock; // lives as long as the pages that bind to it
    return *lock;
}

ScreenLock::ScreenLock()
{
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, &ScreenLock::read);
    read();
}

void ScreenLock::read()
{
    // A new store object looks at the file again.
    QSettings store;
    const QString pin = store.value(QString::fromLatin1(kPinKey)).toString();
    if (pin != pin_) {
        pin_ = pin;
        Q_EMIT pinChanged(pin_);
    }
    // Only the exact text "true" locks; a missing key or any other text reads as unlocked.
    setLocked(store.value(QString::fromLatin1(kLockedKey)).toString() == QLatin1String("true"));
}

void ScreenLock::setLocked(bool locked)
{
    // The timer follows every read, not only changes, so a lock found by the poll keeps polling
    // and an unlock stops it.
    if (locked)
        poll_.start();
    else
        poll_.stop();
    if (locked == locked_)
        return;
    locked_ = locked;
    Q_EMIT lockedChanged(locked_);
}

bool ScreenLock::lock(const QString& encipheredPin)
{
    if (encipheredPin.isEmpty())
        return false;
    {
        QSettings store;
        store.setValue(QString::fromLatin1(kPinKey), encipheredPin);
        store.setValue(QString::fromLatin1(kLockedKey), QStringLiteral("true"));
        store.sync();
    }
    read();
    return locked_;
}

void ScreenLock::unlock()
{
    {
        QSettings store;
        store.setValue(QString::fromLatin1(kLockedKey), QStringLiteral("false"));
        store.sync();
    }
    read();
}

} // namespace tavrel
