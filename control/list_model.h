// The list models of the pages: each owns its items and hands them to QML as "modelData".
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QMetaType>

namespace tavrel::control {

// The part moc can see: a template cannot carry signals or slots.
class ListModelBase : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

public Q_SLOTS:
    // An empty role list in dataChanged means all roles, so delegates re-read modelData.
    void changed(int index) { Q_EMIT dataChanged(this->index(index), this->index(index), {}); }
    void changed()
    {
        // Guarded because index(-1) is invalid when the list is empty.
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1), {});
    }
};

template <class T>
class AbstractListModel : public ListModelBase {
public:
    // Registering T* lets data wrap an item in a QVariant for QML.
    explicit AbstractListModel(QObject* parent = nullptr) : ListModelBase(parent) { qRegisterMetaType<T*>(); }
    // The model owns its items, so clearing on destruction deletes each one.
    ~AbstractListModel() override { clear(); }

    int rowCount(const QModelIndex& = QModelIndex()) const override { return items.size(); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only Qt::UserRole, named modelData, yields a value; any other role gives an empty
        // QVariant.
        if (!index.isValid() || index.row() >= items.size() || role != Qt::UserRole)
            return {};
        return QVariant::fromValue(items[index.row()]);
    }
    QHash<int, QByteArray> roleNames() const override { return {{Qt::UserRole, "modelData"}}; }

    void clear()
    {
        if (items.isEmpty())
            return;
        beginRemoveRows(QModelIndex(), 0, items.size() - 1);
        while (!items.isEmpty())
            delete items.takeFirst();
        endRemoveRows();
    }
    void append(T* item)
    {
        beginInsertRows(QModelIndex(), items.size(), items.size());
        items.append(item);
        endInsertRows();
    }
    // Removes and deletes rows first .. first + count - 1.
    void removeFront(int count)
    {
        if (count <= 0)
            return;
        // count must not exceed items.size(), and the rows come off the front.
        beginRemoveRows(QModelIndex(), 0, count - 1);
        for (int i = 0; i < count; ++i)
            delete items.takeFirst();
        endRemoveRows();
    }
    void removeAt(int row)
    {
        // row must be a valid index; it is not checked.
        beginRemoveRows(QModelIndex(), row, row);
        delete items.takeAt(row);
        endRemoveRows();
    }

    // Public, but edits made directly skip the row signals that views rely on.
    QList<T*> items;
};

} // namespace tavrel::control
