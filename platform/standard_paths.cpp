/*
 * Returns Qt's writable application-local data location as a standard string.
 */
#include "platform/standard_paths.h"

#include <QStandardPaths>

namespace tavrel::platform {

std::string localAppDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString();
}

} // namespace tavrel::platform
