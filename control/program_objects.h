// The remote-control program's objects as its pages see them: the connection front, the mirrors,
// the look's maps and the lists, made once and published in the engine's root context. The
// program and the probe that checks its pages build the window the same way.
#pragma once

class QQmlApplicationEngine;

namespace tavrel::control {

// Creates the process objects (processObjects()), which live until the process ends, and
// publishes them with the console and server lists to the engine's pages.
void publishProgramObjects(QQmlApplicationEngine& engine);

} // namespace tavrel::control
