// The "theme" and "dpi" maps the pages take their colours and sizes from.

#include "shell/global_shunt.h"
#include "shell/page_palette.h"

#include <QQmlContext>
#include <QQmlPropertyMap>

namespace tavrel {

namespace {

// Lives until exit: QML may read it while the program ends.
QQmlPropertyMap* dpiMapInstance = nullptr;

} // namespace

// Reads a named entry of the last applied theme: before any applyTheme, or for an unknown key, it
// returns an invalid colour. A stored QColor comes back as is; any other value is parsed as colour
// text, and text that is no colour, such as the two image URLs, gives an invalid colour.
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
    // Created on the first call and reused after that, so the published context property keeps
    // pointing at the same map and a later theme only replaces its values.
    if (!theme_)
        theme_ = std::make_unique<QQmlPropertyMap>();
    for (const PaletteEntry& entry : kPalette) {
        const QString text = QString::fromLatin1(theme == 1 ? entry.light : entry.dark);
        // The two images stay resource URLs; everything else is a colour.
        const bool image = text.startsWith(QLatin1String("qrc:"));
        theme_->insert(QString::fromLatin1(entry.key), image ? QVariant(text) : QVariant(QColor(text)));
    }
    // Without a root context the map is filled but not published; a later call, made once the
    // context is set, publishes it.
    if (rootContext)
        rootContext->setContextProperty(QStringLiteral("theme"), theme_.get());
}

QQmlPropertyMap* GlobalShunt::dpiMap()
{
    return dpiMapInstance;
}

void GlobalShunt::applyDpi(int step)
{
    // Refilled in place on each call, so bindings to the map see the new sizes.
    if (!dpiMapInstance)
        dpiMapInstance = new QQmlPropertyMap;
    // Step 0 gives s 1 and h 0.5, so padding is 20; step 2 gives s 1.5 and h 0.75, so padding is
    // 25 and fontSizeTitle is 27.
    const float s = static_cast<float>(step) * 0.25f + 1.0f;
    const float h = s * 0.5f;
    const std::pair<const char*, float> metrics[] = {
        {"paletteSize", h * 40.0f + 20.0f},
        {"padding", h * 20.0f + 10.0f},
        {"spacing", h * 10.0f + 5.0f},
        {"ratio", s},
        {"ratioHalf", h + 0.5f},
        {"ratioThird", s * 0.3333333f + 0.6666667f},
        {"fontSizeTitle", s * 18.0f},
        {"fontSizeHeading", s * 16.0f},
        {"fontSizeSubHeading", s * 14.0f},
        {"fontSizeToolButton", s * 11.0f},
        {"fontSizeConsole", s * 11.0f},
        {"fontSizeSmall", s * 9.0f},
        {"fontSizeMedium", s * 11.0f},
        {"fontSizeBig", s * 13.0f},
        {"fontSizeLabel", s * 11.0f},
        {"fontSizeTextInput", s * 12.0f},
        {"fontSizeControl", s * 12.0f},
    };
    for (const auto& [key, value] : metrics)
        dpiMapInstance->insert(QString::fromLatin1(key), QVariant(value));
    dpiMapInstance->insert(QStringLiteral("lineColor"), QColor(QStringLiteral("#1b1d21")));
    if (rootContext)
        rootContext->setContextProperty(QStringLiteral("dpi"), dpiMapInstance);
}

} // namespace tavrel
