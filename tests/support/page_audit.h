#pragma once
// What an operator meets on a page, measured on its items and on a picture of the window:
// - reach: every control and text lies where the window shows it, or where the view it sits in
//   scrolls to, and inside every clipping item around it;
// - overlap: within a layout or positioner no child, with the controls and texts it holds, is
//   drawn over a sibling (a label inside its own button is no sibling of it);
// - cut: no text is elided or cut short, nor a short one wider than the field it is typed in;
// - contrast: every text of an enabled item stands out from what is drawn behind it by the WCAG
//   ratio (4.5, or 3 for large text);
// - growth: between two scales every text grows with the scale.
// Each finding is one line: where, the item, what is wrong.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QMetaObject>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace tavrel::test {

inline bool isTextItem(const QQuickItem* item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}
inline bool isControlItem(const QQuickItem* item) { return item->inherits("QQuickControl"); }
inline bool isFlickableItem(const QQuickItem* item) { return item->inherits("QQuickFlickable"); }
inline bool arrangesChildren(const QQuickItem* item)
{
    return item->inherits("QQuickLayout") || item->inherits("QQuickBasePositioner");
}

// The text an item shows (a password field's dots too).
inline QString shownText(const QQuickItem* item)
{
    if (item->inherits("QQuickTextInput"))
        return item->property("displayText").toString();
    return item->property("text").toString();
}

inline qreal shownOpacity(const QQuickItem* item)
{
    qreal opacity = 1;
    for (const QQuickItem* i = item; i; i = i->parentItem())
        opacity *= i->opacity();
    return opacity;
}

// The type of an item without the engine's suffixes: "TavButton", "Text", "RowLayout".
inline QString typeName(const QObject* object)
{
    QString name = QString::fromLatin1(object->metaObject()->className());
    name.remove(QRegularExpression(QStringLiteral("_QMLTYPE_\\d+$|_QML_\\d+$")));
    if (name.startsWith(QLatin1String("QQuick")))
        name = name.mid(6);
    return name;
}

// "adapterRow0/…/TavText \"6 of 0 tiles\"": the named items above it, its own name or type, its text.
inline QString describeItem(const QQuickItem* item)
{
    QStringList names;
    for (const QQuickItem* i = item->parentItem(); i; i = i->parentItem())
        if (!i->objectName().isEmpty())
            names.prepend(i->objectName());
    while (names.size() > 2)
        names.removeFirst();
    QString own = item->objectName().isEmpty() ? typeName(item) : item->objectName();
    if (isTextItem(item)) {
        QString text = shownText(item).simplified();
        if (text.size() > 40)
            text = text.left(37) + QStringLiteral("...");
        own += QStringLiteral(" \"") + text + QLatin1Char('"');
    }
    names.append(own);
    return names.join(QLatin1Char('/'));
}

// Where a text's glyphs are drawn, in the item's own coordinates.
inline QRectF textBox(const QQuickItem* item)
{
    const QRectF bounds(0, 0, item->width(), item->height());
    if (!item->inherits("QQuickText"))
        return bounds;
    const qreal w = item->property("contentWidth").toReal();
    const qreal h = item->property("contentHeight").toReal();
    const qreal left = item->property("leftPadding").toReal();
    const qreal right = item->property("rightPadding").toReal();
    const qreal top = item->property("topPadding").toReal();
    const qreal bottom = item->property("bottomPadding").toReal();
    const int horizontal = item->property("effectiveHorizontalAlignment").toInt();
    const int vertical = item->property("verticalAlignment").toInt();
    qreal x = left;
    if (horizontal & Qt::AlignRight)
        x = item->width() - right - w;
    else if (horizontal & Qt::AlignHCenter)
        x = left + (item->width() - left - right - w) / 2;
    qreal y = top;
    if (vertical & Qt::AlignBottom)
        y = item->height() - bottom - h;
    else if (vertical & Qt::AlignVCenter)
        y = top + (item->height() - top - bottom - h) / 2;
    return QRectF(x, y, w, h);
}

