#pragma once

#include <cstddef>
#include <cstdint>

namespace gravlin::lha {

/// Continues a CRC-16/ARC (reflected polynomial 0xA001, initial value 0, no
/// final xor), the checksum LZH archives keep for entry data and level-2 headers.
/// @param crc     the CRC of the bytes before (0 to start)
/// @param data    the next bytes
/// @param length  their count
/// @return the CRC of all bytes so far
uint16_t crc16Update(uint16_t crc, const void *data, std::size_t length);

/// CRC-16/ARC of one block of bytes.
inline uint16_t crc16(const void *data, std::size_t length)
{
    return crc16Update(0, data, length);
}

} // namespace gravlin::lha
