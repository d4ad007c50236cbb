#pragma once
// The pictures of a confined applet process (TavApplet), which draws offscreen and has no display
// of its own: the controller makes one block of shared memory per process, of a fixed size that
// neither side can change (sealed), and hands it in as the process's descriptor 3; the process
// writes each new picture into it, and the controller copies the newest out on its own clock and
// shows it in a window of its own. What the process writes is hostile: the controller reads only
// within the block and a picture size it allows, and a picture that changed while it was copied
// is dropped.
//
// Layout, little-endian, at fixed offsets: magic u32 at 0, version u32 at 4, sequence u64 at 8
// (odd while the process writes), width u32 at 16, height u32 at 20, bytes per line u32 at 24,
// the system calls the process (or a child it forked) was refused, u32 at 32 (lockdown.h's
// RefusedCall bits), then from kHeaderSize the picture, 32-bit 0xffRRGGBB pixels line after line.

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>

namespace tavrel::appletframes {

inline constexpr std::uint32_t kMagic = 0x46415654; // "TVAF"
inline constexpr std::uint32_t kVersion = 1;
inline constexpr int kLargestSide = 8192;
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kPictureBytes = std::size_t(kLargestSide) * kLargestSide * 4;
inline constexpr std::size_t kSize = kHeaderSize + kPictureBytes;

inline constexpr std::size_t kMagicAt = 0;
inline constexpr std::size_t kVersionAt = 4;
inline constexpr std::size_t kSequenceAt = 8;
inline constexpr std::size_t kWidthAt = 16;
inline constexpr std::size_t kHeightAt = 20;
inline constexpr std::size_t kLineAt = 24;
inline constexpr std::size_t kRefusedAt = 32;
static_assert(kRefusedAt + 4 <= kHeaderSize, "the header holds its fields");
static_assert(kRefusedAt % 4 == 0, "the refusals are marked whole");
static_assert(kSequenceAt % 8 == 0, "the sequence is read and written whole");

// The controller's side: makes the block and reads pictures out of it. GUI thread.
class FrameReader {
public:
    FrameReader() = default;
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // A new block; false with `error` when it cannot be made.
    bool create(std::string* error);
    // The descriptor to hand to the process (close-on-exec here); -1 before create.
    int descriptor() const { return fd_; }
    // The newest picture when there is one that was not read yet, that fits `largest` and was
    // whole while it was copied; `into` keeps its last picture otherwise.
    bool read(QImage& into, QSize largest);
    // Gives back the memory past a picture of `size` (after the picture became smaller).
    void trim(QSize size);
    // The refused system calls the process marked (RefusedCall bits); a hint only, it is hostile.
    unsigned refusedCalls() const;

private:
    int fd_ = -1;
    const unsigned char* map_ = nullptr;
    std::uint64_t last_ = 0;
};

// The process's side: writes pictures into the block it was given.
class FrameWriter {
public:
    FrameWriter() = default;
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Maps the block behind `fd`; false when it is no such block.
    bool open(int fd);
    // Writes `picture` (at most kLargestSide on each side; larger is cut); false when not open.
    bool write(const QImage& picture);
    // Where refused system calls are marked; null when not open.
    unsigned* refusalWord();

private:
    unsigned char* map_ = nullptr;
    std::uint64_t sequence_ = 0;
};

} // namespace tavrel::appletframes
