/*
 * Shows one frame for each section's desktop region, except sections of the extra screen.
 * rebuildRects reads the regions from the wall model into rects and their union into bounds. refit
 * places the dialog over that union, widened by kBand on each side. paintEvent draws in window
 * coordinates measured from bounds. A mouse press records which frame was hit, and each later move
 * emits the movement since the last event through screen_moved, then refits from the wall model.
 */
#include "engine/wall/fence_window.h"

#include "engine/sources/input.h"
#include "engine/sources/screen_input.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/tile_text.h"
#include "foundation/settings_model.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace tavrel {

namespace {

// Only a zero width or height counts as empty here.
bool emptyRect(const QRect& r)
{
    return r.width() == 0 || r.height() == 0;
}

// The smallest rectangle holding both; an empty one adds nothing.
QRect unite(const QRect& bounds, const QRect& r)
{
    // Example: uniting (0,0,100,50) with (80,20,40,60) gives right = max(100,120) = 120 and bottom
    // = max(50,80) = 80, so the result is (0,0,120,80).
    if (emptyRect(r))
        return bounds;
    if (emptyRect(bounds))
        return r;
    const int left = std::min(bounds.x(), r.x());
    const int top = std::min(bounds.y(), r.y());
    const int right = std::max(bounds.x() + bounds.width(), r.x() + r.width());
    const int bottom = std::max(bounds.y() + bounds.height(), r.y() + r.height());
    return QRect(left, top, right - left, bottom - top);
}

QColor lighter(QColor c)
{
    // Each channel is raised by 32 and capped at 255, so (240,10,100) becomes (255,42,132).
    return QColor(std::min(c.red() + 32, 255), std::min(c.green() + 32, 255), std::min(c.blue() + 32, 255), c.alpha());
}

} // namespace

QFenceWindow::QFenceWindow(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setObjectName(QStringLiteral("FenceWindow"));
}

QFenceWindow::~QFenceWindow() = default;

void QFenceWindow::rebuildRects()
{
    // Cleared first, so every call replaces the regions rather than adding to them.
    rects.clear();
    QString prefix;
    std::int32_t inputX = 0;
    std::int32_t inputY = 0;
    {
        // The regions are offset by the first input's position only when that input is a
        // ScreenInput. Otherwise they start at the desktop origin. With dragMode 0, every label
        // gets the prefix.
        ControllerSettings& settings = controllerSettings();
        if (!settings.inputs.empty())
            if (const auto* desktop = dynamic_cast<const ScreenInput*>(settings.inputs.front().get())) {
                inputX = desktop->x;
                inputY = desktop->y;
                if (desktop->dragMode == 0)
                    prefix = QStringLiteral("?? "); // dragging is locked
            }
    }
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        for (const auto& section : SectionList) {
            if (!section || section->screenIsExtra())
                continue;
            const auto screen = section->screenLink.lock();
            if (!screen)
                continue;
            FenceRect r;
            try {
                r.width = section->pixelWidth();
                r.height = section->pixelHeight();
            } catch (const std::out_of_range&) {
                continue; // a tile type outside the table has no region to show
            }
            const std::string screenName = screen->name.str();
            const std::string sectionName = section->name.str();
            r.x = inputX + section->screenOffsetX();
            r.y = inputY + section->screenOffsetY();
            // The colour comes from the position in rects, not from the section index, so skipped
            // sections use up no colour.
            r.colourIndex = static_cast<std::int32_t>(rects.size());
            r.screenIndex = screen->index;
            r.sectionIndex = section->index;
            // Numbers are one-based. Example: an unnamed screen with index 0 and an unnamed
            // section with listIndex 2 are labelled "Screen 1: Sect 3".
            r.label = prefix +
                      (screenName.empty() ? QStringLiteral("Screen %1").arg(screen->index + 1)
                                          : QString::fromStdString(screenName)) +
                      QStringLiteral(": ") +
                      (sectionName.empty() ? QStringLiteral("Sect %1").arg(section->listIndex + 1)
                                           : QString::fromStdString(sectionName));
            rects.push_back(std::move(r));
        }
    }
    // The first region is taken as it is. Because unite replaces an empty bounds, an empty first
    // region is replaced by the next non-empty one. With no regions, bounds stays (0,0,0,0) and
    // refit makes a 40×40 window at (-20,-20).
    bounds = QRect(0, 0, 0, 0);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const QRect r(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        bounds = i == 0 ? r : unite(bounds, r);
    }
}

void QFenceWindow::refit()
{
    rebuildRects();
    // Example: bounds (100,50,300,200) gives a 340×240 window at (80,30), so the region's top-left
    // sits at window point (20,20).
    resize(bounds.width() + 2 * kBand, bounds.height() + 2 * kBand);
    move(bounds.x() - kBand, bounds.y() - kBand);
    update();
}

