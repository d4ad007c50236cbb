/*
 * Fills QML property maps with a colour theme and with size metrics. fillThemeMap walks the fixed
 * table in order and picks one of its two columns per entry. fillDpiMap derives every size from a
 * single scale step. The two functions share no state and may be called in either order, or again
 * to overwrite the same keys.
 */
#include "shell/qml_palette.h"

#include <QColor>
#include <QQmlPropertyMap>
#include <QString>

#include <utility>

namespace tavrel {

namespace {

// One palette key with its light and dark values; each value is either a colour string QColor
// parses or a qrc resource URL.
struct PaletteEntry {
    const char* key;
    const char* light;
    const char* dark;
};

// In the order the entries are inserted. The light palette repeats shade0/shade1 and
// light2/light3 where the dark one steps evenly: the pages were drawn with these values.
const PaletteEntry kPalette[] = {
    {"background", "qrc:///resource/light_escher.png", "qrc:///resource/dark_escher.png"},
    {"toolbar", "qrc:///resource/light_dotted.png", "qrc:///resource/dark_dotted.png"},
    {"captionColor", "#000000", "#ffffff"},
    {"textLightColor", "#333333", "#cccccc"},
    {"textMediumColor", "#555555", "#aaaaaa"},
    {"textDisabledColor", "#888888", "#888888"},
    {"backgroundColor", "#aaaaaa", "#555555"},
    {"darkColor", "#cccccc", "#333333"},
    {"darkerColor", "#dddddd", "#222222"},
    {"darkestColor", "#ffffff", "#000000"},
    {"shade7Color", "#dd000000", "#ddffffff"},
    {"shade6Color", "#bb000000", "#bbffffff"},
    {"shade5Color", "#99000000", "#99ffffff"},
    {"shade4Color", "#77000000", "#77ffffff"},
    {"shade3Color", "#55000000", "#55ffffff"},
    {"shade2Color", "#33000000", "#33ffffff"},
    {"shade1Color", "#11000000", "#11ffffff"},
    {"shade0Color", "#11000000", "#00FFFFFF"},
    {"light7Color", "#ddffffff", "#dd000000"},
    {"light6Color", "#bbffffff", "#bb000000"},
    {"light5Color", "#99ffffff", "#99000000"},
    {"light4Color", "#77ffffff", "#77000000"},
    {"light3Color", "#55ffffff", "#55000000"},
    {"light2Color", "#55ffffff", "#33000000"},
    {"light1Color", "#33ffffff", "#11000000"},
    {"light0Color", "#00ffffff", "#00000000"},
    {"comboColor", "#aaaaaaaa", "#aa555555"},
    {"fillColor", "#15ffffff", "#15000000"},
    {"fillLightColor", "#11ffffff", "#11000000"},
    {"highliteColor", "#15000000", "#15ffffff"},
    {"highliteLightColor", "#11000000", "#11ffffff"},
    {"menuColor", "#C7cad0", "#141518"},
    {"deepColor", "#ebebeb", "#121212"},
    {"deepRedColor", "#ebe9e9", "#161212"},
    {"deepBlueColor", "#d2d2dE", "#1b1d21"},
    {"lightBlue", "#297785", "#328e9f"},
    {"lightGreen", "#118811", "#55cc55"},
    {"tavBlue", "#238DD9", "#165a8b"},
    {"tavOrange", "#C9561C", "#bc501b"},
    {"tavRed", "#C91C1C", "#bc1b1b"},
    {"tavGreen", "#355C1C", "#53902c"},
    {"tavYellow", "#665500", "#f2d600"},
    {"gaugeRed", "#802634", "#ff4c66"},
    {"linkColor", "#238DD9", "#636FA2"},
};

} // namespace

void fillThemeMap(QQmlPropertyMap& map, int theme)
{
    for (const PaletteEntry& entry : kPalette) {
        // Only theme 1 picks the light column; any other value (0, 2, -1) gets the dark one.
        const QString text = QString::fromLatin1(theme == 1 ? entry.light : entry.dark);
        // The two images stay resource URLs; everything else is a colour.
        const bool image = text.startsWith(QLatin1String("qrc:"));
        // QColor reads the eight-digit form as #AARRGGBB, so "#dd000000" is black with alpha 0xdd,
        // and "#aaaaaaaa" has alpha 0xaa.
        map.insert(QString::fromLatin1(entry.key), image ? QVariant(text) : QVariant(QColor(text)));
    }
}

void fillDpiMap(QQmlPropertyMap& map, int step)
{
    // Each step adds a quarter: step 0 gives s = 1.0, step 2 gives 1.5, step -1 gives 0.75.
    const float s = static_cast<float>(step) * 0.25f + 1.0f;
    // Spacing metrics grow at half the rate of font sizes, through h.
    const float h = s * 0.5f;
    // At step 0 this gives paletteSize 40, padding 20, spacing 10 and ratioHalf = ratioThird = 1;
    // at step 2 (s 1.5, h 0.75) paletteSize 50, padding 25, spacing 12.5, ratioHalf 1.25,
    // ratioThird about 1.167 and fontSizeTitle 27.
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
    // Values go in as float QVariants, in table order; an existing key is overwritten.
    for (const auto& [key, value] : metrics)
        map.insert(QString::fromLatin1(key), QVariant(value));
    // Fixed for every step and not taken from the theme.
    map.insert(QStringLiteral("lineColor"), QColor(QStringLiteral("#1b1d21")));
}

} // namespace tavrel
