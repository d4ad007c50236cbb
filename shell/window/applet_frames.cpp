/*
 * Implements both ends of the shared picture block: FrameReader makes, sizes, seals and maps it
 * read-only, and FrameWriter maps the descriptor it is given read-write. They meet through a
 * sequence counter used as a seqlock: the writer makes it odd, writes header and pixels, then
 * makes it even again. The reader copies only under an even value it has not taken before, and
 * keeps the copy only if that value is unchanged afterwards.
 */
#include "shell/window/applet_frames.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::appletframes {

namespace {

// Fields go through memcpy, in the host's byte order, so no aligned access into the mapping is
// needed.
std::uint32_t read32(const unsigned char* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void write32(unsigned char* at, std::uint32_t value)
{
    std::memcpy(at, &value, sizeof value);
}

// Acquire here pairs with the writer's release store, so header and pixels read after an even
// sequence are at least as new as that sequence.
std::uint64_t loadSequence(const unsigned char* map)
{
    return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(map + kSequenceAt), __ATOMIC_ACQUIRE);
}

void storeSequence(unsigned char* map, std::uint64_t value)
{
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(map + kSequenceAt), value, __ATOMIC_RELEASE);
}

} // namespace

FrameReader::~FrameReader()
{
    if (map_)
        ::munmap(const_cast<unsigned char*>(map_), kSize);
    if (fd_ >= 0)
        ::close(fd_);
}

bool FrameReader::create(std::string* error)
{
    // On any failure the descriptor is closed and reset, so descriptor() stays -1.
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    };
    fd_ = ::memfd_create("tavrel-applet-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0)
        return fail("memfd_create");
    // Pages are taken as they are written: the size is an upper bound, not what it costs.
    if (::ftruncate(fd_, static_cast<off_t>(kSize)) != 0)
        return fail("ftruncate");
    // A process that shrank it would end this one by SIGBUS on the next read.
    if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return fail("F_ADD_SEALS");
    void* map = ::mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED)
        return fail("mmap");
    map_ = static_cast<const unsigned char*>(map);
    return true;
}

bool FrameReader::read(QImage& into, QSize largest)
{
    if (!map_)
        return false;
    const std::uint64_t before = loadSequence(map_);
    // Odd means the writer is inside write(); equal to last_ means this picture, or a rejected
    // header, was already dealt with.
    if ((before & 1) || before == last_)
        return false;
    if (read32(map_ + kMagicAt) != kMagic || read32(map_ + kVersionAt) != kVersion)
        return false;
    const std::uint32_t width = read32(map_ + kWidthAt);
    const std::uint32_t height = read32(map_ + kHeightAt);
    const std::uint32_t line = read32(map_ + kLineAt);
    const std::uint32_t widest = static_cast<std::uint32_t>(std::min(largest.width(), kLargestSide));
    const std::uint32_t highest = static_cast<std::uint32_t>(std::min(largest.height(), kLargestSide));
    // Example: 1920 by 1080 with 7680 bytes a line passes under a largest of 1920 by 1080. The
    // product is taken in 64 bits so a forged line and height cannot wrap, and a rejected sequence
    // is remembered so it is not checked again.
    if (width == 0 || height == 0 || width > widest || height > highest || line < width * 4u ||
        std::uint64_t(line) * height > kPictureBytes) {
        last_ = before;
        return false;
    }
    const QSize size(static_cast<int>(width), static_cast<int>(height));
    if (into.size() != size || into.format() != QImage::Format_RGB32)
        into = QImage(size, QImage::Format_RGB32);
    if (into.isNull())
        return false;
    const unsigned char* from = map_ + kHeaderSize;
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(into.scanLine(static_cast<int>(y)), from + std::size_t(y) * line, std::size_t(width) * 4);
    // The fence keeps the pixel loads before the second sequence load, which decides whether the
    // copy is whole.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (loadSequence(map_) != before)
        return false; // written meanwhile: the next look takes the newer one
    last_ = before;
    return true;
}

void FrameReader::trim(QSize size)
{
    if (fd_ < 0)
        return;
    // Example: 100 by 100 keeps 64 + 40000 = 40064 bytes, rounded up to 40960 with 4096-byte
    // pages; the rest is punched out, and KEEP_SIZE leaves the sealed size alone.
    const std::size_t keep = kHeaderSize + std::size_t(std::clamp(size.width(), 0, kLargestSide)) *
                                               std::size_t(std::clamp(size.height(), 0, kLargestSide)) * 4;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t from = (keep + page - 1) / page * page;
    if (from < kSize)
        ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                    static_cast<off_t>(kSize - from));
}

unsigned FrameReader::refusedCalls() const
{
    return map_ ? __atomic_load_n(reinterpret_cast<const unsigned*>(map_ + kRefusedAt), __ATOMIC_RELAXED) : 0;
}

FrameWriter::~FrameWriter()
{
    if (map_)
        ::munmap(map_, kSize);
}

bool FrameWriter::open(int fd)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) != kSize)
        return false;
    void* map = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return false;
    map_ = static_cast<unsigned char*>(map);
    // Starting from the even value already there keeps the sequence rising, so a new picture does
    // not repeat the reader's last_.
    sequence_ = loadSequence(map_) & ~std::uint64_t(1);
    return true;
}

unsigned* FrameWriter::refusalWord()
{
    return map_ ? reinterpret_cast<unsigned*>(map_ + kRefusedAt) : nullptr;
}

bool FrameWriter::write(const QImage& picture)
{
    if (!map_ || picture.isNull())
        return false;
    const QImage pixels = picture.format() == QImage::Format_RGB32 ? picture
                                                                    : picture.convertToFormat(QImage::Format_RGB32);
    const int width = std::min(pixels.width(), kLargestSide);
    const int height = std::min(pixels.height(), kLargestSide);
    // Odd from here until the matching store below; each picture advances the sequence by two.
    storeSequence(map_, ++sequence_);
    write32(map_ + kMagicAt, kMagic);
    write32(map_ + kVersionAt, kVersion);
    write32(map_ + kWidthAt, static_cast<std::uint32_t>(width));
    write32(map_ + kHeightAt, static_cast<std::uint32_t>(height));
    // Lines are packed tightly; only the first width pixels of each of the first height lines are
    // copied.
    write32(map_ + kLineAt, static_cast<std::uint32_t>(width) * 4);
    unsigned char* to = map_ + kHeaderSize;
    for (int y = 0; y < height; ++y)
        std::memcpy(to + std::size_t(y) * width * 4, pixels.constScanLine(y), std::size_t(width) * 4);
    storeSequence(map_, ++sequence_);
    return true;
}

} // namespace tavrel::appletframes
