#pragma once
// The daemon's data folder of a test run ($XDG_DATA_HOME of the run's own), where the
// process-wide daemon log writes, and reading that log.

#include "platform/standard_paths.h"

#include <QDir>
#include <QFile>

#include <string>

namespace tavrel::test {

inline std::string readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Every file of a log folder, oldest first.
inline std::string daemonLogText(const std::string& folder = platform::localAppDataFolder() + "/logs")
{
    QDir logs(QString::fromStdString(folder));
    std::string text;
    for (const QString& name : logs.entryList({QStringLiteral("daemon64_*.log")}, QDir::Files, QDir::Name))
        text += readText(logs.filePath(name));
    return text;
}

} // namespace tavrel::test
