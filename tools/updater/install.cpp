// Laying the unpacked tree over the installation folder. Nothing is written through a link: a
// folder of the installation that is a link is refused, and every file is written under a
// temporary name beside its target and renamed over it, which replaces a link or a running
// program's file instead of writing into it.

#include "tools/updater/install.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavrel::updater {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Opens a regular file for reading, never through a link at its last part.
int openRegular(const std::string& path, struct stat& info)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies `source` to a new file beside `target`, flushes it, checks it and renames it over
// `target`. On failure nothing is left behind and `why` says what went wrong.
bool installFile(const fs::path& source, const fs::path& target, std::string& why)
{
    auto failed = [&why](const char* what, int error) {
        why = std::string(what) + ": " + std::strerror(error);
        return false;
    };
    struct stat info;
    FileDescriptor in(openRegular(source.string(), info));
    if (in.get() < 0)
        return failed("cannot read the new file", errno);

    static unsigned counter = 0;
    fs::path temporary;
    FileDescriptor out;
    for (int attempt = 0; attempt < 100 && out.get() < 0; ++attempt) {
        temporary = target.parent_path() /
                    ("." + target.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
                     std::to_string(++counter));
        out.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0 && errno != EEXIST)
            return failed("cannot create a file beside it", errno);
    }
    if (out.get() < 0)
        return failed("cannot create a file beside it", EEXIST);

    auto discard = [&temporary](const char* what, int error, std::string& text) {
        ::unlink(temporary.c_str());
        text = std::string(what) + ": " + std::strerror(error);
        return false;
    };
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return discard("cannot read the new file", errno, why);
        if (n == 0)
            break;
        if (!writeAll(out.get(), buffer, static_cast<std::size_t>(n)))
            return discard("cannot write", errno, why);
    }
    // Permissions come from the archive; set-id bits never do.
    if (::fchmod(out.get(), info.st_mode & 0777) != 0 || ::fsync(out.get()) != 0)
        return discard("cannot write", errno, why);
    if (::close(out.release()) != 0)
        return discard("cannot write", errno, why);
    if (!filesEqual(source.string(), temporary.string()))
        return discard("the copy differs", EIO, why);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return discard("cannot replace it", errno, why);

    FileDescriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return true;
}

bool createFolders(const fs::path& source, const fs::path& target, bool top, const InstallReport& report)
{
    if (!fs::is_directory(linkStatus(source)))
        return true;
    // The installation folder itself may be reached through a link; below it, a link would
    // lead the install out of the tree.
    fs::file_status status = top ? fs::status(target.string().empty() ? "." : target) : linkStatus(target);
    if (!fs::exists(status)) {
        std::error_code error;
        if (fs::create_directories(target, error)) {
            report.say("Created " + target.string() + "\n");
        } else if (error) {
            report.say("\n\n Failed Creating folder: " + target.string() + "\n\n");
            return false;
        }
    } else if (!fs::is_directory(status)) {
        report.say("\n\n Failed Creating folder: " + target.string() + "\n\n");
        return false;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        createFolders(entry.path(), target / entry.path().filename(), false, report);
    return true;
}

void copyEntries(const fs::path& source, const fs::path& target, bool top, const InstallReport& report)
{
    fs::file_status status = linkStatus(source);
    if (fs::is_directory(status)) {
        if (!top && !fs::is_directory(linkStatus(target))) {
            report.notReplaced(target, "not a folder");
            return;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(source))
            copyEntries(entry.path(), target / entry.path().filename(), false, report);
        return;
    }
    if (!fs::is_regular_file(status))
        return;
    std::string why;
    if (installFile(source, target, why) || filesEqual(source.string(), target.string()))
        return;
    report.notReplaced(target, why);
}

} // namespace

fs::file_status linkStatus(const fs::path& path)
{
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        throw fs::filesystem_error("cannot check", path, error);
    return status;
}

bool filesEqual(const std::string& a, const std::string& b)
{
    // A file that cannot be read is never "equal": a failed copy must not pass unnoticed.
    struct stat infoA;
    struct stat infoB;
    FileDescriptor fileA(openRegular(a, infoA));
    FileDescriptor fileB(openRegular(b, infoB));
    if (fileA.get() < 0 || fileB.get() < 0 || infoA.st_size != infoB.st_size)
        return false;
    char bufferA[64 * 1024];
    char bufferB[sizeof bufferA];
    for (;;) {
        ssize_t n = ::read(fileA.get(), bufferA, sizeof bufferA);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(n)) {
            ssize_t m = ::read(fileB.get(), bufferB + got, static_cast<std::size_t>(n) - got);
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0)
                return false;
            got += static_cast<std::size_t>(m);
        }
        if (std::memcmp(bufferA, bufferB, got) != 0)
            return false;
    }
}

bool installFolders(const fs::path& source, const fs::path& target, const InstallReport& report)
{
    return createFolders(source, target, true, report);
}

void installFiles(const fs::path& source, const fs::path& target, const InstallReport& report)
{
    copyEntries(source, target, true, report);
}

} // namespace tavrel::updater
