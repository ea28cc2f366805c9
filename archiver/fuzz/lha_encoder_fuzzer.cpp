// Feeds arbitrary data to the -lh5- encoder, wraps what it packs into an
// archive with our level-2 header writer and decodes it again with the
// decoder the program uses (liblhasa's): every byte must come back. A
// mismatch here is an archive the user made with compress that cannot be
// read back whole.

#include <cstdint>
#include <vector>

#include "archiver/lib/byte_source.h"
#include "archiver/lib/crc16.h"
#include "archiver/lib/entry_decoder.h"
#include "archiver/lib/header_reader.h"
#include "archiver/lib/header_writer.h"
#include "archiver/lib/lh5_encoder.h"

using namespace gravlin::lha;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the effort and how the blocks are cut, so that
    // small segments and many block boundaries are tried as well.
    const uint8_t knobs = data[0];
    ++data;
    --size;
    EncoderSettings settings;
    settings.maxChain = 1 + (knobs & 0x07) * 40;
    settings.lazyLimit = (knobs & 0x08) ? 3 : 128;
    settings.segmentCodes = (knobs & 0x30) == 0 ? 65535 : 16 << ((knobs >> 4) & 0x03);
    settings.minBlockCodes = (knobs & 0x40) ? 1 : 1024;
    settings.niceLength = (knobs & 0x80) ? 3 : 256;

    std::vector<uint8_t> packed;
    Lh5Encoder encoder(
        [&](const uint8_t *bytes, std::size_t length) {
            packed.insert(packed.end(), bytes, bytes + length);
            return true;
        },
        settings);
    // In uneven pieces, as a file is read.
    for (std::size_t at = 0; at < size;) {
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + (at * 7919) % 5000);
        if (!encoder.write(data + at, piece))
            __builtin_trap();
        at += piece;
    }
    if (!encoder.finish() || encoder.packedSize() != packed.size())
        __builtin_trap();

    NewEntryHeader header;
    header.rawName = "fuzz.bin";
    header.originalSize = static_cast<uint32_t>(size);
    header.packedSize = static_cast<uint32_t>(packed.size());
    header.crc = crc16Update(0, data, size);
    std::vector<uint8_t> archive = buildLevel2Header(header);
    archive.insert(archive.end(), packed.begin(), packed.end());
    archive.push_back(0);

    MemorySource source(archive.data(), archive.size());
    ArchiveLayout layout;
    if (!readArchive(source, layout).ok() || layout.entries.size() != 1)
        __builtin_trap();
    std::vector<uint8_t> decoded;
    const Status status = decodeEntry(source, layout.entries[0], [&](const uint8_t *bytes, std::size_t length) {
        decoded.insert(decoded.end(), bytes, bytes + length);
        return true;
    });
    if (!status.ok() || decoded.size() != size || !std::equal(decoded.begin(), decoded.end(), data))
        __builtin_trap();
    return 0;
}
