// The pages' look: the metrics map "dpi" and the colour map "theme", rebuilt whenever the
// window's size step or theme changes.
#pragma once

class QQmlEngine;
class QQmlPropertyMap;

namespace tavrel::control {

class GlobalShunt;

// The engine whose context the maps are published in; may stay null (tests).
void rememberEngine(QQmlEngine* engine);

// Recomputes every metric from the global mirror's dpi and publishes the map as "dpi".
QQmlPropertyMap& makeMetrics(const GlobalShunt& global);
// Refills the global mirror's theme map (theme 1 light, any other dark) and publishes it as "theme".
void makeTheme(GlobalShunt& global);

} // namespace tavrel::control
