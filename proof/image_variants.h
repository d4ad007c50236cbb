#pragma once
// A still picture hashed as every screen section would show it: its 8-bit RGB form and its
// 4:2:2 forms, the way the engine hashes the frames it sends.

#include "proof/frame_proof_record.h"

class QImage;

namespace tavrel {

struct ImageVariantRecords {
    FrameProofRecord rgb;
    FrameProofRecord yuv601;
    // Filled by the same conversion as yuv601 (the engine has one), so its hash equals that one.
    FrameProofRecord yuv709;
};

// Takes the screen list lock and each screen's lock shared while it hashes the sections.
ImageVariantRecords hashImageVariants(const QImage& image);

} // namespace tavrel
