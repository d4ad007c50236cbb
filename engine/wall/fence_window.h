#pragma once
// "Show Regions": a frameless, always-on-top overlay that frames the desktop region every section
// takes its picture from, and reports drags of a frame so the owner can move the section or its
// screen. GUI thread only.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

namespace tavrel {

struct FenceRect {
    std::int32_t x = 0; // the region's top-left corner on the desktop
    std::int32_t y = 0;
    std::int32_t width = 0; // the section's pixel size
    std::int32_t height = 0;
    std::int32_t colourIndex = 0;
    std::int32_t screenIndex = 0;
    std::int32_t sectionIndex = 0;
    QString label;
};

class QFenceWindow : public QDialog {
    Q_OBJECT
public:
    // The width of the frame drawn round each region.
    static constexpr int kBand = 20;
    // Outline modes: highlight the current screen, the screen numbered like the current adapter,
    // or every region.
    static constexpr int kOutlineAdapter = 0;
    static constexpr int kOutlineScreen = 1;
    static constexpr int kOutlineAll = 3;

    explicit QFenceWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~QFenceWindow() override;

    // Reads the sections' regions from the wall model (under the screen-list lock).
    void rebuildRects();
    // rebuildRects, then the window laid over the union of the regions and repainted.
    void refit();
    // The index of the first region whose frame (not its inside) holds the desktop point; -1 for none.
    int frameAt(QPoint global) const;
    // Whether the region is drawn highlighted (hatched) at present.
    bool highlighted(const FenceRect& rect) const;

    std::int32_t dragIndex = -1;
    std::vector<FenceRect> rects;
    QRect bounds; // the union of the regions; (0, 0, 0, 0) when there are none
    bool engineRunning = false;
    QPoint lastMousePos;
    std::int32_t outlineMode = kOutlineAll;

Q_SIGNALS:
    void screen_moved(QPoint delta, int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tavrel
