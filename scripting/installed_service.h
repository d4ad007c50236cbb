#pragma once
// Where a service of a higher floor comes from: the function that hands out its one object,
// installed once at start-up (the object itself may be built on first use).

#include <atomic>
#include <stdexcept>
#include <string>

namespace tavrel {

template <class Service>
class InstalledService {
public:
    void install(Service& (*source)()) { source_.store(source); }

    // Throws std::logic_error, naming `what`, while nothing is installed.
    Service& get(const char* what) const
    {
        Service& (*source)() = source_.load();
        if (!source)
            throw std::logic_error(std::string("no ") + what + " installed");
        return source();
    }

private:
    std::atomic<Service& (*)()> source_{nullptr};
};

} // namespace tavrel
