#pragma once
// Reading the X11 desktop (the root window of the default screen) as 32-bit pixels in the byte
// order blue, green, red, unused. Two ways: through a shared-memory image (MIT-SHM) or through
// plain XGetImage requests. One object is one display connection; use it from one thread.
//
// Errors never end the process: protocol errors are recorded and returned as codes, and a lost
// connection makes every later call fail.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavrel::platform {

class X11Desktop {
public:
    // Codes of failures that are not X protocol errors (those keep their own numbers 1..255).
    static constexpr int NoDisplay = -1;
    static constexpr int NoShmExtension = -2;
    static constexpr int UnsupportedFormat = -3;
    static constexpr int ShmSegmentFailed = -4;
    static constexpr int ConnectionLost = -5;
    static constexpr int BadRegion = -6;

    // A shared-memory image the server writes grabbed pixels into.
    class ShmImage;
    struct ShmImageDeleter {
        void operator()(ShmImage* image) const;
    };
    using ShmImagePtr = std::unique_ptr<ShmImage, ShmImageDeleter>;

    // Opens the display `name` ($DISPLAY when null or empty); null with `error` set when it
    // cannot be opened.
    static std::unique_ptr<X11Desktop> open(const char* name, int& error);
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // The root window's size as the server reports it now; 0 x 0 once the connection is lost.
    int width();
    int height();
    bool lost() const;

    // 0 when shared-memory grabs work on this display, else the reason (NoShmExtension,
    // UnsupportedFormat or ConnectionLost).
    int checkShm();
    // A shared-memory image of width x height pixels; null with `error` set on failure.
    ShmImagePtr createShmImage(int width, int height, int& error);
    // Grabs the root rectangle (x, y, w, h), which must lie inside the root and fit the image,
    // into the image: rows of w x 4 bytes from its start. 0 or the error.
    int shmGrab(ShmImage& image, int x, int y, int w, int h);
    static const std::uint8_t* pixels(const ShmImage& image);

    // Grabs the root rectangle (x, y, w, h), which must lie inside the root, with one XGetImage
    // request and writes it to `dest`, row r at dest + r x pitchBytes (pitch may be negative).
    // 0 or the error.
    int grab(int x, int y, int w, int h, std::uint8_t* dest, std::ptrdiff_t pitchBytes);

private:
    struct State;
    explicit X11Desktop(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace tavrel::platform
