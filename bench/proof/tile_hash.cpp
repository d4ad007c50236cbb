// Proof-of-play tile hashes: time per tile of each kernel, so the live hashing of every proof
// tile of every frame can be weighed against the frame budget (a 16.7 ms frame at 60 Hz).
//
//   bench_tile_hash [Google Benchmark options]

#include "proof/frame_hash.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace tavrel;

namespace {

void tileHash(benchmark::State& state, PixelLayout layout, std::size_t bytesPerPixel)
{
    const auto side = static_cast<int>(state.range(0));
    const std::size_t stride = static_cast<std::size_t>(side) * bytesPerPixel * 4; // a section 4 tiles wide
    std::vector<std::uint8_t> picture(stride * static_cast<std::size_t>(side));
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    const TileKernel kernel = tileKernel(layout, side, side, true);
    if (kernel == nullptr) {
        state.SkipWithError("no kernel");
        return;
    }
    LumaStats stats;
    for (auto _ : state)
        benchmark::DoNotOptimize(kernel(picture.data(), stride, stats));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("tiles/s = items/s");
}

} // namespace

BENCHMARK_CAPTURE(tileHash, rgb8, PixelLayout::Rgb8, 3)->Arg(40)->Arg(48)->Arg(64)->Arg(128);
BENCHMARK_CAPTURE(tileHash, rgb16, PixelLayout::Rgb16, 6)->Arg(40)->Arg(48)->Arg(64)->Arg(128);
BENCHMARK_CAPTURE(tileHash, yuv422, PixelLayout::Luma, 2)->Arg(40)->Arg(48)->Arg(64)->Arg(128);

BENCHMARK_MAIN();
