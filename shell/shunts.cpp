#include "shell/shunts.h"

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
        return object;
    }();
    return *shunt;
}

} // namespace tavrel
