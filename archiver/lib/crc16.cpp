#include "archiver/lib/crc16.h"

#include <array>

namespace gravlin::lha {

namespace {

// Eight tables let the loop take eight bytes per step ("slicing by 8"); the
// CRC runs over every byte we add or extract, so it must not be the slow part.
struct Tables {
    std::array<std::array<uint16_t, 256>, 8> t{};

    constexpr Tables()
    {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
            t[0][i] = static_cast<uint16_t>(crc);
        }
        for (unsigned i = 0; i < 256; ++i)
            for (unsigned k = 1; k < 8; ++k)
                t[k][i] = static_cast<uint16_t>(t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8));
    }
};

constexpr Tables kTables;

} // namespace

uint16_t crc16Update(uint16_t crc, const void *data, std::size_t length)
{
    const auto &t = kTables.t;
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t c = crc;
    while (length >= 8) {
        const uint32_t lo = (p[0] | (p[1] << 8)) ^ c;
        c = t[7][lo & 0xFF] ^ t[6][lo >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]]
            ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        length -= 8;
    }
    while (length--)
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return static_cast<uint16_t>(c);
}

} // namespace gravlin::lha