// The font's size in pixels.
inline qreal fontPixels(const QQuickItem* item)
{
    const QFont font = item->property("font").value<QFont>();
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * 96.0 / 72.0;
}

inline double relativeLuminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrastRatio(const QColor& a, const QColor& b)
{
    const double x = relativeLuminance(a) + 0.05;
    const double y = relativeLuminance(b) + 0.05;
    return std::max(x, y) / std::min(x, y);
}

// The colour most of the picture's pixels in the rectangle have: what a text is drawn on.
inline QColor dominantColour(const QImage& shot, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[shot.pixel(x, y) & 0xFFFFFFu];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor(best | 0xFF000000u);
}

// What the window shows, popups included. The offscreen platform grabs no embedded window, so
// there the window's content item draws itself into a picture.
inline QImage pictureOf(QQuickWindow* window)
{
    QImage picture = window->grabWindow();
    if (!picture.isNull())
        return picture;
    QSharedPointer<QQuickItemGrabResult> result = window->contentItem()->grabToImage();
    if (!result)
        return picture;
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&ready] { ready = true; });
    QElapsedTimer clock;
    clock.start();
    while (!ready && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return ready ? result->image() : picture;
}

class PageAudit {
public:
    // `where` heads every finding ("settingsPage, light, 225 %").
    explicit PageAudit(QString where) : where_(std::move(where)) {}

    QStringList faults;
    // A field's hint (its placeholder) may be elided: where the field's width and font are fixed
    // for a small window, the hint cannot always be whole at a large scale.
    bool hintsMayElide = false;

    // Every visible control, text and view under `top` within reach.
    void reach(QQuickItem* top)
    {
        walk(top, [&](QQuickItem* item) {
            if (item == top || !(isControlItem(item) || isTextItem(item) || isFlickableItem(item)))
                return;
            if (isTextItem(item) && shownText(item).isEmpty())
                return;
            const QRectF box = isTextItem(item) ? textBox(item) : QRectF(0, 0, item->width(), item->height());
            if (box.width() <= 0 || box.height() <= 0)
                return;
            for (QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
                if (isFlickableItem(a)) {
                    if (!within(item->mapRectToItem(contentOf(a), box), scrollRange(a)))
                        fault(item, QStringLiteral("out of reach of the view it scrolls in"));
                    return;
                }
                if (a->clip() && !within(item->mapRectToItem(a, box), QRectF(0, 0, a->width(), a->height()))) {
                    fault(item, QStringLiteral("cut off by ") + describeItem(a));
                    return;
                }
            }
            QQuickWindow* window = item->window();
            if (window && !within(item->mapRectToScene(box), QRectF(0, 0, window->width(), window->height())))
                fault(item, QStringLiteral("outside the window"));
        });
    }

    // No child of a layout or positioner drawn over a sibling, nor a dialog's title, content and
    // buttons over each other (its background lies under all of them and holds nothing to read).
    void overlaps(QQuickItem* top)
    {
        walk(top, [&](QQuickItem* item) {
            const bool popup = item->inherits("QQuickPopupItem");
            if (!arrangesChildren(item) && !popup)
                return;
            std::vector<std::pair<QQuickItem*, QRectF>> children;
            for (QQuickItem* child : item->childItems())
                if (shown(child) && child->width() > 0 && child->height() > 0 && (!popup || holdsReadable(child)))
                    children.emplace_back(child, item->mapRectFromItem(child, drawnBounds(child)));
            for (std::size_t i = 0; i < children.size(); ++i)
                for (std::size_t k = i + 1; k < children.size(); ++k) {
                    const QRectF both = children[i].second.intersected(children[k].second);
                    if (both.width() > 1 && both.height() > 1)
                        fault(children[i].first, QStringLiteral("drawn over ") + describeItem(children[k].first));
                }
        });
    }

