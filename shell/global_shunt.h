#pragma once
// The QML global object.

#include <QObject>

namespace tavrel {

class GlobalShunt : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    enum ErrorCategory : int {
        ControllerError = 0,
        TileError = 1,
        AdapterError = 2,
        ScreenError = 3,
    };

    // The kind of object an error type number concerns (an ErrorCategory).
    static int errorType(int type);
};

} // namespace tavrel
