#include "shell/objects/shunts.h"

#include "shell/objects/model_views.h"

#include <QCoreApplication>
#include <QThread>

namespace tavrel {

// Never destroyed: QML and queued calls may still refer to them while the program ends.

InputShunt& InputShunt::instance()
{
    static InputShunt* shunt = [] {
        auto* object = new InputShunt;
        // A script may be first to ask; the object and its broadcasting slots belong to the GUI thread.
        if (QCoreApplication* app = QCoreApplication::instance(); app && object->thread() != app->thread())
            object->moveToThread(app->thread());
        registerModelViews();
        return object;
    }();
    return *shunt;
}

QStringList InputShunt::formatList()
{
    QStringList names;
    for (const auto& name : formatNames())
        names.append(QString::fromStdString(name));
    return names;
}

QStringList InputShunt::inputList()
{
    QStringList names;
    for (const auto& name : inputNames())
        names.append(QString::fromStdString(name));
    return names;
}

} // namespace tavrel
