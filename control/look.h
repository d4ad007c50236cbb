// The pages' look: the metrics map "dpi" and the colour map "theme", rebuilt whenever the
// window's size step or theme changes.
#pragma once

class QQmlEngine;
class QQmlPropertyMap;

namespace tavrel::control {

// The engine whose context the maps are published in; may stay null (tests).
void rememberEngine(QQmlEngine* engine);

// Recomputes every metric for the size step `dpi` and publishes the map as "dpi".
QQmlPropertyMap& makeMetrics(int dpi);
// Refills `map` with the colours of `theme` (1 light, any other dark) and publishes it as "theme".
void makeTheme(QQmlPropertyMap& map, int theme);

} // namespace tavrel::control