    // No text elided or cut short; no short text (a number, a time, a name) wider than its field,
    // where a long one (a path, a script) may scroll.
    void cut(QQuickItem* top)
    {
        walk(top, [&](QQuickItem* item) {
            if (item->inherits("QQuickText") && item->property("truncated").toBool()) {
                if (!(hintsMayElide && item->inherits("QQuickPlaceholderText")))
                    fault(item, QStringLiteral("cut short"));
            } else if (item->inherits("QQuickTextInput") && shownText(item).size() <= 12 &&
                       item->property("contentWidth").toReal() > item->width() + 1) {
                fault(item, QStringLiteral("wider than its field"));
            }
        });
    }

    // Every text of an enabled item readable on what the picture shows behind it.
    void contrast(QQuickItem* top, const QImage& shot)
    {
        walk(top, [&](QQuickItem* item) {
            if (!isTextItem(item) || !item->isEnabled() || shownText(item).trimmed().isEmpty())
                return;
            const QRectF box = item->mapRectToScene(textBox(item));
            QRectF seen = box.intersected(QRectF(shot.rect()));
            for (QQuickItem* a = item->parentItem(); a; a = a->parentItem())
                if (a->clip())
                    seen = seen.intersected(a->mapRectToScene(QRectF(0, 0, a->width(), a->height())));
            if (box.width() < 2 || box.height() < 2 || seen.width() * seen.height() < 0.6 * box.width() * box.height())
                return;
            QColor ink = item->property("color").value<QColor>();
            const double alpha = ink.alphaF() * shownOpacity(item);
            if (alpha < 0.05)
                return;
            const QColor paper = dominantColour(shot, seen.toAlignedRect());
            const QColor drawn = QColor::fromRgbF(ink.redF() * alpha + paper.redF() * (1 - alpha),
                                                  ink.greenF() * alpha + paper.greenF() * (1 - alpha),
                                                  ink.blueF() * alpha + paper.blueF() * (1 - alpha));
            const QFont font = item->property("font").value<QFont>();
            const qreal pixels = fontPixels(item);
            const bool large = pixels >= 24 || (font.bold() && pixels >= 18.66);
            const double ratio = contrastRatio(drawn, paper);
            if (ratio < (large ? 3.0 : 4.5))
                fault(item, QStringLiteral("contrast %1 (%2 on %3)")
                                .arg(ratio, 0, 'f', 2)
                                .arg(drawn.name(), paper.name()));
        });
    }

    // The size of every text by a key that names it at any scale.
    static std::map<QString, qreal> textSizes(QQuickItem* top)
    {
        std::map<QString, qreal> sizes;
        QHash<QString, int> seen;
        walk(top, [&](QQuickItem* item) {
            if (!isTextItem(item) || shownText(item).isEmpty())
                return;
            QStringList path;
            for (const QQuickItem* i = item; i && i != top; i = i->parentItem())
                path.prepend(i->objectName().isEmpty() ? typeName(i) : i->objectName());
            QString key = path.join(QLatin1Char('/')) + QStringLiteral(" \"") + shownText(item) + QLatin1Char('"');
            const int n = seen[key]++;
            if (n > 0)
                key += QStringLiteral(" #") + QString::number(n + 1);
            sizes[key] = fontPixels(item);
        });
        return sizes;
    }

    // Every text at the larger scale at least `factor` times its size at the smaller one.
    void growth(const std::map<QString, qreal>& smaller, const std::map<QString, qreal>& larger, double factor)
    {
        for (const auto& [key, size] : smaller) {
            const auto other = larger.find(key);
            if (other != larger.end() && other->second < size * factor - 0.01)
                faults << where_ + QStringLiteral(": ") + key +
                              QStringLiteral(" does not grow with the scale (%1 px, then %2 px)").arg(size).arg(other->second);
        }
    }

    // All checks that need no second scale.
    void all(QQuickItem* top, const QImage& shot)
    {
        reach(top);
        overlaps(top);
        cut(top);
        contrast(top, shot);
    }

private:
    static bool shown(const QQuickItem* item) { return item->isVisible() && item->opacity() > 0.01; }

