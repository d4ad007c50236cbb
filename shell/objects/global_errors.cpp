// The error codes as the pages read them.

#include "shell/objects/global_shunt.h"

#include "remote/error_codes.h"
#include "remote/error_registry.h"

#include <algorithm>

namespace tavrel {

// The next four functions pass the code to the shared error tables and convert the C strings to
// Latin-1 for QML.
int GlobalShunt::errorType(int code)
{
    return tavrel::errorKind(code);
}

int GlobalShunt::errorSeverityCode(int code)
{
    return tavrel::errorSeverity(code);
}

QString GlobalShunt::errorString(int code)
{
    return QString::fromLatin1(tavrel::errorCodeName(code));
}

QString GlobalShunt::errorHeading(int code)
{
    // Any kind other than tile, adapter or screen falls under the "System" heading.
    switch (errorType(code)) {
    case TileError:
        return QStringLiteral("Tile");
    case AdapterError:
        return QStringLiteral("Adapter");
    case ScreenError:
        return QStringLiteral("Screen");
    default:
        return QStringLiteral("System");
    }
}

QString GlobalShunt::errorHeadingParam1(int code)
{
    return QString::fromLatin1(tavrel::errorCodeHeading1(code));
}

QString GlobalShunt::errorHeadingParam2(int code)
{
    return QString::fromLatin1(tavrel::errorCodeHeading2(code));
}

int GlobalShunt::errorTypeCount(int code) const
{
    const ErrorRegistry& registry = errorRegistry();
    // The registry's mutex is held for the lookup and the count, so entries cannot change while
    // they are counted.
    std::lock_guard<std::mutex> guard(registry.mutex);
    const auto it = registry.errors.find(code);
    // A code that was never registered counts as 0, the same as one with no active entries.
    if (it == registry.errors.end())
        return 0;
    // Only entries flagged active are counted. For example, three recorded entries of which two
    // are still active give 2.
    return static_cast<int>(
        std::count_if(it->second.begin(), it->second.end(), [](const ErrorEntry& e) { return e.active; }));
}

} // namespace tavrel
