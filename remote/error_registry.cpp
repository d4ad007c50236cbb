/*
 * Keeps the health monitor's error entries and their transitions. A check calls setCondition,
 * setConditions or setPredicates, which look the entry up with find and then create, raise or
 * resolve it. Each step takes mutex on its own, and create releases it before calling raise. raise
 * and resolve set changed only on a real transition, recount turns the entries into totals, and
 * clearChanged starts the next round.
 */
#include "remote/error_registry.h"

#include "remote/error_codes.h"

#include <algorithm>

namespace tavrel {

bool errorPassesFilter(const ErrorEntry& entry, int filter)
{
    // Exactly one filter word matches; a combination such as ErrorFilterActive | ErrorFilterNew
    // reaches default and passes nothing.
    switch (filter) {
    case ErrorFilterActive:
        return entry.active;
    case ErrorFilterNew:
        return entry.changed && entry.active;
    case ErrorFilterResolved:
        return entry.changed && !entry.active;
    default:
        return false;
    }
}

const void* errorObjectAddress(const ErrorObject& object)
{
    // The controller yields null; other objects are compared by the address they hold, not by
    // their variant type.
    return std::visit(
        [](const auto& held) -> const void* {
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>)
                return nullptr;
            else
                return held.get();
        },
        object);
}

ErrorEntry* ErrorRegistry::find(std::int32_t code, const ErrorObject& object)
{
    std::lock_guard<std::mutex> guard(mutex);
    const auto it = errors.find(code);
    if (it == errors.end())
        return nullptr;
    const void* address = errorObjectAddress(object);
    // Linear scan of one code's entries; list nodes do not move, so the returned pointer stays
    // usable after later inserts.
    for (ErrorEntry& entry : it->second)
        if (errorObjectAddress(entry.object) == address)
            return &entry;
    return nullptr;
}

ErrorEntry* ErrorRegistry::create(std::int32_t code, const ErrorObject& object)
{
    ErrorEntry* made = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::list<ErrorEntry>& entries = errors[code];
        const void* address = errorObjectAddress(object);
        // Inserts before the first entry with a greater address, keeping the list sorted under
        // std::less, which orders even unrelated pointers.
        const auto at = std::find_if(entries.begin(), entries.end(), [address](const ErrorEntry& e) {
            return std::less<const void*>()(address, errorObjectAddress(e.object));
        });
        ErrorEntry entry;
        entry.object = object;
        // Starts inactive and unchanged so that raise below performs the transition and stamps
        // raisedAt.
        entry.changed = false;
        entry.active = false;
        made = &*entries.insert(at, std::move(entry));
    }
    // Called after the guard's scope ends because raise locks the same non-recursive mutex.
    raise(*made);
    return made;
}

void ErrorRegistry::raise(ErrorEntry& entry)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (entry.active)
        return; // keeps the time of the first raise
    entry.active = true;
    entry.changed = true;
    entry.raisedAt = tickTime;
}

void ErrorRegistry::resolve(ErrorEntry& entry)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!entry.active)
        return;
    entry.active = false;
    entry.changed = true;
}

ErrorEntry* ErrorRegistry::setCondition(std::int32_t code, const ErrorObject& object, bool condition)
{
    // With forceAllErrors every condition holds; a missing entry whose condition is false stays
    // missing, and nullptr is returned.
    const bool holds = condition || forceAllErrors.load();
    ErrorEntry* entry = find(code, object);
    if (!entry)
        return holds ? create(code, object) : nullptr;
    holds ? raise(*entry) : resolve(*entry);
    return entry;
}

ErrorEntry* ErrorRegistry::setConditions(std::int32_t code, const ErrorObject& object, bool raiseIt, bool clearIt)
{
    return setPredicates(code, object, [raiseIt] { return raiseIt; }, [clearIt] { return clearIt; });
}

ErrorEntry* ErrorRegistry::setPredicates(std::int32_t code, const ErrorObject& object,
                                         const std::function<bool()>& raiseIt, const std::function<bool()>& clearIt)
{
    const bool force = forceAllErrors.load();
    ErrorEntry* entry = find(code, object);
    if (!entry)
        return force || raiseIt() ? create(code, object) : nullptr;
    // Only the predicate for the current state runs: an inactive entry asks raiseIt, an active one
    // clearIt; force raises and never clears.
    if (!entry->active) {
        if (force || raiseIt())
            raise(*entry);
    } else if (!force && clearIt()) {
        resolve(*entry);
    }
    return entry;
}

void ErrorRegistry::recount()
{
    std::lock_guard<std::mutex> guard(mutex);
    warningCount = errorCount = newCount = resolvedCount = 0;
    changed = false;
    for (const auto& [code, entries] : errors) {
        std::int32_t active = 0;
        for (const ErrorEntry& entry : entries) {
            changed = changed || entry.changed;
            // A changed entry counts as new if active and resolved if not; e.g. two active 0x2006
            // entries, one just raised, give warningCount 2 and newCount 1.
            if (entry.changed)
                ++(entry.active ? newCount : resolvedCount);
            active += entry.active;
        }
        // Active entries of a severity-0 code count in neither total, so they leave anyActive
        // false.
        const int severity = errorSeverity(code);
        if (severity == 1)
            warningCount += active;
        else if (severity == 2)
            errorCount += active;
    }
    anyActive = warningCount != 0 || errorCount != 0;
}

ErrorRegistry::CodeCounts ErrorRegistry::codeCounts(std::int32_t code) const
{
    std::lock_guard<std::mutex> guard(mutex);
    CodeCounts counts;
    const auto it = errors.find(code);
    if (it == errors.end())
        return counts;
    for (const ErrorEntry& entry : it->second) {
        if (entry.changed)
            ++(entry.active ? counts.fresh : counts.resolved);
        counts.active += entry.active;
    }
    return counts;
}

void ErrorRegistry::clearChanged()
{
    std::lock_guard<std::mutex> guard(mutex);
    // Entries are kept, resolved ones too; only their changed mark is cleared.
    for (auto& [code, entries] : errors)
        for (ErrorEntry& entry : entries)
            entry.changed = false;
}

void ErrorRegistry::reset()
{
    std::lock_guard<std::mutex> guard(mutex);
    errors.clear();
    warningCount = errorCount = newCount = resolvedCount = 0;
    // forceAllErrors and tickTime keep their values.
    changed = anyActive = false;
}

ErrorRegistry& errorRegistry()
{
    // A function-local static is built once, thread-safely, on the first call.
    static ErrorRegistry registry;
    return registry;
}

} // namespace tavrel