int QFenceWindow::frameAt(QPoint p) const
{
    // The outer test includes its edges and the inside test excludes them, so a point exactly on
    // the region's border counts as frame. Where frames overlap, the earlier entry in rects wins.
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const FenceRect& r = rects[i];
        const bool onOuter = p.x() >= r.x - kBand && p.x() <= r.x + r.width + kBand && p.y() >= r.y - kBand &&
                             p.y() <= r.y + r.height + kBand;
        const bool inside = p.x() > r.x && p.x() < r.x + r.width && p.y() > r.y && p.y() < r.y + r.height;
        if (onOuter && !inside)
            return static_cast<int>(i);
    }
    return -1;
}

bool QFenceWindow::highlighted(const FenceRect& r) const
{
    // While the engine runs, no region is hatched. paintEvent clears the insides instead.
    if (engineRunning)
        return false;
    const GuiState& gui = controllerSettings().gui;
    switch (outlineMode) {
    case kOutlineScreen:
        return r.screenIndex == gui.currentScreen;
    case kOutlineAdapter:
        return r.screenIndex == gui.currentAdapter;
    case kOutlineAll:
        return true;
    // Any other mode value, 2 for example, highlights nothing.
    default:
        return false;
    }
}

void QFenceWindow::mousePressEvent(QMouseEvent* event)
{
    lastMousePos = event->globalPos();
    // Pressing outside every frame sets -1, so moves are ignored until the next press.
    dragIndex = frameAt(lastMousePos);
}

void QFenceWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragIndex < 0)
        return;
    // Example: a press at (500,300) and a move to (510,305) emit the delta (10,5). The stored
    // position is then updated, so the next move sends only its own increment.
    const QPoint now = event->globalPos();
    // The slot runs directly, so the refit below already sees the moved region.
    Q_EMIT screen_moved(now - lastMousePos, dragIndex);
    refit();
    // refit only schedules a paint, so this draws at once during the drag.
    repaint();
    lastMousePos = now;
}

void QFenceWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // In Source mode the fill overwrites the old pixels with transparency instead of blending with
    // them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(QBrush(Qt::transparent, Qt::SolidPattern));
    for (const FenceRect& r : rects) {
        // The offsets 19, 20, 38 and 39 below assume kBand is 20. QRect with two points includes
        // both corners, so the top band from (u,v) to (u+w+39,v+19) is w+40 pixels wide and 20
        // high.
        const int u = r.x - bounds.x();
        const int v = r.y - bounds.y();
        const int w = r.width;
        const int h = r.height;
        const bool lit = highlighted(r);
        QColor c = sectionColour(r.colourIndex);
        const QColor light = lighter(c); // the outline keeps the colour's own alpha
        // The outline colour was taken before this, so the band alpha changes only the fill.
        c.setAlpha(lit ? 200 : 120);
        painter.fillRect(QRect(QPoint(u, v), QPoint(u + w + 39, v + 19)), c);
        painter.fillRect(QRect(QPoint(u, v + h + 20), QPoint(u + w + 39, v + h + 39)), c);
        painter.fillRect(QRect(QPoint(u, v + 20), QPoint(u + 19, v + 19 + h)), c);
        painter.fillRect(QRect(QPoint(u + w + 20, v + 20), QPoint(u + w + 39, v + 19 + h)), c);
        if (lit)
            painter.fillRect(QRect(QPoint(u + 20, v + 20), QPoint(u + 19 + w, v + 19 + h)),
                             QBrush(c, Qt::DiagCrossPattern));
        painter.setPen(QPen(light, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawRect(QRect(QPoint(u, v), QPoint(u + w + 38, v + h + 38)));
        // The inner outline runs along the region's own edge, one pixel outside it.
        painter.drawRect(QRect(QPoint(u + 19, v + 19), QPoint(u + w + 19, v + h + 19)));
        painter.setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // The black text drawn one pixel right and below the white text works as a shadow in the
        // bottom band.
        painter.drawText(QPoint(u + 18, v + h + 36), r.label);
        painter.setPen(QPen(Qt::white, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawText(QPoint(u + 17, v + h + 35), r.label);
    }
    if (engineRunning) {
        // The running wall's picture shows through every region, whatever the neighbours draw.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const FenceRect& r : rects) {
            const int u = r.x - bounds.x();
            const int v = r.y - bounds.y();
            painter.fillRect(QRect(QPoint(u + 20, v + 20), QPoint(u + 19 + r.width, v + 19 + r.height)),
                             Qt::transparent);
        }
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

} // namespace tavrel
