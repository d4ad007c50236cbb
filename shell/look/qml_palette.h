#pragma once
// The colours ("theme") and sizes ("dpi") the shared QML controls read, as context objects:
// the controller and the daemon publish the same maps.

class QQmlPropertyMap;

namespace tavrel {

// theme 1: the light palette; any other value: the dark one.
void fillThemeMap(QQmlPropertyMap& map, int theme);
// step: the user's scale step (0 is 100 %, each step 25 % more).
void fillDpiMap(QQmlPropertyMap& map, int step);

} // namespace tavrel
