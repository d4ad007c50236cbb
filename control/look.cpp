/*
 * Builds the property maps that give the pages their sizes and colours, and publishes them in the
 * root context of the remembered engine. makeMetrics scales every size from one ratio derived from
 * the size step, and it refills a single map that is kept for the whole process. makeTheme fills a
 * caller's map from the palette table and turns hex strings into colours. Until rememberEngine is
 * called, both still fill their maps but publish nothing.
 */
#include "control/look.h"

#include "shell/look/page_palette.h"

#include <QColor>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>

namespace tavrel::control {
namespace {

QQmlEngine* engine = nullptr;

void publish(const char* name, QObject* map)
{
    if (engine)
        engine->rootContext()->setContextProperty(QString::fromLatin1(name), map);
}

} // namespace

void rememberEngine(QQmlEngine* value) { engine = value; }

QQmlPropertyMap& makeMetrics(int dpi)
{
    static auto* metrics = new QQmlPropertyMap; // lives as long as the process
    // Example: dpi 4 gives r 2 and h 1.5, so controlHeight is 60, padding 30, ratioThird about
    // 1.33 and fontSizeTitle 36. Dpi 0 gives r and h of 1, which are the base sizes.
    const float r = static_cast<float>(dpi) * 0.25f + 1.0f;
    const float h = r * 0.5f + 0.5f;
    const std::pair<const char*, float> values[] = {
        {"paletteSize", h * 40},           {"controlHeight", h * 40},
        {"padding", h * 20},               {"spacing", h * 10},
        {"ratio", r},
        {"ratioHalf", h},                  {"ratioThird", r * 0.3333333f + 0.6666667f},
        {"fontSizeTitle", r * 18},         {"fontSizeHeading", r * 16},
        {"fontSizeSubHeading", r * 14},    {"fontSizeToolButton", r * 11},
        {"fontSizeConsole", r * 11},       {"fontSizeSmall", r * 9},
        {"fontSizeMedium", r * 11},        {"fontSizeBig", r * 13},
        {"fontSizeLabel", r * 11},         {"fontSizeTextInput", r * 12},
        {"fontSizeControl", r * 12},
    };
    for (const auto& [key, value] : values)
        metrics->insert(QString::fromLatin1(key), QVariant::fromValue(value));
    metrics->insert(QStringLiteral("lineColor"), QColor(QStringLiteral("#1b1d21")));
    publish("dpi", metrics);
    return *metrics;
}

void makeTheme(QQmlPropertyMap& map, int theme)
{
    const bool light = theme == 1;
    for (const PaletteEntry& entry : kPalette) {
        const QString text = QString::fromLatin1(light ? entry.light : entry.dark);
        const QString key = QString::fromLatin1(entry.key);
        // Only the two pictures are addresses; every other entry is a colour.
        if (text.startsWith(QLatin1Char('#')))
            map.insert(key, QColor(text));
        else
            map.insert(key, text);
    }
    publish("theme", &map);
}

} // namespace tavrel::control
