#pragma once
// Switches one locale category of the process to a glibc locale for one test, as a Qt program
// running under that locale has it, and restores the previous one afterwards. The machine has
// only C locales installed: the locale is built by localedef into a temporary folder that
// LOCPATH names. ok() is false when it cannot be built or chosen.

#include "tests/support/command_output.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrel::test {

class BuiltLocale {
public:
    // name: a locale source such as "de_DE"; it is built for UTF-8.
    BuiltLocale(int category, const std::string& name) : category_(category)
    {
        char folder[] = "/tmp/tav-locale-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            return;
        folder_ = folder;
        const std::string locale = name + ".UTF-8";
        commandOutput("localedef -i " + shellQuoted(name) + " -f UTF-8 " + shellQuoted(folder_ + "/" + locale) +
                      " 2>&1");
        if (const char* old = std::getenv("LOCPATH"))
            previousPath_ = old;
        ::setenv("LOCPATH", folder_.c_str(), 1);
        previous_ = std::setlocale(category_, nullptr);
        ok_ = std::setlocale(category_, locale.c_str()) != nullptr;
    }
    ~BuiltLocale()
    {
        if (folder_.empty())
            return;
        std::setlocale(category_, previous_.c_str());
        if (previousPath_)
            ::setenv("LOCPATH", previousPath_->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    BuiltLocale(const BuiltLocale&) = delete;
    BuiltLocale& operator=(const BuiltLocale&) = delete;

    bool ok() const { return ok_; }

private:
    int category_;
    std::string folder_;
    std::string previous_;
    std::optional<std::string> previousPath_;
    bool ok_ = false;
};

} // namespace tavrel::test
