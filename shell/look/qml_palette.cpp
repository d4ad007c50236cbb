/*
 * Fills the shared QML maps from the palette table and the scale step. The caller owns the map and
 * publishes it. Each call overwrites the same keys, so filling one map again switches its theme or
 * sizes in place.
 */
#include "shell/look/qml_palette.h"

#include "shell/look/page_palette.h"

#include <QColor>
#include <QQmlPropertyMap>
#include <QString>

#include <utility>

namespace tavrel {

void fillThemeMap(QQmlPropertyMap& map, int theme)
{
    for (const PaletteEntry& entry : kPalette) {
        // Any theme other than 1 reads the dark column, so 0, 2 or a negative value all give the
        // dark palette.
        const QString text = QString::fromLatin1(theme == 1 ? entry.light : entry.dark);
        // The two images stay resource URLs; everything else is a colour.
        const bool image = text.startsWith(QLatin1String("qrc:"));
        map.insert(QString::fromLatin1(entry.key), image ? QVariant(text) : QVariant(QColor(text)));
    }
}

void fillDpiMap(QQmlPropertyMap& map, int step)
{
    // Step 1 gives s 1.25 and h 0.625, so spacing is 11.25 and fontSizeConsole is 13.75.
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
        map.insert(QString::fromLatin1(key), QVariant(value));
    map.insert(QStringLiteral("lineColor"), QColor(QStringLiteral("#1b1d21")));
}

} // namespace tavrel
