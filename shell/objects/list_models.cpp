#include "shell/objects/list_models.h"

#include <QFileInfo>

namespace tavrel {

QHash<int, QByteArray> ObjectListModelBase::roleNames() const
{
    return {{ModelDataRole, "modelData"}};
}

void ObjectListModelBase::changed()
{
    const int rows = rowCount();
    if (rows > 0)
        Q_EMIT dataChanged(index(0), index(rows - 1));
}

void ObjectListModelBase::changed(int row)
{
    if (row >= 0 && row < rowCount())
        Q_EMIT dataChanged(index(row), index(row));
}

QVariant AppListModel::getFilename(int index) const
{
    if (index < 0 || index >= items().size())
        return {};
    return items().at(index)->filename;
}

int AppListModel::find(const QString& name) const
{
    // A URL names its file by its path.
    const QUrl url(name);
    const QString path = url.isLocalFile() ? url.toLocalFile() : name;
    const QString base = QFileInfo(path).baseName();
    for (int row = 0; row < items().size(); ++row) {
        if (items().at(row)->name == base)
            return row;
    }
    return -1;
}

ConsoleListModel& ConsoleListModel::instance()
{
    // Never destroyed: items are QObjects that must not outlive the application's objects in an
    // unknown order at exit.
    static ConsoleListModel* model = new ConsoleListModel;
    return *model;
}

} // namespace tavrel
