#include "shell/list_models.h"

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

ConsoleListModel& ConsoleListModel::instance()
{
    // Never destroyed: items are QObjects that must not outlive the application's objects in an
    // unknown order at exit.
    static ConsoleListModel* model = new ConsoleListModel;
    return *model;
}

} // namespace tavrel
