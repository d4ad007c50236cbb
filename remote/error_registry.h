#pragma once
// The health monitor's error registry: for each error type number, one entry per object that
// has or had the error, with what was measured when it was raised.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace tavrel {

class Adapter;
class Screen;
class Tile;

// A statistic or parameter value of an error.
using ErrorValue =
    std::variant<std::monostate, std::int32_t, double, std::string, std::vector<std::string>, std::vector<std::int32_t>>;

// The object an error concerns; std::monostate is the controller itself.
using ErrorObject = std::variant<std::monostate, std::shared_ptr<Tile>, std::shared_ptr<Adapter>, std::shared_ptr<Screen>>;

struct ErrorEntry {
    ErrorObject object;
    std::chrono::system_clock::time_point raisedAt;
    ErrorValue stat;
    ErrorValue param;
    bool changed = true; // raised or cleared since the last report
    bool active = true;  // the error holds now
};

// Filter words of an error report.
enum ErrorFilter : int {
    ErrorFilterResolved = 0x10000, // changed and no longer active
    ErrorFilterNew = 0x20000,      // changed and active
    ErrorFilterActive = 0x40000,   // active
};

// True when the entry belongs in a report with this filter word.
bool errorPassesFilter(const ErrorEntry& entry, int filter);

struct ErrorRegistry {
    // A leaf: held only to read or change `errors`.
    mutable std::mutex mutex;
    // Error type number (visited in ascending order) -> its entries, in the registry's order of objects.
    std::map<std::int32_t, std::vector<ErrorEntry>> errors;
};

// The health monitor's registry of the running program, built on first use.
ErrorRegistry& errorRegistry();

} // namespace tavrel
