#pragma once
// Snapshots and console pictures of what a screen shows: the screen's region of the captured
// desktop saved as "snap/snap_yyyyMMdd-hhmm.png" under the data root, or dithered by libcaca
// into shaded characters, one log line per text row. Only screens whose input is the desktop
// (or a window, which this build does not capture) have a captured frame.

#include "engine/pixels/pixel_point.h"
#include "engine/sources/desktop_capture.h"
#include "engine/sources/scrape_slots.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel {

class Engine;
class Screen;

// A screen's region of a captured frame, taken on the queueing thread; the frame stays borrowed
// while the value lives.
struct ScreenCapture {
    FrameHandle frame;
    PixelRect bounds; // the screen's region, desktop pixels
    explicit operator bool() const { return frame != nullptr; }
};

// The current frame of the screen's input with the screen's bounds; empty for inputs without one.
ScreenCapture captureScreen(Engine& engine, const Screen& screen);

// The captured frame's first pixel row and pitch (negative for a bottom-up bitmap), its size and
// where desktop pixel (0, 0) lies in it; a null base without a picture.
DuplicationCapture::Picture mapCapturedFrame(const ScreenCapture& capture);

// A 32-bit RGB image of width x height copied row by row from `pixels`, `pitch` bytes apart.
QImage frameImage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::ptrdiff_t pitch);

// The capture's region as a 32-bit RGB image; what lies outside the picture stays black.
QImage screenImage(const ScreenCapture& capture);

// "<data root>/snap/snap_yyyyMMdd-hhmm.png" for the current local time.
std::string snapshotPath();
// Logs "Saving snap to: " + path (level 10) and saves the region there as PNG.
void saveSnapshot(const ScreenCapture& capture);

// The image dithered onto (width / 6) x (height / 10) character cells, one UTF-8 text per row.
std::vector<std::string> consolePicture(const QImage& image);
// Logs each row of the capture's console picture at level 0.
void logConsolePicture(const ScreenCapture& capture);

} // namespace tavrel
