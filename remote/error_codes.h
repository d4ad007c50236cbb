#pragma once
// The health monitor's error codes: their names, the kind of object each concerns, their
// severities and the headings of their figures. An unknown code is "Uknown Error", a warning
// about the controller.

namespace tavrel {

// The kind of object an error code concerns.
enum ErrorKind : int {
    ControllerErrorKind = 0,
    TileErrorKind = 1,
    AdapterErrorKind = 2,
    ScreenErrorKind = 3,
};

int errorKind(int code);
// 0 none, 1 warning, 2 error.
int errorSeverity(int code);
const char* errorCodeName(int code);
// The headings of the error's two figures; empty when it has none.
const char* errorCodeHeading1(int code);
const char* errorCodeHeading2(int code);

} // namespace tavrel
