#pragma once
// A temporary folder of one test process's own, made first thing in main: it becomes TMPDIR for
// the process and everything it starts, so every QTemporaryDir made later lands in it, and it goes
// with the process together with whatever was left in it (a death test's child ends without
// running a destructor; a started program may be killed). Such folders of processes that were
// killed themselves are removed by the next test process that starts beside them.

#include <string>

namespace tavrel::test {

class PrivateTempFolder {
public:
    PrivateTempFolder();
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    // Empty when it could not be made (TMPDIR is then left as it was).
    const std::string& path() const { return path_; }

    // "tav-test-<pid>-": the name of such a folder starts with its process's id.
    static std::string namePrefix(long pid);

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace tavrel::test
