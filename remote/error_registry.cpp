#include "remote/error_registry.h"

namespace tavrel {

bool errorPassesFilter(const ErrorEntry& entry, int filter)
{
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

ErrorRegistry& errorRegistry()
{
    static ErrorRegistry registry;
    return registry;
}

} // namespace tavrel
