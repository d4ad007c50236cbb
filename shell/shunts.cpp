#include "shell/shunts.h"

namespace tavrel {

// Never destroyed: QML and queued calls may still refer to them while the program ends.

InputShunt& InputShunt::instance()
{
    static InputShunt* shunt = new InputShunt;
    return *shunt;
}

ScreenListModel& ScreenListModel::instance()
{
    static ScreenListModel* model = new ScreenListModel;
    return *model;
}

} // namespace tavrel
