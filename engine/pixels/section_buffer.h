#pragma once
// One section frame's storage, laid out by its pixel format: an RGB picture (16-bit for Rgb16
// and L, 8-bit otherwise) and, for the YUV formats, the converted picture the packets take.
// The engine keeps three per section and reuses them from frame to frame.

#include "engine/pixels/frame_images.h"
#include "engine/pixels/frame_info.h"

#include <memory>

namespace tavrel {

class SectionBuffer {
public:
    // The RGB picture: one of the two pointers is set, or neither when there is no storage.
    struct RgbStorage {
        Rgb16Image* rgb16 = nullptr;
        Rgb8Image* rgb8 = nullptr;
        explicit operator bool() const { return rgb16 || rgb8; }
    };

    SectionBuffer() = default;
    // Storage for fi, sized as `ensure` wants it so the first frame does not reallocate.
    // Throws std::runtime_error "Unknown screen format" for a format outside 0..5 and
    // std::out_of_range for a tile type outside the tile type table.
    explicit SectionBuffer(const FrameInfo& fi);

    // The present storage when it was made for fi and has the size fi needs; otherwise
    // reallocates. Allocates nothing while fi stays the same.
    RgbStorage ensure(const FrameInfo& fi);
    // Drops the storage and allocates afresh for fi; a format above 5 (or below 0) leaves
    // the buffer without storage.
    void reallocate(const FrameInfo& fi);
    void release();

    const FrameInfo& frameInfo() const { return info_; }
    RgbStorage rgb() const { return {rgb16_.get(), rgb8_.get()}; }
    Rgb16Image* rgb16() const { return rgb16_.get(); }
    Rgb8Image* rgb8() const { return rgb8_.get(); }
    Yuv422Image* yuv422() const { return yuv422_.get(); }
    Yuv420Image* yuv420() const { return yuv420_.get(); }

    // Width and height a picture for fi must have: its pixel size, or its tile grid when
    // that is larger.
    static std::int32_t requiredWidth(const FrameInfo& fi);
    static std::int32_t requiredHeight(const FrameInfo& fi);

private:
    FrameInfo info_;
    std::unique_ptr<Rgb16Image> rgb16_;
    std::unique_ptr<Rgb8Image> rgb8_;
    std::unique_ptr<Yuv422Image> yuv422_;
    std::unique_ptr<Yuv420Image> yuv420_;
};

} // namespace tavrel
