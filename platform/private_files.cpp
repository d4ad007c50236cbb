/*
 * Keeps secret-holding files and their folders private to their owner: keepFilePrivate tightens an
 * existing regular file's mode, createPrivateFolders makes missing folders 0700, and
 * keepSettingsStorePrivate uses both on the QSettings file so that it exists with 0600 before Qt
 * writes there.
 */
#include "platform/private_files.h"

#include <QSettings>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::platform {

bool keepFilePrivate(const std::string& path)
{
    // Non-blocking: a FIFO put there must not stall the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP;
    struct stat info {};
    bool kept = ::fstat(fd, &info) == 0;
    // Only regular files change, and only when the mode differs: 0644 becomes 0600, while 0400
    // already equals privateFileMode and is left.
    if (kept && S_ISREG(info.st_mode) && (info.st_mode & 07777) != privateFileMode(info.st_mode))
        kept = ::fchmod(fd, privateFileMode(info.st_mode)) == 0;
    const int error = errno;
    ::close(fd);
    errno = error; // the caller may report why
    return kept;
}

bool createPrivateFolders(const std::string& path, std::error_code& error)
{
    error.clear();
    if (path.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    // Each part from the top: an existing one is kept as it is, a missing one made 0700.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        // For "/a/b" the parts are "/a" then "/a/b"; EEXIST is not an error, and the stat below
        // checks that the whole path is a folder.
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
        if (end == std::string::npos)
            break;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

void keepSettingsStorePrivate()
{
    const std::string path = QSettings().fileName().toStdString();
    const std::size_t slash = path.rfind('/');
    std::error_code error;
    if (slash == std::string::npos || slash == 0 || !createPrivateFolders(path.substr(0, slash), error))
        return;
    // O_EXCL creates the file only when it is missing, leaving an existing file's contents
    // untouched.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    keepFilePrivate(path);
}

} // namespace tavrel::platform
