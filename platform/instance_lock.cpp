#include "platform/instance_lock.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

// FNV-1a: stable across builds and programs, unlike std::hash, so every program that uses a
// lock name finds the same file.
std::uint64_t fnv1a(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string canonicalRoot(const std::string& root)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(root, ec), ec);
    if (ec)
        return root;
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Only characters that are safe in a file name; the hash tells names apart that map alike.
std::string fileStem(const std::string& name)
{
    std::string stem;
    for (char c : name)
        stem += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return stem;
}

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

} // namespace

std::string InstanceLock::runtimeFolder(std::string* error)
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = xdg && *xdg ? std::string(xdg) : "/tmp/runtime-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, folder + ": " + std::strerror(errno));
        return {};
    }
    // A folder someone else made in /tmp could let them replace the lock file.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        setError(error, folder + ": " + std::strerror(errno));
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        setError(error, folder + " is not a private folder of this user");
        return {};
    }
    return folder;
}

void InstanceLock::publishRuntimeFolder()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        return;
    const std::string folder = runtimeFolder();
    // Qt asks for exactly 0700.
    struct stat st {};
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && (st.st_mode & 07777) == 0700)
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

std::string InstanceLock::lockFilePath(const std::string& name, const std::string& root)
{
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(canonicalRoot(root))));
    return fileStem(name) + "-" + hash + ".lock";
}

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const std::string& name, const std::string& root,
                                                       Outcome& outcome, std::string* error)
{
    outcome = Outcome::Failed;
    const std::string folder = runtimeFolder(error);
    if (folder.empty())
        return nullptr;
    const std::string path = folder + "/" + lockFilePath(name, root);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        setError(error, path + ": " + std::strerror(errno));
        return nullptr;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            outcome = Outcome::HeldElsewhere;
            setError(error, path + " is locked by another process");
        } else {
            setError(error, path + ": " + std::strerror(e));
        }
        return nullptr;
    }
    outcome = Outcome::Acquired;
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd, path));
}

InstanceLock::~InstanceLock()
{
    // Closing the descriptor drops the lock; the file stays, so no second process can lock a
    // file that is being removed while a third opens a new one.
    ::close(fd_);
}

} // namespace tavrel::platform
