/*
 * Declares the grid item's six integer properties. Each is read from a field, written by a setter
 * that emits its signal only on change, and drawn by paint. The item draws nothing until both
 * totals are positive.
 */
#pragma once
// A painted grid for the screen pages: totalWide x totalHigh cells, the part the tiles cover in
// white and the highlighted part in blue. QML type "Table2x2Item" 1.0.

#include <QQuickPaintedItem>

namespace tavrel {

// A QQuickPaintedItem: its pixels come from paint, which runs again after each update() a setter
// schedules.
class Table2x2Item : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(int totalWide READ totalWide WRITE setTotalWide NOTIFY totalWideChanged)
    Q_PROPERTY(int totalHigh READ totalHigh WRITE setTotalHigh NOTIFY totalHighChanged)
    Q_PROPERTY(int tilesWide READ tilesWide WRITE setTilesWide NOTIFY tilesWideChanged)
    Q_PROPERTY(int tilesHigh READ tilesHigh WRITE setTilesHigh NOTIFY tilesHighChanged)
    Q_PROPERTY(int highlightWide READ highlightWide WRITE setHighlightWide NOTIFY highlightWideChanged)
    Q_PROPERTY(int highlightHigh READ highlightHigh WRITE setHighlightHigh NOTIFY highlightHighChanged)
public:
    explicit Table2x2Item(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    int totalWide() const { return totalWide_; }
    int totalHigh() const { return totalHigh_; }
    int tilesWide() const { return tilesWide_; }
    int tilesHigh() const { return tilesHigh_; }
    // The highlight is counted in cells from the top-left corner, like the tile area, and is set
    // independently of it.
    int highlightWide() const { return highlightWide_; }
    int highlightHigh() const { return highlightHigh_; }
    void setTotalWide(int v);
    void setTotalHigh(int v);
    void setTilesWide(int v);
    void setTilesHigh(int v);
    void setHighlightWide(int v);
    void setHighlightHigh(int v);

Q_SIGNALS:
    void totalWideChanged(int);
    void totalHighChanged(int);
    void tilesWideChanged(int);
    void tilesHighChanged(int);
    void highlightWideChanged(int);
    void highlightHighChanged(int);

private:
    // Every field starts at zero, so a fresh item paints nothing.
    int totalWide_ = 0;
    int totalHigh_ = 0;
    int tilesWide_ = 0;
    int tilesHigh_ = 0;
    int highlightWide_ = 0;
    int highlightHigh_ = 0;
};

} // namespace tavrel
