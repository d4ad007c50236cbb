#pragma once
// Qt Quick 5.15 aborts without an OpenGL context ("Failed to create OpenGL context") unless the
// software scene graph is chosen, as on the offscreen platform or a display without OpenGL: every
// program with Qt Quick pages chooses it there, after its application object exists. Header only,
// so that the small programs need not link the shell.

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tavrel {

inline bool headlessPlatform()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

inline void chooseSceneGraphBackend()
{
    bool software = headlessPlatform();
    if (!software) {
        QOpenGLContext probe;
        software = !probe.create();
    }
    if (software)
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
}

} // namespace tavrel
