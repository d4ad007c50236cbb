#pragma once
// Switches the process time zone for one test and restores the previous one afterwards.
// Local-time conversions (C library and Qt) read TZ through tzset, so both follow it.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tavrel::test {

class TzGuard {
public:
    explicit TzGuard(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TzGuard()
    {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TzGuard(const TzGuard&) = delete;
    TzGuard& operator=(const TzGuard&) = delete;

private:
    std::optional<std::string> previous_;
};

} // namespace tavrel::test
