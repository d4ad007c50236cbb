// The tile definition file "tiles.def", and what the packet builders then compute from its rows.
#include "fuzz/scratch_file.h"
#include "tiles/tile_def.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::writeScratch(data, size, "tiles.def");
    tileTypeTable() = TileTypeTable();
    tileTypeTable().load(path);
    for (std::int32_t type = 0; type < TileType::Count; ++type) {
        for (std::int32_t format = 0; format < PixelFormat::Concrete; ++format) {
            const std::uint32_t packets = packetsPerTile(type, format);
            for (std::uint32_t k = 0; k < packets && k < 1024; ++k)
                rowsInPacket(type, format, k);
            rowBytes(type, format);
        }
    }
    return 0;
}
