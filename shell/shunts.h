#pragma once
// The process-wide QML-facing objects the pages reach as context properties, besides "global":
// "global_settings", "inputs", "schedule" and "screenModel". Each is built once, parentless, on
// the GUI thread (the settings and schedule objects before main) and lives until exit.

#include "shell/list_models.h"
#include "shell/schedule_shunt.h"
#include "shell/screen_qml.h"
#include "shell/settings_shunt.h"

#include <QObject>

namespace tavrel {

// "inputs": the input list's settings as properties.
class InputShunt : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static InputShunt& instance();

Q_SIGNALS:
    // The media window's place and size follow the screens' and sections' geometry: QML reads
    // them again.
    void mediaOffsetXChanged();
    void mediaOffsetYChanged();
    void mediaSizeXChanged();
    void mediaSizeYChanged();
};

} // namespace tavrel
