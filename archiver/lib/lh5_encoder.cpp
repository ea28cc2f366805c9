#include "archiver/lib/lh5_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "archiver/lib/huffman.h"

namespace gravlin::lha {

namespace {

constexpr std::size_t kWindow = 8192;     // largest distance
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int kCodeSymbols = 510;         // NC: 256 literals + 254 lengths
constexpr int kPosSymbols = 14;           // NP for -lh5-
constexpr int kPosBits = 4;               // PBIT
constexpr int kTreeSymbols = 19;          // NT
constexpr int kTreeBits = 5;              // TBIT
constexpr int kCodeCountBits = 9;         // CBIT
constexpr int kMaxCodeLength = 16;
constexpr int kHashBits = 15;
constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;
constexpr std::size_t kPrevSize = 2 * kWindow;
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr std::size_t kPadding = 16;      // lets the match loop read 8 bytes at a time

inline uint32_t hash3(const uint8_t *p)
{
    const uint32_t v = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    return (v * 2654435761u) >> (32 - kHashBits);
}

inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Length of the common prefix of a and b, at most limit.
inline int matchLength(const uint8_t *a, const uint8_t *b, int limit)
{
    int n = 0;
    while (n + 8 <= limit) {
        const uint64_t diff = load64(a + n) ^ load64(b + n);
        if (diff != 0)
            return n + (std::countr_zero(diff) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// Position code of an offset: its bit length (0 for 0, 1 for 1, 2 for 2..3, ...).
inline int positionCode(uint32_t offset)
{
    return offset == 0 ? 0 : std::bit_width(offset);
}

// Walks the literal/length code lengths as the pre-tree codes them: runs of
// zeros become the symbols 0 (one zero), 1 (3..18 zeros, 4 more bits) and
// 2 (20.. zeros, 9 more bits); a length k becomes symbol k + 2.
template <class Emit>
void walkCodeLengths(const uint8_t *lengths, int n, Emit emit)
{
    int i = 0;
    while (i < n) {
        const int len = lengths[i++];
        if (len != 0) {
            emit(len + 2, 0u, 0);
            continue;
        }
        int run = 1;
        while (i < n && lengths[i] == 0) {
            ++i;
            ++run;
        }
        if (run <= 2) {
            for (int k = 0; k < run; ++k)
                emit(0, 0u, 0);
        } else if (run <= 18) {
            emit(1, static_cast<uint32_t>(run - 3), 4);
        } else if (run == 19) {
            emit(0, 0u, 0);
            emit(1, 15u, 4);
        } else {
            emit(2, static_cast<uint32_t>(run - 20), 9);
        }
    }
}

int firstUsed(const uint32_t *freq, int symbols)
{
    for (int s = 0; s < symbols; ++s)
        if (freq[s])
            return s;
    return 0;
}

// Writes a table of code lengths the way the pre-tree and the position table
// are stored: 3 bits each, 7 and up as 7 plus a run of 1 bits ended by 0.
// After skipAfter lengths a 2-bit count of following zero lengths is written
// (the pre-tree only; skipAfter < 0 for none).
template <class Out>
void putLengths(Out &out, const uint8_t *lengths, int symbols, int countBits, int skipAfter)
{
    int n = symbols;
    while (n > 0 && lengths[n - 1] == 0)
        --n;
    out.put(static_cast<uint32_t>(n), countBits);
    int i = 0;
    while (i < n) {
        const int len = lengths[i++];
        if (len <= 6) {
            out.put(static_cast<uint32_t>(len), 3);
        } else {
            out.put(7, 3);
            out.put((1u << (len - 6)) - 2, len - 6);
        }
        if (i == skipAfter) {
            int zeros = 0;
            while (zeros < 3 && i + zeros < n && lengths[i + zeros] == 0)
                ++zeros;
            out.put(static_cast<uint32_t>(zeros), 2);
            i += zeros;
        }
    }
}

// Counts bits instead of writing them, to price a block.
struct BitCounter {
    uint64_t bits = 0;
    void put(uint32_t, int count) { bits += static_cast<uint64_t>(count); }
};

} // namespace

namespace detail {

// Everything a block's header says, and the codes it defines.
struct BlockTables {
    uint32_t codeFreq[kCodeSymbols];
    uint32_t posFreq[kPosSymbols];
    uint8_t codeLen[kCodeSymbols];
    uint16_t codeBits[kCodeSymbols];
    uint8_t posLen[kPosSymbols];
    uint16_t posBits[kPosSymbols];
    uint8_t treeLen[kTreeSymbols];
    uint16_t treeBits[kTreeSymbols];
    int codeUsed = 0;
    int codeOnly = 0;   // the symbol, when codeUsed == 1
    int codeCount = 0;  // code lengths written: last used symbol + 1
    int posUsed = 0;
    int posOnly = 0;
    int treeUsed = 0;
    int treeOnly = 0;

    // Huffman tables from the frequencies; the codes themselves only when
    // the block is to be written, not when it is only priced.
    void build(bool withCodes)
    {
        codeUsed = buildCodeLengths(codeFreq, kCodeSymbols, kMaxCodeLength, codeLen);
        if (codeUsed == 1) {
            codeOnly = firstUsed(codeFreq, kCodeSymbols);
        } else {
            if (withCodes)
                buildCanonicalCodes(codeLen, kCodeSymbols, codeBits);
            codeCount = kCodeSymbols;
            while (codeCount > 0 && codeLen[codeCount - 1] == 0)
                --codeCount;
            uint32_t treeFreq[kTreeSymbols] = {};
            walkCodeLengths(codeLen, codeCount, [&](int symbol, uint32_t, int) { ++treeFreq[symbol]; });
            treeUsed = buildCodeLengths(treeFreq, kTreeSymbols, kMaxCodeLength, treeLen);
            if (treeUsed == 1)
                treeOnly = firstUsed(treeFreq, kTreeSymbols);
            else if (withCodes)
                buildCanonicalCodes(treeLen, kTreeSymbols, treeBits);
        }
        posUsed = buildCodeLengths(posFreq, kPosSymbols, kMaxCodeLength, posLen);
        if (posUsed <= 1)
            posOnly = firstUsed(posFreq, kPosSymbols);
        else if (withCodes)
            buildCanonicalCodes(posLen, kPosSymbols, posBits);
    }

    // The three tables as the block header stores them. A table with a
    // single symbol uses the short form: count 0, then the symbol, which
    // then costs no bits at all.
    template <class Out>
    void put(Out &out) const
    {
        if (codeUsed == 1) {
            out.put(0, kTreeBits);
            out.put(0, kTreeBits);
            out.put(0, kCodeCountBits);
            out.put(static_cast<uint32_t>(codeOnly), kCodeCountBits);
        } else {
            if (treeUsed == 1) {
                out.put(0, kTreeBits);
                out.put(static_cast<uint32_t>(treeOnly), kTreeBits);
            } else {
                putLengths(out, treeLen, kTreeSymbols, kTreeBits, 3);
            }
            out.put(static_cast<uint32_t>(codeCount), kCodeCountBits);
            walkCodeLengths(codeLen, codeCount, [&](int symbol, uint32_t extra, int extraBits) {
                out.put(treeBits[symbol], treeLen[symbol]);
                out.put(extra, extraBits);
            });
        }
        if (posUsed <= 1) {
            out.put(0, kPosBits);
            out.put(static_cast<uint32_t>(posOnly), kPosBits);
        } else {
            putLengths(out, posLen, kPosSymbols, kPosBits, -1);
        }
    }

    // Bits of the block: header and codes (the extra position bits are left
    // out: they are the same however the codes are cut into blocks).
    uint64_t cost() const
    {
        BitCounter counter;
        counter.put(0, 16);
        put(counter);
        uint64_t bits = counter.bits;
        for (int s = 0; s < kCodeSymbols; ++s)
            bits += static_cast<uint64_t>(codeFreq[s]) * codeLen[s];
        for (int s = 0; s < kPosSymbols; ++s)
            bits += static_cast<uint64_t>(posFreq[s]) * posLen[s];
        return bits;
    }
};

} // namespace detail

Lh5Encoder::Lh5Encoder(Output output, EncoderSettings settings)
    : m_output(std::move(output)),
      m_settings(settings),
      m_buffer(kBufferSize + kPadding, 0),
      m_head(kHashSize, -1),
      m_prev(kPrevSize, -1)
{
    m_settings.segmentCodes = std::clamp(m_settings.segmentCodes, 1, 65535);
    m_settings.minBlockCodes = std::max(m_settings.minBlockCodes, 1);
    m_settings.maxChain = std::max(m_settings.maxChain, 1);
    m_settings.niceLength = std::clamp(m_settings.niceLength, kMinMatch, kMaxMatch);
    m_codes.reserve(static_cast<std::size_t>(m_settings.segmentCodes));
}

Lh5Encoder::~Lh5Encoder() = default;

bool Lh5Encoder::write(const uint8_t *data, std::size_t length)
{
    while (length > 0 && !m_failed) {
        if (m_end == kBufferSize) {
            parse(false);
            slide();
        }
        const std::size_t n = std::min(length, kBufferSize - m_end);
        std::memcpy(m_buffer.data() + m_end, data, n);
        m_end += n;
        data += n;
        length -= n;
    }
    return !m_failed;
}

bool Lh5Encoder::finish()
{
    parse(true);
    flushSegment();
    m_bits.flushToByte();
    drain();
    return !m_failed;
}

void Lh5Encoder::slide()
{
    // Keep the window behind the parse position and anything not yet hashed.
    std::size_t keep = m_pos > kWindow + 1 ? m_pos - kWindow - 1 : 0;
    keep = std::min(keep, m_hashNext);
    if (keep == 0)
        return;
    std::memmove(m_buffer.data(), m_buffer.data() + keep, m_end - keep);
    m_base += keep;
    m_end -= keep;
    m_pos -= keep;
    m_hashNext -= keep;
}

void Lh5Encoder::insertBelow(std::size_t index)
{
    while (m_hashNext < index && m_hashNext + kMinMatch <= m_end) {
        const uint32_t h = hash3(m_buffer.data() + m_hashNext);
        const int64_t position = static_cast<int64_t>(m_base + m_hashNext);
        m_prev[static_cast<std::size_t>(position) & (kPrevSize - 1)] = m_head[h];
        m_head[h] = position;
        ++m_hashNext;
    }
    m_hashNext = std::max(m_hashNext, index);
}

int Lh5Encoder::findMatch(std::size_t index, int bestSoFar, int chain, uint32_t &distance)
{
    const int limit = static_cast<int>(std::min<std::size_t>(kMaxMatch, m_end - index));
    if (limit < kMinMatch)
        return 0;
    const uint8_t *here = m_buffer.data() + index;
    const int64_t position = static_cast<int64_t>(m_base + index);
    const int64_t oldest = position - static_cast<int64_t>(kWindow);
    int best = std::max(bestSoFar, kMinMatch - 1);
    int found = 0;
    int64_t candidate = m_head[hash3(here)];
    while (candidate >= 0 && candidate >= oldest && chain-- > 0) {
        const uint8_t *there = m_buffer.data() + static_cast<std::size_t>(candidate - static_cast<int64_t>(m_base));
        // Cheap test first: a longer match must agree at the current best length.
        if (there[best] == here[best] && there[0] == here[0] && there[1] == here[1]) {
            const int len = matchLength(there, here, limit);
            if (len > best) {
                best = len;
                found = len;
                distance = static_cast<uint32_t>(position - candidate);
                if (len >= m_settings.niceLength || len == limit)
                    break;
            }
        }
        const int64_t next = m_prev[static_cast<std::size_t>(candidate) & (kPrevSize - 1)];
        if (next >= candidate)
            break;
        candidate = next;
    }
    return found;
}

void Lh5Encoder::parse(bool atEnd)
{
    const std::size_t limit = atEnd ? m_end : (m_end > kMaxMatch ? m_end - kMaxMatch : 0);
    while (m_pos < limit && !m_failed) {
        insertBelow(m_pos);
        int length = 0;
        uint32_t distance = 0;
        if (m_pos + kMinMatch <= m_end) {
            if (m_prevLength < m_settings.lazyLimit) {
                const int chain =
                    m_prevLength >= m_settings.goodLength ? m_settings.maxChain / 4 + 1 : m_settings.maxChain;
                length = findMatch(m_pos, m_prevLength, chain, distance);
            }
            insertBelow(m_pos + 1);
        }
        if (m_prevLength >= kMinMatch && length <= m_prevLength) {
            // The match that starts one byte back is at least as good: take it.
            match(m_prevLength, m_prevDistance);
            m_pos += static_cast<std::size_t>(m_prevLength) - 1;
            m_prevLength = 0;
            m_pendingLiteral = false;
            continue;
        }
        if (m_pendingLiteral)
            literal(m_buffer[m_pos - 1]);
        m_pendingLiteral = true;
        m_prevLength = length;
        m_prevDistance = distance;
        ++m_pos;
    }
    if (atEnd && m_pendingLiteral) {
        literal(m_buffer[m_pos - 1]);
        m_pendingLiteral = false;
    }
}

void Lh5Encoder::literal(uint8_t byte)
{
    m_codes.push_back({byte, 0});
    if (m_codes.size() == static_cast<std::size_t>(m_settings.segmentCodes))
        flushSegment();
}

void Lh5Encoder::match(int length, uint32_t distance)
{
    m_codes.push_back({static_cast<uint16_t>(256 + length - kMinMatch), static_cast<uint16_t>(distance - 1)});
    if (m_codes.size() == static_cast<std::size_t>(m_settings.segmentCodes))
        flushSegment();
}

void Lh5Encoder::tablesFor(std::size_t begin, std::size_t end, detail::BlockTables &tables, bool withCodes) const
{
    std::fill(std::begin(tables.codeFreq), std::end(tables.codeFreq), 0);
    std::fill(std::begin(tables.posFreq), std::end(tables.posFreq), 0);
    for (std::size_t i = begin; i < end; ++i) {
        const Code &code = m_codes[i];
        ++tables.codeFreq[code.symbol];
        if (code.symbol >= 256)
            ++tables.posFreq[positionCode(code.offset)];
    }
    tables.build(withCodes);
}

// The cheapest way to code [begin, end) as whole blocks, trying it as one
// block and as its two halves (each split further the same way). The
// frequencies of a range are the sums of its halves', so every code is
// counted once however deep the splitting goes.
uint64_t Lh5Encoder::splitCost(std::size_t begin, std::size_t end, std::vector<std::size_t> &cuts,
                               detail::BlockTables &tables)
{
    const auto minimum = static_cast<std::size_t>(m_settings.minBlockCodes);
    if (end - begin < 2 * minimum) {
        tablesFor(begin, end, tables, false);
        return tables.cost();
    }
    const std::size_t middle = begin + (end - begin) / 2;
    std::vector<std::size_t> left;
    std::vector<std::size_t> right;
    auto rightTables = std::make_unique<detail::BlockTables>();
    const uint64_t split = splitCost(begin, middle, left, tables) + splitCost(middle, end, right, *rightTables);
    for (int s = 0; s < kCodeSymbols; ++s)
        tables.codeFreq[s] += rightTables->codeFreq[s];
    for (int s = 0; s < kPosSymbols; ++s)
        tables.posFreq[s] += rightTables->posFreq[s];
    tables.build(false);
    const uint64_t whole = tables.cost();
    if (split >= whole)
        return whole;
    cuts.insert(cuts.end(), left.begin(), left.end());
    cuts.push_back(middle);
    cuts.insert(cuts.end(), right.begin(), right.end());
    return split;
}

void Lh5Encoder::flushSegment()
{
    if (m_codes.empty())
        return;
    std::vector<std::size_t> cuts;
    auto tables = std::make_unique<detail::BlockTables>();
    splitCost(0, m_codes.size(), cuts, *tables);
    cuts.push_back(m_codes.size());
    std::size_t begin = 0;
    for (std::size_t end : cuts) {
        writeBlock(begin, end);
        begin = end;
    }
    m_codes.clear();
    drain();
}

void Lh5Encoder::writeBlock(std::size_t begin, std::size_t end)
{
    auto tables = std::make_unique<detail::BlockTables>();
    tablesFor(begin, end, *tables, true);
    m_bits.put(static_cast<uint32_t>(end - begin), 16);
    tables->put(m_bits);
    const detail::BlockTables &t = *tables;
    for (std::size_t i = begin; i < end; ++i) {
        const Code code = m_codes[i];
        m_bits.put(t.codeBits[code.symbol], t.codeLen[code.symbol]);
        if (code.symbol >= 256) {
            const int p = positionCode(code.offset);
            m_bits.put(t.posBits[p], t.posLen[p]);
            if (p >= 2)
                m_bits.put(code.offset & ((1u << (p - 1)) - 1), p - 1);
        }
    }
}

bool Lh5Encoder::drain()
{
    std::vector<uint8_t> &bytes = m_bits.bytes();
    if (!bytes.empty() && !m_failed) {
        if (!m_output(bytes.data(), bytes.size()))
            m_failed = true;
        else
            m_packed += bytes.size();
    }
    m_bits.drained();
    return !m_failed;
}

} // namespace gravlin::lha
