/*
 * Writes a download to a mkostemp file beside the target. commit closes that file and renames it
 * over the target; until that succeeds, the destructor unlinks it and the target stays as it was.
 */
#include "remote/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tavrel {

PartFile::PartFile(const std::string& target) : target_(target)
{
    const std::size_t slash = target.rfind('/');
    // For example, "a/b.mp4" gives "a/.tavrel-part-b.mp4-XXXXXX" and "/x" gives
    // "/.tavrel-part-x-XXXXXX"; a target with no slash uses ".".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "" : target.substr(0, slash));
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    temp_ = folder + "/" + partFilePrefix + name + "-XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ >= 0)
        ::fchmod(fd_, 0644); // what any other file of the folder would get, not mkstemp's 0600
}

PartFile::~PartFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !temp_.empty())
        ::unlink(temp_.c_str());
}

bool PartFile::write(const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd_, data + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes ends the loop as a failure rather than spinning.
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool PartFile::commit()
{
    if (fd_ < 0)
        return false;
    const int fd = fd_;
    // Cleared before close, so the destructor never closes it a second time, even when close
    // fails.
    fd_ = -1;
    if (::close(fd) != 0)
        return false;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        return false;
    committed_ = true;
    return true;
}

} // namespace tavrel
