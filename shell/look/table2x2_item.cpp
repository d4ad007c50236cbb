/*
 * Paints the grid item. Each setter stores its value, emits and schedules a repaint only when the
 * value changes. paint draws the tile area first, then the highlight over it, then the grid lines
 * on top.
 */
#include "shell/look/table2x2_item.h"

#include <QPainter>

namespace tavrel {

Table2x2Item::Table2x2Item(QQuickItem* parent) : QQuickPaintedItem(parent) {}

#define TAV_TABLE_SETTER(name, member, signal) \
    void Table2x2Item::name(int v)             \
    {                                          \
        if (member == v)                       \
            return;                            \
        member = v;                            \
        Q_EMIT signal(v);                      \
        update();                              \
    }

TAV_TABLE_SETTER(setTotalWide, totalWide_, totalWideChanged)
TAV_TABLE_SETTER(setTotalHigh, totalHigh_, totalHighChanged)
TAV_TABLE_SETTER(setTilesWide, tilesWide_, tilesWideChanged)
TAV_TABLE_SETTER(setTilesHigh, tilesHigh_, tilesHighChanged)
TAV_TABLE_SETTER(setHighlightWide, highlightWide_, highlightWideChanged)
TAV_TABLE_SETTER(setHighlightHigh, highlightHigh_, highlightHighChanged)

#undef TAV_TABLE_SETTER

void Table2x2Item::paint(QPainter* painter)
{
    const double w = width();
    const double h = height();
    // An empty grid has no cells to divide by.
    if (totalWide_ <= 0 || totalHigh_ <= 0)
        return;
    painter->setPen(Qt::NoPen);
    // Both areas grow from the top-left corner as a share of the item: width 100, totalWide 4 and
    // tilesWide 3 give a white area 75 wide.
    painter->fillRect(QRectF(0, 0, w * tilesWide_ / totalWide_, h * tilesHigh_ / totalHigh_), QColor("#ffffff"));
    painter->fillRect(QRectF(0, 0, w * highlightWide_ / totalWide_, h * highlightHigh_ / totalHigh_),
                      QColor("#7777ff"));
    painter->setPen(QColor("#000000"));
    // The <= draws totalWide + 1 lines, so both borders are included. The spacing is taken over w
    // - 1 so the last line stays inside the item, at x 99 for width 100.
    for (int i = 0; i <= totalWide_; ++i) {
        const double x = (w - 1) / totalWide_ * i;
        painter->drawLine(QPointF(x, h - 1), QPointF(x, 0));
    }
    for (int i = 0; i <= totalHigh_; ++i) {
        const double y = (h - 1) / totalHigh_ * i;
        painter->drawLine(QPointF(0, y), QPointF(w - 1, y));
    }
}

} // namespace tavrel
