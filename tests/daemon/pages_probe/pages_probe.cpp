// Builds the daemon's About and Overview pages as the daemon program does (its resources, its
// backend, its colour and size maps) and prints what a test checks of them, one "name: value" a
// line: the logo picture's load status and size, the state line's point size, and the fonts the
// main page loads from the resources with the glyph of its state mark.
#include "daemon/daemon_shunt.h"
#include "shell/look/qml_palette.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>

#include <cstdio>
#include <memory>

using namespace tavrel;

namespace {

std::unique_ptr<QObject> create(QQmlEngine& engine, const char* url)
{
    QQmlComponent component(&engine, QUrl(QString::fromLatin1(url)));
    std::unique_ptr<QObject> page(component.create());
    if (!page)
        std::printf("error: %s\n", component.errorString().toLocal8Bit().constData());
    return page;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarn64"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrel Daemon"));
    QApplication app(argc, argv);
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QQmlPropertyMap theme;
    QQmlPropertyMap dpi;
    fillThemeMap(theme, 0);
    fillDpiMap(dpi, 0);
    daemon::DaemonShunt shunt;
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("shunt"), &shunt);
    engine.rootContext()->setContextProperty(QStringLiteral("theme"), &theme);
    engine.rootContext()->setContextProperty(QStringLiteral("dpi"), &dpi);

    if (auto about = create(engine, "qrc:/Resources/about.qml")) {
        if (auto* version = about->findChild<QObject*>(QStringLiteral("versionText")))
            std::printf("version text points: %g of %g\n", version->property("font").value<QFont>().pointSizeF(),
                        QGuiApplication::font().pointSizeF());
        if (auto* logo = about->findChild<QObject*>(QStringLiteral("logo"))) {
            const QSize size = logo->property("sourceSize").toSize();
            std::printf("logo status: %d\nlogo size: %dx%d\n", logo->property("status").toInt(), size.width(),
                        size.height());
        }
    }
    if (auto overview = create(engine, "qrc:/resources/overview.ui.qml")) {
        if (auto* line = overview->findChild<QObject*>(QStringLiteral("stateLine")))
            std::printf("state line points: %g\n", line->property("font").value<QFont>().pointSizeF());
    }
    if (auto main = create(engine, "qrc:/resources/main.qml")) {
        for (const char* name : {"iconFont", "latoFont"})
            if (auto* loader = main->findChild<QObject*>(QString::fromLatin1(name)))
                std::printf("%s: %d %s\n", name, loader->property("status").toInt(),
                            loader->property("name").toString().toLocal8Bit().constData());
        if (auto* mark = main->findChild<QObject*>(QStringLiteral("stateMark"))) {
            const QFont font = mark->property("font").value<QFont>();
            const QString text = mark->property("text").toString();
            std::printf("state mark: %s, glyph %s\n", font.family().toLocal8Bit().constData(),
                        !text.isEmpty() && QFontMetrics(font).inFont(text.at(0)) ? "present" : "missing");
        }
    }
    std::fflush(stdout);
    return 0;
}
