/*
 * Hashes a still picture the way each screen section would see it. The picture is first brought to
 * packed 8-bit RGB, then converted to a 4:2:2 image from that RGB copy. Every section of every
 * screen hashes both forms into the three records, accumulating tile hashes and luma as it goes.
 */
#include "proof/image_variants.h"

#include "engine/pixels/frame_images.h"
#include "engine/pixels/yuv.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "proof/frame_hash.h"

#include <QImage>

#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

ImageVariantRecords hashImageVariants(const QImage& image)
{
    // Conversion is skipped when the image is already RGB888.
    const QImage rgb = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
    Rgb8Image rgb8(rgb.width(), rgb.height());
    const std::size_t rowBytes = static_cast<std::size_t>(rgb.width()) * 3;
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(rgb8.row(y), rgb.constScanLine(y), rowBytes);
    Yuv422Image yuv(rgb.width(), rgb.height());
    YuvConverter::convert422(rgb8, yuv);
    const PackedImage packedRgb{rgb8.pixels, rgb8.width, rgb8.height};
    const PackedImage packedYuv = packYuvImage(yuv);

    ImageVariantRecords records;
    // The list lock is taken before each screen's lock, the same order used elsewhere for these
    // locks.
    std::shared_lock<std::shared_mutex> screens(screenListLock);
    for (const auto& screen : ScreenList) {
        std::shared_lock<std::shared_mutex> sections(screen->lock);
        for (const auto& section : screen->sections) {
            FrameHasher::hashSectionImage(*section, packedRgb, records.rgb, records.rgb.luma);
            FrameHasher::hashSectionImageDirect(*section, packedYuv, records.yuv601, records.yuv601.luma);
            FrameHasher::hashSectionImageDirect(*section, packedYuv, records.yuv709, records.yuv709.luma);
        }
    }
    return records;
}

} // namespace tavrel
