/*
 * Looks up renderer rows by index for a file URL, or by a file path's base name.
 */
#include "control/app_models.h"

#include <QFileInfo>

namespace tavrel::control {

QVariant AppListModel::getFilename(int index) const
{
    // Out of range, the result is an invalid QVariant, not an empty URL.
    if (index < 0 || index >= items.size())
        return {};
    return items[index]->filename();
}

int AppListModel::find(const QString& name) const
{
    // For "/a/b/foo.bar.lua" this gives "foo"; a name that starts with a dot gives an empty
    // string.
    const QString wanted = QFileInfo(name).fileName().section(QLatin1Char('.'), 0, 0);
    for (int row = 0; row < items.size(); ++row)
        if (items[row]->name() == wanted)
            return row;
    return -1;
}

} // namespace tavrel::control
