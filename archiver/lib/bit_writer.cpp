/*
 * Turns the pending bits of the accumulator into bytes, highest bits first. Spilling runs during
 * writing, flushing ends the stream.
 */
#include "archiver/lib/bit_writer.h"

namespace gravlin::lha {

void BitWriter::spill()
{
    // Hand over whole 32-bit words; fewer than 32 bits stay pending.
    while (m_bits >= 32) {
        // Bits above m_bits are stale leftovers; the cast drops them.
        const uint32_t word = static_cast<uint32_t>(m_acc >> (m_bits - 32));
        m_bytes.push_back(static_cast<uint8_t>(word >> 24));
        m_bytes.push_back(static_cast<uint8_t>(word >> 16));
        m_bytes.push_back(static_cast<uint8_t>(word >> 8));
        m_bytes.push_back(static_cast<uint8_t>(word));
        m_bits -= 32;
    }
}

void BitWriter::flushToByte()
{
    while (m_bits >= 8) {
        m_bytes.push_back(static_cast<uint8_t>(m_acc >> (m_bits - 8)));
        m_bits -= 8;
    }
    // Three pending bits 101 become 10100000, and bitCount then includes the padding.
    if (m_bits > 0) {
        m_bytes.push_back(static_cast<uint8_t>(m_acc << (8 - m_bits)));
        m_bits = 0;
    }
    m_acc = 0;
}

} // namespace gravlin::lha
