#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "archiver/lib/bit_writer.h"

namespace gravlin::lha {

namespace detail {
struct BlockTables;
}

/// How hard the -lh5- encoder looks for matches.
struct EncoderSettings {
    int maxChain = 256;      ///< candidates tried per position
    int goodLength = 32;     ///< after a match this long, try a quarter as many
    int lazyLimit = 128;     ///< after a match this long, take it without looking one byte further
    int niceLength = 256;    ///< stop looking once a match is this long
    int segmentCodes = 65535; ///< codes gathered before choosing block boundaries, at most 65535
    int minBlockCodes = 1024; ///< smallest block the splitter makes
};

/// The -lh5- compressor: an 8 KiB sliding window searched through hash
/// chains with one step of lazy matching, coded in blocks that carry their
/// own Huffman tables. The codes are gathered in segments; each segment is
/// cut into the blocks that code it in the fewest bits (halving it as long as
/// that pays). Takes the input in pieces of any size and hands the packed
/// bytes to an output function as they are made.
class Lh5Encoder {
public:
    /// Receives packed bytes; returns false when they cannot be stored.
    using Output = std::function<bool(const uint8_t *data, std::size_t length)>;

    explicit Lh5Encoder(Output output, EncoderSettings settings = {});
    ~Lh5Encoder();
    Lh5Encoder(const Lh5Encoder &) = delete;
    Lh5Encoder &operator=(const Lh5Encoder &) = delete;

    /// Compresses the next input bytes. @return false once the output failed
    bool write(const uint8_t *data, std::size_t length);

    /// Codes what is left and pads the last byte. @return false when the output failed
    bool finish();

    /// Packed bytes handed to the output so far (all of them after finish).
    uint64_t packedSize() const { return m_packed; }

private:
    struct Code {
        uint16_t symbol;  // 0..255 literal, 256 + length - 3 a match
        uint16_t offset;  // distance - 1, for matches
    };

    void parse(bool atEnd);
    void slide();
    void insertBelow(std::size_t index);
    int findMatch(std::size_t index, int bestSoFar, int chain, uint32_t &distance);
    void literal(uint8_t byte);
    void match(int length, uint32_t distance);
    void flushSegment();
    uint64_t splitCost(std::size_t begin, std::size_t end, std::vector<std::size_t> &cuts, detail::BlockTables &tables);
    void tablesFor(std::size_t begin, std::size_t end, detail::BlockTables &tables, bool withCodes) const;
    void writeBlock(std::size_t begin, std::size_t end);
    bool drain();

    Output m_output;
    EncoderSettings m_settings;

    // Input: m_buffer[0] is stream position m_base; bytes up to m_end are valid.
    std::vector<uint8_t> m_buffer;
    std::size_t m_end = 0;
    std::size_t m_pos = 0;
    uint64_t m_base = 0;
    std::size_t m_hashNext = 0;
    std::vector<int64_t> m_head;
    std::vector<int64_t> m_prev;

    // Lazy matching carries one pending match from position to position.
    int m_prevLength = 0;
    uint32_t m_prevDistance = 0;
    bool m_pendingLiteral = false;

    // The segment being collected.
    std::vector<Code> m_codes;

    BitWriter m_bits;
    uint64_t m_packed = 0;
    bool m_failed = false;
};

} // namespace gravlin::lha
