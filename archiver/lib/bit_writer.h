#pragma once

#include <cstdint>
#include <vector>

namespace gravlin::lha {

/// Collects a bit stream most significant bit first, as the -lh5- format
/// stores it, into a byte buffer the caller drains.
class BitWriter {
public:
    /// Appends the low count bits of value (count 0..32).
    void put(uint32_t value, int count)
    {
        if (count == 0)
            return;
        m_acc = (m_acc << count) | (value & ((count == 32) ? 0xFFFFFFFFu : ((1u << count) - 1)));
        m_bits += count;
        if (m_bits >= 32)
            spill();
    }

    /// Pads the last byte with 0 bits and moves it to the buffer.
    void flushToByte();

    /// The finished bytes so far.
    std::vector<uint8_t> &bytes() { return m_bytes; }

    /// Number of bits written in total (finished bytes and pending bits).
    uint64_t bitCount() const { return m_flushedBytes * 8 + m_bytes.size() * 8 + static_cast<uint64_t>(m_bits); }

    /// Empties the byte buffer after the caller has taken its contents.
    void drained()
    {
        m_flushedBytes += m_bytes.size();
        m_bytes.clear();
    }

private:
    void spill();

    uint64_t m_acc = 0;
    int m_bits = 0;
    std::vector<uint8_t> m_bytes;
    uint64_t m_flushedBytes = 0;
};

} // namespace gravlin::lha
