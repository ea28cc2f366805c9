#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gravlin::lha {

/// What a new entry's header records.
struct NewEntryHeader {
    std::string method = "-lh5-";  ///< "-lh5-" or "-lh0-"
    uint32_t packedSize = 0;
    uint32_t originalSize = 0;
    uint32_t unixTime = 0;         ///< last write, seconds since 1970 (UTC)
    uint16_t crc = 0;              ///< CRC-16 of the original data
    uint8_t osId = 'W';            ///< 'W': names are Shift-JIS as on Windows, kept exactly by every reader
    std::string rawName;           ///< file name bytes as stored, no folders
    std::string rawDir;            ///< folder bytes, each folder ended by 0xFF; empty for none
};

/// Longest name, folders included, a level-2 header can hold.
constexpr std::size_t kMaxStoredNameLength = 65000;

/// Builds a level-2 header: the base fields, a header CRC (ext 0x00), the
/// name (ext 0x01) and, when there are folders, the folders (ext 0x02),
/// padded by one byte when its size would end in a 0x00 low
/// byte (which a reader would take for the end of the archive). The header
/// length depends only on the name, so a placeholder can be written first and
/// replaced in place once sizes and CRC are known.
std::vector<uint8_t> buildLevel2Header(const NewEntryHeader &entry);

} // namespace gravlin::lha
