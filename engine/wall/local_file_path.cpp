#include "engine/wall/local_file_path.h"

#include <QString>
#include <QUrl>

#include <cctype>

namespace tavrel {

std::string localFilePath(const std::string& path)
{
    static const std::string scheme = "file:///";
    if (path.size() < scheme.size())
        return path;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[i])) != scheme[i])
            return path;
    // The URL's path is absolute and may carry escapes ("%20"), which QUrl decodes.
    return QUrl(QString::fromStdString(path)).toLocalFile().toStdString();
}

} // namespace tavrel
