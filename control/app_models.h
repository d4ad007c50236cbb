// The renderer and window lists of the controller's input settings. This program creates none;
// pages written for the controller bind to their types.
#pragma once

#include "control/list_model.h"
#include "control/mirror.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace tavrel::control {

// A renderer entry exposed to pages: its name, file URL and description are notifying properties.
// Each setter hands the field, the new value and that field's change signal to storeAndSignal.
class AppItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QUrl filename READ filename WRITE setFilename NOTIFY filenameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
public:
    using QObject::QObject;
    QString name() const { return name_; }
    QUrl filename() const { return filename_; }
    QString description() const { return description_; }
    void setName(const QString& value) { storeAndSignal(this, name_, value, &AppItem::nameChanged); }
    void setFilename(const QUrl& value) { storeAndSignal(this, filename_, value, &AppItem::filenameChanged); }
    void setDescription(const QString& value)
    {
        storeAndSignal(this, description_, value, &AppItem::descriptionChanged);
    }

Q_SIGNALS:
    void nameChanged(QString name);
    void filenameChanged(QUrl filename);
    void descriptionChanged(QString description);

private:
    QString name_;
    QUrl filename_;
    QString description_;
};

// Rows of AppItem. find compares each row's name with a path's base name, so a row named "foo" is
// found from "dir/foo.lua".
class AppListModel : public AbstractListModel<AppItem> {
    Q_OBJECT
public:
    using AbstractListModel::AbstractListModel;
    // Returns the row's filename as a QVariant holding a QUrl, for a page to read by row index.
    Q_INVOKABLE QVariant getFilename(int index) const;
    // The row whose name is the given file's base name (no folders, nothing from its first dot).
    Q_INVOKABLE int find(const QString& name) const;
};

// A window entry exposed to pages: its title, windowClass and exe are notifying properties,
// written through storeAndSignal like AppItem's.
class WindowItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString windowClass READ windowClass WRITE setWindowClass NOTIFY windowClassChanged)
    Q_PROPERTY(QString exe READ exe WRITE setExe NOTIFY exeChanged)
public:
    using QObject::QObject;
    QString title() const { return title_; }
    QString windowClass() const { return windowClass_; }
    QString exe() const { return exe_; }
    void setTitle(const QString& value) { storeAndSignal(this, title_, value, &WindowItem::titleChanged); }
    void setWindowClass(const QString& value)
    {
        storeAndSignal(this, windowClass_, value, &WindowItem::windowClassChanged);
    }
    void setExe(const QString& value) { storeAndSignal(this, exe_, value, &WindowItem::exeChanged); }

Q_SIGNALS:
    void titleChanged(QString title);
    void windowClassChanged(QString windowClass);
    void exeChanged(QString exe);

private:
    QString title_;
    QString windowClass_;
    QString exe_;
};

// Adds nothing to AbstractListModel; it gives WindowItem rows their own model type.
class WindowListModel : public AbstractListModel<WindowItem> {
    Q_OBJECT
public:
    using AbstractListModel::AbstractListModel;
};

} // namespace tavrel::control
