#pragma once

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

/// Byte-wise comparison after folding a-z to A-Z, bytes taken as unsigned;
/// a text that begins the other is the smaller one. Returns <0, 0 or >0.
int compareAsciiFold(std::string_view a, std::string_view b);

inline bool equalsAsciiFold(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && compareAsciiFold(a, b) == 0;
}

/// True when the name's extension is ".lzh" in any ASCII letter case.
bool hasLzhExtension(std::string_view name);

} // namespace gravlin
