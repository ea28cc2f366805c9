#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TFile;

namespace gravlin {

/// How wide a name shows in the grid, in character cells: each character
/// one cell, a character of three or four UTF-8 bytes (CJK and the like,
/// drawn about twice as wide) two. Bytes that are no UTF-8 count one each.
std::size_t nameCells(std::string_view name);

/// The `count` names of the list that take the most cells (ties in list
/// order), widest first: the window measures these in the grid's font to
/// size the name column, without measuring a million names. A long list is
/// looked through in parts on up to @p threads threads (0: one per
/// processor), to the same names.
std::vector<std::string> longestNames(const TFile &list, std::size_t count, unsigned threads = 0);

} // namespace gravlin
