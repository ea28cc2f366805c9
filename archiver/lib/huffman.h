#pragma once

#include <cstdint>

namespace gravlin::lha {

/// Huffman code lengths for symbol frequencies, no code longer than
/// maxLength. Unused symbols get length 0. With two or more used symbols the
/// code is complete (what LHA decoders require); with one used symbol its
/// length is 0, meaning the block writes the table's single-symbol form.
/// @param frequencies  count of each symbol
/// @param symbols      number of symbols (at most 512)
/// @param maxLength    longest code allowed (at most 16)
/// @param lengths      out: one length per symbol
/// @return number of used symbols
int buildCodeLengths(const uint32_t *frequencies, int symbols, int maxLength, uint8_t *lengths);

/// Canonical codes for the lengths: shorter codes first, codes of one length
/// consecutive in symbol order, the first code all zeros.
void buildCanonicalCodes(const uint8_t *lengths, int symbols, uint16_t *codes);

} // namespace gravlin::lha
