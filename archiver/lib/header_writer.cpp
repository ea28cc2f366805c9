/*
 * Serializes an entry's metadata into one little-endian byte vector: the sizes are settled first,
 * then the fixed fields and a chain of extensions are filled in.
 */
#include "archiver/lib/header_writer.h"

#include <algorithm>

#include "archiver/lib/crc16.h"

namespace gravlin::lha {

namespace {

void put16(std::vector<uint8_t> &out, std::size_t at, uint32_t value)
{
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t> &out, std::size_t at, uint32_t value)
{
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}

} // namespace

std::vector<uint8_t> buildLevel2Header(const NewEntryHeader &entry)
{
    const std::size_t nameLength = std::min(entry.rawName.size(), kMaxStoredNameLength);
    // The name takes its share first and the folders are cut to what remains, so the total peaks
    // at 26 + 5 + 3 + 3 + 65000 = 65037 and fits 16 bits.
    const std::size_t dirLength = std::min(entry.rawDir.size(), kMaxStoredNameLength - nameLength);
    constexpr std::size_t kBase = 26;
    constexpr std::size_t kCrcExt = 5;   // type, CRC (2), next size (2)
    const std::size_t nameExt = 3 + nameLength;
    const std::size_t dirExt = dirLength > 0 ? 3 + dirLength : 0;
    std::size_t total = kBase + kCrcExt + nameExt + dirExt;
    // A 222-byte name without folders gives 26 + 5 + 225 = 256, which becomes 257.
    if ((total & 0xFF) == 0)
        ++total;

    std::vector<uint8_t> h(total, 0);
    put16(h, 0, static_cast<uint32_t>(total));
    for (std::size_t i = 0; i < 5 && i < entry.method.size(); ++i)
        h[2 + i] = static_cast<uint8_t>(entry.method[i]);
    put32(h, 7, entry.packedSize);
    put32(h, 11, entry.originalSize);
    put32(h, 15, entry.unixTime);
    h[19] = 0x20;
    h[20] = 2;
    put16(h, 21, entry.crc);
    h[23] = entry.osId;
    put16(h, 24, kCrcExt);

    std::size_t at = kBase;
    h[at] = 0x00;               // header CRC, filled in below
    put16(h, at + 3, static_cast<uint32_t>(nameExt));
    at += kCrcExt;
    h[at] = 0x01;
    for (std::size_t i = 0; i < nameLength; ++i)
        h[at + 1 + i] = static_cast<uint8_t>(entry.rawName[i]);
    // Each extension ends with the size of the next; 0 ends the chain when there are no folders.
    put16(h, at + 1 + nameLength, static_cast<uint32_t>(dirExt));
    if (dirExt > 0) {
        at += nameExt;
        h[at] = 0x02;
        for (std::size_t i = 0; i < dirLength; ++i)
            h[at + 1 + i] = static_cast<uint8_t>(entry.rawDir[i]);
        put16(h, at + 1 + dirLength, 0);
    }

    // Must come last: the CRC covers every header byte, padding included, with its own two bytes
    // still zero.
    put16(h, kBase + 1, crc16(h.data(), h.size()));
    return h;
}

} // namespace gravlin::lha