    // Visible items under `top`, `top` too, in drawing order of the tree.
    static void walk(QQuickItem* top, const std::function<void(QQuickItem*)>& visit)
    {
        if (!top || !shown(top))
            return;
        visit(top);
        for (QQuickItem* child : top->childItems())
            walk(child, visit);
    }

    // The item's own box with every control and text it holds, in its coordinates; what a
    // clipping item or a view holds stays within it.
    // A shown text or control at or under `item`.
    static bool holdsReadable(QQuickItem* item)
    {
        bool found = false;
        walk(item, [&](QQuickItem* i) {
            found = found || (isTextItem(i) && !shownText(i).isEmpty()) || isControlItem(i);
        });
        return found;
    }

    static QRectF drawnBounds(QQuickItem* item)
    {
        QRectF bounds(0, 0, item->width(), item->height());
        if (isTextItem(item) && !shownText(item).isEmpty())
            bounds |= textBox(item);
        if (item->clip() || isFlickableItem(item))
            return bounds;
        for (QQuickItem* child : item->childItems()) {
            if (!shown(child))
                continue;
            const QRectF inner = item->mapRectFromItem(child, heldBounds(child));
            if (!inner.isNull())
                bounds |= inner;
        }
        return bounds;
    }
    // What a descendant adds: its own box when it is a control, a text or a view, with what it
    // holds in turn.
    static QRectF heldBounds(QQuickItem* item)
    {
        QRectF bounds;
        if (isControlItem(item) || isFlickableItem(item))
            bounds = QRectF(0, 0, item->width(), item->height());
        else if (isTextItem(item) && !shownText(item).isEmpty())
            bounds = textBox(item);
        if (item->clip() || isFlickableItem(item))
            return bounds.isNull() ? QRectF(0, 0, item->width(), item->height()) : bounds;
        for (QQuickItem* child : item->childItems()) {
            if (!shown(child))
                continue;
            const QRectF inner = item->mapRectFromItem(child, heldBounds(child));
            if (!inner.isNull())
                bounds = bounds.isNull() ? inner : bounds | inner;
        }
        return bounds;
    }

    static QQuickItem* contentOf(QQuickItem* flickable)
    {
        auto* content = flickable->property("contentItem").value<QQuickItem*>();
        return content ? content : flickable;
    }

    // What a view can show of its content, scrolled as far as it goes, in the content's coordinates.
    static QRectF scrollRange(QQuickItem* flickable)
    {
        const qreal w = flickable->width();
        const qreal h = flickable->height();
        qreal contentW = flickable->property("contentWidth").toReal();
        qreal contentH = flickable->property("contentHeight").toReal();
        if (contentW < 0)
            contentW = w;
        if (contentH < 0)
            contentH = h;
        const int direction = flickable->property("flickableDirection").toInt();
        // 0 flicks where the content is larger than the view, 7 where it needs to.
        const bool across = (direction & 1) || (direction == 0 && contentW > w);
        const bool down = (direction & 2) || (direction == 0 && contentH > h);
        const qreal x = across ? flickable->property("originX").toReal() : flickable->property("contentX").toReal();
        const qreal y = down ? flickable->property("originY").toReal() : flickable->property("contentY").toReal();
        return QRectF(x, y, across ? std::max(w, contentW) : w, down ? std::max(h, contentH) : h);
    }

    static bool within(const QRectF& box, const QRectF& space)
    {
        return box.left() >= space.left() - 1 && box.top() >= space.top() - 1 && box.right() <= space.right() + 1 &&
               box.bottom() <= space.bottom() + 1;
    }

    void fault(const QQuickItem* item, const QString& what)
    {
        const QString line = where_ + QStringLiteral(": ") + describeItem(item) + QStringLiteral(" ") + what;
        if (!faults.contains(line))
            faults << line;
    }

    QString where_;
};

} // namespace tavrel::test
