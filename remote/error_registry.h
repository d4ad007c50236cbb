#pragma once
// The health monitor's error registry: for each error type number, one entry per object that
// has or had the error, with what was measured when it was raised.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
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

// The raise and resolve operations run with the health monitor's registryMutex held (one check
// pass at a time); they return the entry when it exists after the call, also when the call
// resolved it, valid until the next call, so that the check can fill in its values.
struct ErrorRegistry {
    // A leaf: held to read `errors` without registryMutex, and while entries are added or flipped.
    mutable std::mutex mutex;
    // Error type number (visited in ascending order) -> its entries, ordered by the address of
    // their object, the controller first. A list: an entry handed out keeps its address while
    // others are added.
    std::map<std::int32_t, std::list<ErrorEntry>> errors;

    // The raise time of everything raised in the current pass.
    std::chrono::system_clock::time_point tickTime;
    // After recount.
    std::int32_t warningCount = 0;
    std::int32_t errorCount = 0;
    std::int32_t newCount = 0;
    std::int32_t resolvedCount = 0;
    bool changed = false;
    bool anyActive = false;
    // Developer aid: every checked condition counts as holding.
    std::atomic<bool> forceAllErrors{false};

    ErrorEntry* setCondition(std::int32_t code, const ErrorObject& object, bool condition);
    // Hysteresis: an inactive entry is raised by `raise`, an active one resolved by `clear`.
    ErrorEntry* setConditions(std::int32_t code, const ErrorObject& object, bool raise, bool clear);
    // As setConditions, calling only the predicate that matters (raise for an inactive or missing
    // entry, clear for an active one); an empty one that is needed throws std::bad_function_call.
    ErrorEntry* setPredicates(std::int32_t code, const ErrorObject& object, const std::function<bool()>& raise,
                              const std::function<bool()>& clear);
    ErrorEntry* find(std::int32_t code, const ErrorObject& object);

    // Recomputes the counts and marks from the entries.
    void recount();
    struct CodeCounts {
        std::int32_t resolved = 0; // changed, not active
        std::int32_t fresh = 0;    // changed and active
        std::int32_t active = 0;
    };
    CodeCounts codeCounts(std::int32_t code) const;
    // After a report: nothing has changed any more.
    void clearChanged();
    // Empties the registry and its counts (forceAllErrors stays).
    void reset();

private:
    ErrorEntry* create(std::int32_t code, const ErrorObject& object);
    void raise(ErrorEntry& entry);
    void resolve(ErrorEntry& entry);
};

// The display name of an error code ("Uknown Error" for one that does not exist).
std::string errorName(std::int32_t code);
// The value as the diagnostics list and the text report show it: lists show nothing.
std::string errorValueText(const ErrorValue& value);

// The address that orders an error's object; null for the controller.
const void* errorObjectAddress(const ErrorObject& object);

// The health monitor's registry of the running program, built on first use.
ErrorRegistry& errorRegistry();

} // namespace tavrel
