#include "tools/script/queue_push.h"

#include "platform/shared_link.h"

#include <QSettings>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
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

bool parseId(const char* text, unsigned long& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return errno == 0 && *end == '\0' && value <= std::numeric_limits<uid_t>::max();
}

bool ownedFolder(const char* path, uid_t uid)
{
    struct stat info {};
    return path != nullptr && *path == '/' && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid;
}

// The user who ran sudo, when SUDO_UID names one: the ids, a name for the groups when the user
// has an entry, and the home (HOME when that is the user's own folder, as with sudo -E, else the
// entry's).
struct SudoUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

std::optional<SudoUser> sudoUser()
{
    unsigned long uid = 0;
    if (!parseId(std::getenv("SUDO_UID"), uid))
        return std::nullopt;
    SudoUser user;
    user.uid = static_cast<uid_t>(uid);
    const passwd* entry = ::getpwuid(user.uid);
    unsigned long gid = 0;
    if (parseId(std::getenv("SUDO_GID"), gid))
        user.gid = static_cast<gid_t>(gid);
    else if (entry != nullptr)
        user.gid = entry->pw_gid;
    else
        return std::nullopt;
    if (entry != nullptr && entry->pw_name != nullptr)
        user.name = entry->pw_name;
    if (const char* home = std::getenv("HOME"); ownedFolder(home, user.uid))
        user.home = home;
    else if (entry != nullptr && entry->pw_dir != nullptr)
        user.home = entry->pw_dir;
    else
        return std::nullopt;
    return user;
}

std::string configFolder()
{
    // sudo keeps neither the user's XDG_CONFIG_HOME nor, always, HOME.
    if (const auto user = sudoUser())
        return user->home + "/.config";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    if (const char* envHome = std::getenv("HOME"); envHome && *envHome)
        return std::string(envHome) + "/.config";
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
        return std::string(entry->pw_dir) + "/.config";
    return ".config";
}

// For good: from here on the files of the user's home are reached with the user's rights only,
// so a link the user planted leads nowhere the user could not go.
bool becomeUser(const SudoUser& user)
{
    const bool groups = user.name.empty() ? ::setgroups(1, &user.gid) == 0
                                          : ::initgroups(user.name.c_str(), user.gid) == 0;
    return groups && ::setresgid(user.gid, user.gid, user.gid) == 0 && ::setresuid(user.uid, user.uid, user.uid) == 0 &&
           ::geteuid() == user.uid && ::getegid() == user.gid;
}

} // namespace

std::string controllerStorePath()
{
    return configFolder() + "/Tarn64/Tarn64 Controller.conf";
}

UnlockOutcome unlockController(std::string& reason)
{
    if (::geteuid() != 0)
        return UnlockOutcome::NotElevated;
    const std::string path = controllerStorePath();
    uid_t owner = ::geteuid();
    if (const auto user = sudoUser()) {
        owner = user->uid;
        if (user->uid != 0 && !becomeUser(*user)) {
            reason = std::string("cannot take the rights of the user who ran sudo: ") + std::strerror(errno);
            return UnlockOutcome::Refused;
        }
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return UnlockOutcome::NoLock; // the lock is never created here
    if (S_ISLNK(info.st_mode)) {
        reason = path + " is a link: only the user's own file is unlocked";
        return UnlockOutcome::Refused;
    }
    if (!S_ISREG(info.st_mode))
        return UnlockOutcome::NoLock;
    if (info.st_uid != owner) {
        reason = path + " belongs to user " + std::to_string(info.st_uid) + ", not to user " + std::to_string(owner);
        return UnlockOutcome::Refused;
    }
    // QSettings writes a temporary file beside the store and renames it over the store.
    const QString store = QString::fromStdString(path);
    QSettings settings(store, QSettings::IniFormat);
    settings.setAtomicSyncRequired(true);
    settings.beginGroup(QStringLiteral("lock"));
    const bool hasLock = !settings.childKeys().isEmpty();
    settings.endGroup();
    if (settings.status() != QSettings::NoError || !hasLock)
        return UnlockOutcome::NoLock;
    settings.setValue(QStringLiteral("lock/isLocked"), QStringLiteral("false"));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return UnlockOutcome::Failed;
    return UnlockOutcome::Unlocked;
}

} // namespace tavrel::script
