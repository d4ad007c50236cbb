// The remote console: the coloured lines the controller prints and the typed lines' history.
#pragma once

#include "control/list_model.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tavrel::control {

class ConsoleItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString line READ line WRITE setLine NOTIFY lineChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY backgroundChanged)
    Q_PROPERTY(bool bold READ bold WRITE setBold NOTIFY boldChanged)
    Q_PROPERTY(bool italic READ italic WRITE setItalic NOTIFY italicChanged)
public:
    using QObject::QObject;
    QString line() const { return line_; }
    QColor color() const { return color_; }
    QColor background() const { return background_; }
    bool bold() const { return bold_; }
    bool italic() const { return italic_; }
    void setLine(const QString& value);
    void setColor(const QColor& value);
    void setBackground(const QColor& value);
    void setBold(bool value);
    void setItalic(bool value);

Q_SIGNALS:
    void lineChanged(QString line);
    void colorChanged(QColor color);
    void backgroundChanged(QColor background);
    void boldChanged(bool bold);
    void italicChanged(bool italic);

private:
    QString line_;
    QColor color_;
    QColor background_;
    bool bold_ = false;
    bool italic_ = false;
};

class ConsoleListModel : public AbstractListModel<ConsoleItem> {
public:
    using AbstractListModel::AbstractListModel;
    static constexpr int keptLines = 1001;
};

// The one console model of the process ("consoleModel" in the pages).
ConsoleListModel& consoleModel();

// Appends one line coloured by its level (0..11); flags 16 or 32 mark an echoed command.
void appendConsoleLine(const QString& message, int level, int flags);

class CommandHistory {
public:
    static constexpr int maxEntries = 20;
    void add(const QString& line);
    QString complete(const QString& text);
    QString up();
    QString down();
    void escape();

    const QStringList& entries() const { return entries_; }

private:
    QStringList entries_; // newest first
    QString completionPrefix_;
    int position_ = 0;
};

} // namespace tavrel::control
