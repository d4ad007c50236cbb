/*
 * Gives each test process its own temporary folder and makes it TMPDIR, then on destruction puts
 * TMPDIR back (or unsets it) and deletes the folder with its contents. Before making it, the
 * constructor deletes any folders with the "tav-test-<pid>-" name in the base folder that belong
 * to this user and whose process no longer exists.
 */
#include "tests/support/private_temp_folder.h"

#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace tavrel::test {

namespace {

constexpr const char kPrefix[] = "tav-test-";

// A folder of ours named "tav-test-<pid>-..." whose process no longer runs.
bool leftByAGoneProcess(const fs::path& path)
{
    const std::string name = path.filename().string();
    if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0)
        return false;
    // sizeof counts the terminating null, so this skips exactly the prefix's characters.
    const char* digits = name.c_str() + sizeof kPrefix - 1;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &end, 10);
    // For "tav-test-1234-Ab9xQz" strtol reads 1234 and stops at '-'; a name without digits, or
    // without a '-' after them, is not ours.
    if (errno != 0 || end == digits || *end != '-' || pid <= 0)
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Signal 0 only probes for the process; EPERM means it is alive under another user, so only
    // ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void removeFoldersOfGoneProcesses(const fs::path& base)
{
    std::vector<fs::path> gone;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
        if (leftByAGoneProcess(it->path()))
            gone.push_back(it->path());
    for (const fs::path& path : gone)
        fs::remove_all(path, ec);
}

} // namespace

std::string PrivateTempFolder::namePrefix(long pid)
{
    return kPrefix + std::to_string(pid) + "-";
}

PrivateTempFolder::PrivateTempFolder()
{
    const char* current = std::getenv("TMPDIR");
    hadPrevious_ = current != nullptr;
    if (current)
        previous_ = current;
    // An empty TMPDIR counts as unset and falls back to /tmp.
    const std::string base = current && *current ? current : "/tmp";
    removeFoldersOfGoneProcesses(base);
    std::string pattern = base + "/" + namePrefix(::getpid()) + "XXXXXX";
    // On failure path_ stays empty, so TMPDIR is not changed and the destructor does nothing.
    if (!::mkdtemp(pattern.data()))
        return;
    // Other users pass through as through /tmp (tests run programs as another user on folders
    // made here); what is inside keeps its own modes.
    ::chmod(pattern.c_str(), 0711);
    path_ = pattern;
    ::setenv("TMPDIR", path_.c_str(), 1);
}

PrivateTempFolder::~PrivateTempFolder()
{
    if (path_.empty())
        return;
    if (hadPrevious_)
        ::setenv("TMPDIR", previous_.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(path_, ec);
}

} // namespace tavrel::test
