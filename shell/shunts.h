#pragma once
// The process-wide QML-facing objects the pages reach as context properties, besides "global":
// "global_settings", "inputs", "schedule" and "screenModel". Each is built once, parentless, on
// the GUI thread (the settings and schedule objects before main) and lives until exit.

#include "shell/list_models.h"
#include "shell/schedule_shunt.h"
#include "shell/settings_shunt.h"

#include <QObject>

#include <memory>

namespace tavrel {

class Screen;

// "inputs": the input list's settings as properties.
class InputShunt : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static InputShunt& instance();
};

// The QML facade of one screen (QML type "ScreenModel"); it follows its screen while that lives.
class ScreenQml : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::weak_ptr<Screen> screen;
};

// "screenModel": one ScreenQml per screen.
class ScreenListModel : public AbstractListModel<ScreenQml> {
    Q_OBJECT
public:
    using AbstractListModel::AbstractListModel;
    static ScreenListModel& instance();
};

} // namespace tavrel
