// The "theme" and "dpi" maps the pages take their colours and sizes from.

#include "shell/look/qml_palette.h"
#include "shell/objects/global_shunt.h"

#include <QQmlContext>
#include <QQmlPropertyMap>

namespace tavrel {

namespace {

// Lives until exit: QML may read it while the program ends.
QQmlPropertyMap* dpiMapInstance = nullptr;

} // namespace

QColor GlobalShunt::themeColour(const QString& name) const
{
    if (!theme_ || !theme_->contains(name))
        return {};
    const QVariant value = theme_->value(name);
    if (value.userType() == QMetaType::QColor)
        return value.value<QColor>();
    const QColor converted(value.toString());
    return converted.isValid() ? converted : QColor();
}

void GlobalShunt::applyTheme(int theme)
{
    if (!theme_)
        theme_ = std::make_unique<QQmlPropertyMap>();
    fillThemeMap(*theme_, theme);
    if (rootContext)
        rootContext->setContextProperty(QStringLiteral("theme"), theme_.get());
}

QQmlPropertyMap* GlobalShunt::dpiMap()
{
    return dpiMapInstance;
}

void GlobalShunt::applyDpi(int step)
{
    if (!dpiMapInstance)
        dpiMapInstance = new QQmlPropertyMap;
    fillDpiMap(*dpiMapInstance, step);
    if (rootContext)
        rootContext->setContextProperty(QStringLiteral("dpi"), dpiMapInstance);
}

} // namespace tavrel
