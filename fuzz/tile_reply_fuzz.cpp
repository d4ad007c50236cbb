// Replies from the tile network: a datagram read as a tile's status and statistics (the record
// and the Stats datagram), as a proof reply and as a bootloader's data block; the status sent on
// to remote clients as JSON, and the serial printed by the CSV dump.
#include "firmware/bootloader_packets.h"
#include "remote/tile_record.h"
#include "tiles/packet_format.h"
#include "tiles/tile_status.h"
#include "tools/script/tile_csv.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PacketHeader::parse(data, size);
    const TileStatus status = TileStatus::fromHeyYou(data, size);
    TileStats::fromBytes(data, size);
    TileStats::fromStats(data, size);

    // Only entries the datagram wholly holds, read from inside it.
    if (proofReplyEntries(data, size).size() * 30 > size)
        std::abort();
    const ReadBlock block = parseReadDataBlockReply(data, size);
    if (block.present > block.count ||
        (block.present > 0 && (block.data < data || block.data + block.present > data + size)))
        std::abort();
    // The flash writer copies the block's bytes: read them as it does.
    volatile std::uint8_t last = 0;
    for (std::size_t i = 0; i < block.present; ++i)
        last = block.data[i];
    (void)last;

    rapidjson::Document doc;
    const rapidjson::Value json = tileInfoToJson(status, doc.GetAllocator());
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    json.Accept(writer);
    rapidjson::Document back;
    back.Parse<rapidjson::kParseValidateEncodingFlag>(text.GetString(), text.GetSize());
    if (back.HasParseError())
        std::abort(); // clients would get text that is no UTF-8 JSON

    for (const std::string& field : {status.serialText(), status.nameText(), status.inventoryText()}) {
        const std::string csv = script::csvField(field);
        for (const char c : csv) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\n' && c != '\r') || byte == 0x7F)
                std::abort(); // a control byte would reach the terminal
        }
        if (csv.find_first_of(",\"\r\n") != std::string::npos && csv.front() != '"')
            std::abort(); // unquoted, the field would forge columns or rows
    }
    return 0;
}
