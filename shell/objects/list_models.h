#pragma once
// List models for QML: each owns a list of QObject items and hands the item itself to the
// delegate through the single role "modelData"; the delegate binds to the item's properties.
// Models and items belong to the GUI thread; other threads read them only while nothing
// changes them.

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QtAlgorithms>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <algorithm>

namespace tavrel {

// The QObject part of every list model (a class template cannot declare signals or slots).
class ObjectListModelBase : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int ModelDataRole = Qt::UserRole; // 256

    using QAbstractListModel::QAbstractListModel;
    QHash<int, QByteArray> roleNames() const override;

public Q_SLOTS:
    // Every row changed / one row changed.
    void changed();
    void changed(int index);
};

template <class T>
class AbstractListModel : public ObjectListModelBase {
public:
    using ObjectListModelBase::ObjectListModelBase;
    // No removal signals from a model that is going: a derived model's slots on them would run
    // on an object already half destroyed.
    ~AbstractListModel() override { qDeleteAll(items_); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : items_.size();
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() < 0 || index.row() >= items_.size() || role != ModelDataRole)
            return {};
        return QVariant::fromValue(items_.at(index.row()));
    }

    // The model takes ownership of the item.
    void append(T* item)
    {
        keep(item);
        beginInsertRows(QModelIndex(), items_.size(), items_.size());
        items_.append(item);
        endInsertRows();
    }

    // The model takes ownership of every item; one insertion for the block.
    void appendAll(const QList<T*>& items)
    {
        if (items.isEmpty())
            return;
        for (T* item : items)
            keep(item);
        beginInsertRows(QModelIndex(), items_.size(), items_.size() + items.size() - 1);
        items_.append(items);
        endInsertRows();
    }

    // The model takes ownership; a row past the end appends.
    void insert(T* item, int row)
    {
        row = std::clamp(row, 0, static_cast<int>(items_.size()));
        keep(item);
        beginInsertRows(QModelIndex(), row, row);
        items_.insert(row, item);
        endInsertRows();
    }

    // Removes and deletes the first count items in one removal.
    void removeFront(int count)
    {
        count = std::min(count, static_cast<int>(items_.size()));
        if (count <= 0)
            return;
        beginRemoveRows(QModelIndex(), 0, count - 1);
        for (int i = 0; i < count; ++i)
            delete items_.takeFirst();
        endRemoveRows();
    }

    // Removes and deletes every item.
    void clear()
    {
        if (items_.isEmpty())
            return;
        beginRemoveRows(QModelIndex(), 0, items_.size() - 1);
        while (!items_.isEmpty())
            delete items_.takeLast();
        endRemoveRows();
    }

    // Removes and deletes the item at row; a row outside the list changes nothing.
    void removeAt(int row)
    {
        if (row < 0 || row >= items_.size())
            return;
        beginRemoveRows(QModelIndex(), row, row);
        delete items_.takeAt(row);
        endRemoveRows();
    }

    // In display order.
    const QList<T*>& items() const { return items_; }

private:
    // An item a page takes through the invokable data() would otherwise pass to the QML engine,
    // which collects a parentless object it was handed: then the model deletes it a second time.
    static void keep(T* item) { QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership); }

    QList<T*> items_;
};

// One row of the diagnostics page's error list.
class ErrorItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(int category MEMBER category NOTIFY categoryChanged)
    Q_PROPERTY(QString object MEMBER object NOTIFY objectChanged)
    Q_PROPERTY(QString time MEMBER time NOTIFY timeChanged)
    Q_PROPERTY(QString arg1 MEMBER arg1 NOTIFY arg1Changed)
    Q_PROPERTY(QString arg2 MEMBER arg2 NOTIFY arg2Changed)
public:
    using QObject::QObject;

    int category = 0; // the error code
    QString object;   // the display name of the object concerned
    QString time;
    QString arg1;
    QString arg2;

Q_SIGNALS:
    void categoryChanged(int);
    void objectChanged(const QString&);
    void timeChanged(const QString&);
    void arg1Changed(const QString&);
    void arg2Changed(const QString&);
};

// One renderer applet.
class AppItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name MEMBER name NOTIFY nameChanged)
    Q_PROPERTY(QUrl filename MEMBER filename NOTIFY filenameChanged)
    Q_PROPERTY(QString description MEMBER description NOTIFY descriptionChanged)
public:
    using QObject::QObject;

    QString name;
    QUrl filename;
    QString description;
    bool builtIn = false; // the program's own media player

Q_SIGNALS:
    void nameChanged(const QString&);
    void filenameChanged(const QUrl&);
    void descriptionChanged(const QString&);
};

// One capturable window.
class WindowItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title MEMBER title NOTIFY titleChanged)
    Q_PROPERTY(QString windowClass MEMBER windowClass NOTIFY windowClassChanged)
    Q_PROPERTY(QString exe MEMBER exe NOTIFY exeChanged)
public:
    using QObject::QObject;

    QString title;
    QString windowClass;
    QString exe;

Q_SIGNALS:
    void titleChanged(const QString&);
    void windowClassChanged(const QString&);
    void exeChanged(const QString&);
};

// One console line.
class ConsoleItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString line MEMBER line NOTIFY lineChanged)
    Q_PROPERTY(QColor color MEMBER color NOTIFY colorChanged)
    Q_PROPERTY(QColor background MEMBER background NOTIFY backgroundChanged)
    Q_PROPERTY(bool bold MEMBER bold NOTIFY boldChanged)
    Q_PROPERTY(bool italic MEMBER italic NOTIFY italicChanged)
public:
    using QObject::QObject;

    QString line;
    QColor color;
    QColor background;
    bool bold = false;
    bool italic = false;

Q_SIGNALS:
    void lineChanged(const QString&);
    void colorChanged(const QColor&);
    void backgroundChanged(const QColor&);
    void boldChanged(bool);
    void italicChanged(bool);
};

// The console's lines ("consoleModel").
class ConsoleListModel : public AbstractListModel<ConsoleItem> {
public:
    using AbstractListModel::AbstractListModel;

    // The one console model, built on first use; lives until the process ends.
    static ConsoleListModel& instance();
};

class ErrorListModel : public AbstractListModel<ErrorItem> {
public:
    using AbstractListModel::AbstractListModel;
};

// The renderer applets; a delegate reads an applet's name as modelData.name.
class AppListModel : public AbstractListModel<AppItem> {
    Q_OBJECT
public:
    using AbstractListModel::AbstractListModel;

    // The row's file URL; an invalid value for a row outside the model (remote callers pass any
    // number).
    Q_INVOKABLE QVariant getFilename(int index) const;
    // The first row named like the text's base name (no folder, nothing from the first dot), or -1.
    Q_INVOKABLE int find(const QString& name) const;
};

class WindowListModel : public AbstractListModel<WindowItem> {
    Q_OBJECT
public:
    using AbstractListModel::AbstractListModel;
};

} // namespace tavrel
