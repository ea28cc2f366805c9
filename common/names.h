#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gravlin {

/// The extension of a file name or path: the text from the last "." that no
/// "/" follows, the dot included; empty when there is no such dot.
/// "a/b.c/d" has none, "list." has ".", "old.lzh.bak" has ".bak".
std::string_view extensionOf(std::string_view name);

/// Folds the ASCII letters a-z to A-Z and leaves every other byte alone.
inline char foldAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string foldedAscii(std::string_view text);

/// Eight bytes of text at once, as loaded from memory, with a-z folded to
/// A-Z: each byte is what foldAscii makes of it.
inline uint64_t foldAsciiWord(uint64_t raw)
{
    // a-z (and only those: bytes of 0x80 and above are never letters) lose
    // their 0x20 bit.
    const uint64_t high = raw & 0x8080808080808080ULL;
    const uint64_t low7 = raw & 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t atLeastA = (low7 + 0x1F1F1F1F1F1F1F1FULL) & 0x8080808080808080ULL;
    const uint64_t aboveZ = (low7 + 0x0505050505050505ULL) & 0x8080808080808080ULL;
    const uint64_t letters = atLeastA & ~aboveZ & ~high;
    return raw - (letters >> 2);
}

/// Byte-wise comparison after folding a-z to A-Z, bytes taken as unsigned;
/// a text that begins the other is the smaller one. Returns <0, 0 or >0.
int compareAsciiFold(std::string_view a, std::string_view b);

inline bool equalsAsciiFold(std::string_view a, std::string_view b)
{
    // Most texts that are equal so are equal byte for byte.
    return a.size() == b.size() && (a == b || compareAsciiFold(a, b) == 0);
}

/// True when the name's extension is ".lzh" in any ASCII letter case.
bool hasLzhExtension(std::string_view name);

} // namespace gravlin
