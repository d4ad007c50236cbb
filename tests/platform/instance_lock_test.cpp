/*
 * Checks the single-instance lock. A name and a data root admit one holder, and a holder in
 * another process reports HeldElsewhere. The lock file sits in XDG_RUNTIME_DIR, with "::" in the
 * name written as "__". RuntimeFolder points that variable at a private folder for each test and
 * restores it afterwards. Competing programs are modelled by forked children, which report their
 * outcome through their exit code. Releasing the lock lets the next child acquire it, and a
 * runtime folder that others can write makes acquisition fail.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace tavrel::platform;

namespace {

// Points XDG_RUNTIME_DIR at a private folder for one test.
class RuntimeFolder {
public:
    // Saves any existing value so the destructor can restore it, then creates "runtime" with mode
    // 0700 inside the temporary folder and points the variable at it.
    RuntimeFolder()
    {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        path_ = dir_.path().toStdString() + "/runtime";
        ::mkdir(path_.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~RuntimeFolder()
    {
        if (hadOld_)
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    const std::string& path() const { return path_; }
    // Builds a data-root path inside the temporary folder; the path is not created here.
    std::string root(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }

private:
    QTemporaryDir dir_;
    std::string path_;
    std::string old_;
    bool hadOld_ = false;
};

// Whether a child process (a process of its own, as a second program would be) gets the lock.
InstanceLock::Outcome outcomeInChild(const std::string& name, const std::string& root)
{
    // The child tries the lock and exits with the outcome as its status, which the parent turns
    // back into an Outcome; whatever the child held ends with it.
    const pid_t pid = fork();
    if (pid == 0) {
        InstanceLock::Outcome outcome;
        auto lock = InstanceLock::tryAcquire(name, root, outcome);
        _exit(static_cast<int>(outcome));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return static_cast<InstanceLock::Outcome>(WEXITSTATUS(status));
}

} // namespace

TEST(InstanceLock, OneHolderPerNameAndDataRoot)
{
    RuntimeFolder runtime;
    InstanceLock::Outcome outcome;
    auto lock = InstanceLock::tryAcquire("Tarn64::Controller", runtime.root("a"), outcome);
    ASSERT_EQ(outcome, InstanceLock::Outcome::Acquired);
    ASSERT_TRUE(lock);
    // rfind(prefix, 0) == 0 means the lock path starts with the runtime folder and
    // "Tarn64__Controller-".
    EXPECT_EQ(lock->path().rfind(runtime.path() + "/Tarn64__Controller-", 0), 0u) << lock->path();

    struct Case {
        const char* name;
        std::string root;
        InstanceLock::Outcome expected;
    } cases[] = {
        {"Tarn64::Controller", runtime.root("a"), InstanceLock::Outcome::HeldElsewhere},
        {"Tarn64::Controller", runtime.root("b/../a/"), InstanceLock::Outcome::HeldElsewhere},
        {"Tarn64::Controller", runtime.root("b"), InstanceLock::Outcome::Acquired},
        {"Tavrel::Daemon", runtime.root("a"), InstanceLock::Outcome::Acquired},
    };
    // "b/../a/" must count as the same root as "a". A different root or a different name is a
    // separate lock.
    for (const Case& c : cases)
        EXPECT_EQ(outcomeInChild(c.name, c.root), c.expected) << c.name << " " << c.root;

    // Dropping the holder releases the lock, so the next child acquires it.
    lock.reset();
    EXPECT_EQ(outcomeInChild("Tarn64::Controller", runtime.root("a")), InstanceLock::Outcome::Acquired);
}

TEST(InstanceLock, RefusesARuntimeFolderOthersCanWrite)
{
    RuntimeFolder runtime;
    ::chmod(runtime.path().c_str(), 0777);
    InstanceLock::Outcome outcome;
    std::string error;
    // With the runtime folder at mode 0777, tryAcquire returns no lock, reports Failed and
    // explains why.
    auto lock = InstanceLock::tryAcquire("Tarn64::Controller", runtime.root("a"), outcome, &error);
    EXPECT_FALSE(lock);
    EXPECT_EQ(outcome, InstanceLock::Outcome::Failed);
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
}
