#include "archiver/lib/huffman.h"

#include <algorithm>
#include <cassert>

namespace gravlin::lha {

int buildCodeLengths(const uint32_t *frequencies, int symbols, int maxLength, uint8_t *lengths)
{
    assert(symbols <= 512 && maxLength >= 1 && maxLength <= 16);
    std::fill(lengths, lengths + symbols, 0);
    // Fixed arrays: this runs for every block the encoder prices.
    // Leaves sorted by frequency (rarest first, ties by symbol), then the
    // two-queue merge: inner nodes come out in non-decreasing weight, so no
    // heap is needed.
    uint64_t keys[512];
    int count = 0;
    for (int s = 0; s < symbols; ++s)
        if (frequencies[s] != 0)
            keys[count++] = (static_cast<uint64_t>(frequencies[s]) << 10) | static_cast<uint64_t>(s);
    if (count < 2)
        return count;
    std::sort(keys, keys + count);
    int used[512];
    for (int i = 0; i < count; ++i)
        used[i] = static_cast<int>(keys[i] & 1023);
    const int nodes = 2 * count - 1;
    uint64_t weight[1023];
    int parent[1023];
    for (int i = 0; i < count; ++i)
        weight[i] = frequencies[used[i]];
    int leaf = 0;
    int inner = count;
    auto take = [&](int made) {
        if (leaf < count && (inner >= made || weight[leaf] <= weight[inner]))
            return leaf++;
        return inner++;
    };
    for (int made = count; made < nodes; ++made) {
        const int a = take(made);
        const int b = take(made);
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = made;
    }

    // Depth of every node; the root is the last one made.
    int depth[1023];
    depth[nodes - 1] = 0;
    for (int i = nodes - 2; i >= 0; --i)
        depth[i] = depth[parent[i]] + 1;
    int lengthCount[18] = {};
    for (int i = 0; i < count; ++i)
        ++lengthCount[std::min(depth[i], maxLength)];

    // Capping the depths over-fills the code space; move leaves down one
    // level at a time until the lengths form a complete code again.
    uint64_t total = 0;
    for (int len = 1; len <= maxLength; ++len)
        total += static_cast<uint64_t>(lengthCount[len]) << (maxLength - len);
    const uint64_t full = uint64_t{1} << maxLength;
    while (total > full) {
        --lengthCount[maxLength];
        for (int len = maxLength - 1; len > 0; --len) {
            if (lengthCount[len] != 0) {
                --lengthCount[len];
                lengthCount[len + 1] += 2;
                break;
            }
        }
        --total;
    }

    // The rarest symbols get the longest codes.
    int index = 0;
    for (int len = maxLength; len >= 1; --len)
        for (int k = 0; k < lengthCount[len]; ++k)
            lengths[used[index++]] = static_cast<uint8_t>(len);
    return count;
}

void buildCanonicalCodes(const uint8_t *lengths, int symbols, uint16_t *codes)
{
    unsigned count[18] = {};
    for (int s = 0; s < symbols; ++s)
        ++count[lengths[s]];
    unsigned next[18] = {};
    for (int len = 1; len < 17; ++len)
        next[len + 1] = (next[len] + count[len]) << 1;
    for (int s = 0; s < symbols; ++s)
        codes[s] = lengths[s] ? static_cast<uint16_t>(next[lengths[s]]++) : 0;
}

} // namespace gravlin::lha
