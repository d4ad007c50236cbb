/*
 * Turns the current captured frame into per-screen pictures. captureScreen borrows the frame of a
 * window or display input together with the screen's bounds. screenImage copies the screen's
 * rectangle out of the mapped frame. The remaining functions save that picture as a PNG or log it
 * as dithered text through libcaca. A capture without a frame gives a null image, which the
 * snapshot and console paths pass over.
 */
#include "proof/proof_images.h"

#include "engine/realtime/engine.h"
#include "engine/sources/input.h"
#include "engine/sources/window_capture.h"
#include "engine/wall/screen.h"
#include "foundation/data_root.h"
#include "foundation/message_hub.h"

#include <QDateTime>

#include <caca.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <shared_mutex>

namespace tavrel {

ScreenCapture captureScreen(Engine& engine, const Screen& screen)
{
    ScreenCapture capture;
    PixelRect bounds;
    std::int32_t input = InputKind::Pattern;
    {
        // Input and bounds are read together under the screen's shared lock; the frame is borrowed
        // after the lock is released.
        std::shared_lock<std::shared_mutex> guard(screen.lock);
        input = screen.input;
        bounds = screen.bounds();
    }
    if (input == InputKind::Window)
        capture.frame = borrowCurrentFrame(engine.windowCaptureObject().frames());
    else if (input == InputKind::Display && engine.desktopCapture)
        capture.frame = borrowCurrentFrame(engine.desktopCapture->slots);
    // Bounds are kept only with a frame, so a capture without one keeps the default rectangle.
    if (capture.frame)
        capture.bounds = bounds;
    return capture;
}

DuplicationCapture::Picture mapCapturedFrame(const ScreenCapture& capture)
{
    DuplicationCapture::Picture picture;
    if (capture.frame)
        DuplicationCapture::picture(*capture.frame, picture);
    return picture;
}

QImage frameImage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::ptrdiff_t pitch)
{
    // Negative sizes give an empty image and copy nothing. Rows are read pitch bytes apart, so a
    // padded frame has only width x 4 bytes of each row copied.
    QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    const std::size_t rowBytes = static_cast<std::size_t>(std::max(width, 0)) * 4;
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels + pitch * y, rowBytes);
    return image;
}

QImage screenImage(const ScreenCapture& capture)
{
    const PixelRect& r = capture.bounds;
    const DuplicationCapture::Picture frame = mapCapturedFrame(capture);
    if (frame.base == nullptr || r.width <= 0 || r.height <= 0)
        return {};
    // Only the part of the screen the picture holds is copied: a screen reaching past the captured
    // region would otherwise be read from beyond the frame.
    const std::int32_t x = r.x + frame.scrapeX; // the screen's corner in the picture
    const std::int32_t y = r.y + frame.scrapeY;
    const std::int32_t left = std::max(x, 0);
    const std::int32_t top = std::max(y, 0);
    const std::int32_t right = std::min(x + r.width, frame.width);
    const std::int32_t bottom = std::min(y + r.height, frame.height);
    // A screen wholly inside the picture is copied straight. Otherwise only the overlap is copied:
    // bounds x 100 and width 400 on a 300-wide picture give left 100 and right 300, so 200 pixels
    // per row land in columns 0 to 199 and the rest stays black.
    if (left == x && top == y && right == x + r.width && bottom == y + r.height)
        return frameImage(frame.base + frame.pitchBytes * y + std::ptrdiff_t{4} * x, r.width, r.height, frame.pitchBytes);
    QImage image(r.width, r.height, QImage::Format_RGB32);
    image.fill(Qt::black);
    // left < right also stops the loop when the screen lies wholly outside the picture.
    for (std::int32_t row = top; row < bottom && left < right; ++row)
        std::memcpy(image.scanLine(row - y) + std::ptrdiff_t{4} * (left - x),
                    frame.base + frame.pitchBytes * row + std::ptrdiff_t{4} * left,
                    static_cast<std::size_t>(right - left) * 4);
    return image;
}

std::string snapshotPath()
{
    // Names carry only the minute, so two snaps in one minute share a path.
    const std::string name = "snap_" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmm").toStdString() + ".png";
    return (std::filesystem::path(dataRoot()) / "snap" / name).string();
}

void saveSnapshot(const ScreenCapture& capture)
{
    const QImage image = screenImage(capture);
    const std::string path = snapshotPath();
    log("Saving snap to: " + path, LogLevel::Detail);
    // A screen without pixels saves nothing, as silently as a failed save.
    if (!image.isNull())
        image.save(QString::fromStdString(path), "PNG");
}

std::vector<std::string> consolePicture(const QImage& source)
{
    std::vector<std::string> lines;
    const QImage image = source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
    // One character stands for each 6 x 10 pixels: 1920 x 1080 gives 320 columns by 108 rows.
    const int columns = image.width() / 6;
    const int rows = image.height() / 10;
    if (columns <= 0 || rows <= 0)
        return lines;
    caca_canvas_t* canvas = caca_create_canvas(columns, rows);
    if (canvas == nullptr)
        return lines;
    caca_set_color_ansi(canvas, CACA_WHITE, CACA_TRANSPARENT);
    caca_clear_canvas(canvas);
    // The masks match the 0xffRRGGBB layout of RGB32; an alpha mask of 0 leaves the top byte
    // unread.
    caca_dither_t* dither = caca_create_dither(32, image.width(), image.height(), image.bytesPerLine(), 0xff0000,
                                               0xff00, 0xff, 0);
    if (dither != nullptr) {
        caca_set_dither_contrast(dither, 0.5f);
        caca_set_dither_gamma(dither, 3.0f);
        caca_set_dither_charset(dither, "shades");
        caca_set_dither_algorithm(dither, "fstein");
        caca_dither_bitmap(canvas, 0, 0, columns, rows, dither, image.constBits());
        for (int y = 0; y < rows; ++y) {
            std::string line;
            for (int x = 0; x < columns; ++x) {
                const std::uint32_t c = caca_get_char(canvas, x, y);
                // The placeholder after a full-width character is skipped, so each character is
                // written once.
                if (c == CACA_MAGIC_FULLWIDTH)
                    continue;
                char utf8[8];
                line.append(utf8, caca_utf32_to_utf8(utf8, c));
            }
            lines.push_back(std::move(line));
        }
        caca_free_dither(dither);
    }
    caca_free_canvas(canvas);
    return lines;
}

void logConsolePicture(const ScreenCapture& capture)
{
    for (std::string& line : consolePicture(screenImage(capture)))
        log(std::move(line), LogLevel::Plain);
}

} // namespace tavrel
