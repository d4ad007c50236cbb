#include "tools/script/queue_push.h"

#include "platform/shared_link.h"

#include <QFileInfo>
#include <QSettings>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tavrel::script {

using platform::ScriptSegment;

PushOutcome pushText(bool scriptQueue, const std::string& text)
{
    try {
        auto segment = ScriptSegment::openExisting(platform::sharedObjectName(platform::scriptSegmentBaseName));
        switch (segment->push(scriptQueue ? ScriptSegment::Queue::Script : ScriptSegment::Queue::Daemon, text)) {
        case ScriptSegment::PushResult::Pushed:
            return PushOutcome::Pushed;
        case ScriptSegment::PushResult::Full:
            return PushOutcome::Full;
        case ScriptSegment::PushResult::NoRoom:
        case ScriptSegment::PushResult::Busy:
            return PushOutcome::Unreachable;
        }
    } catch (const platform::SharedLinkError&) {
    }
    return PushOutcome::Unreachable;
}

namespace {

// The user who ran sudo, when SUDO_UID names a real one.
bool sudoUser(uid_t& uid, gid_t& gid, std::string& home)
{
    const char* text = std::getenv("SUDO_UID");
    if (text == nullptr || *text == '\0')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    const passwd* entry = ::getpwuid(static_cast<uid_t>(value));
    if (entry == nullptr || entry->pw_dir == nullptr)
        return false;
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    home = entry->pw_dir;
    return true;
}

std::string configFolder()
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    // sudo keeps neither the user's XDG_CONFIG_HOME nor, always, HOME.
    if (sudoUser(uid, gid, home))
        return home + "/.config";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    if (const char* envHome = std::getenv("HOME"); envHome && *envHome)
        return std::string(envHome) + "/.config";
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
        return std::string(entry->pw_dir) + "/.config";
    return ".config";
}

} // namespace

std::string controllerStorePath()
{
    return configFolder() + "/Tarn64/Tarn64 Controller.conf";
}

UnlockOutcome unlockController()
{
    if (::geteuid() != 0)
        return UnlockOutcome::NotElevated;
    const QString path = QString::fromStdString(controllerStorePath());
    // The lock is never created here: no store, or one without a lock, is left alone.
    if (!QFileInfo(path).isFile())
        return UnlockOutcome::NoLock;
    {
        QSettings store(path, QSettings::IniFormat);
        store.beginGroup(QStringLiteral("lock"));
        const bool hasLock = !store.childKeys().isEmpty();
        store.endGroup();
        if (!hasLock)
            return UnlockOutcome::NoLock;
        store.setValue(QStringLiteral("lock/isLocked"), QStringLiteral("false"));
        store.sync();
        if (store.status() != QSettings::NoError)
            return UnlockOutcome::Failed;
    }
    // The store was replaced by root: give it back to the user who owns it.
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    if (sudoUser(uid, gid, home) && ::chown(path.toLocal8Bit().constData(), uid, gid) != 0)
        return UnlockOutcome::Failed;
    return UnlockOutcome::Unlocked;
}

} // namespace tavrel::script
