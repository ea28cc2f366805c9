#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gravlin {

struct Condition;

/// A file name (or the wanted-name pattern) cut at its extension.
struct NameParts {
    /// The name without its extension; may be empty (".txt").
    std::string_view name;
    /// The extension without its dot; "*" when the name has none or when it
    /// ends in a bare dot.
    std::string_view ext;
};

/// Splits a name at the last "." that no "/" follows: "a.txtb.txt" gives
/// "a.txtb" and "txt", "readme" gives "readme" and "*", "abc." gives "abc"
/// and "*". The parts view into @p name (or a static "*").
NameParts splitName(std::string_view name);

/// The wanted-name pattern split into its two parts, the name's and the
/// extension's. "*" in either matches any text.
struct SearchPattern {
    std::string name = "*";
    std::string ext = "*";
};

/// The wanted-name rule's pattern: with "指定ファイル名" checked and a
/// pattern typed, the pattern's two parts (as file-name bytes); otherwise
/// "*" and "*", which match every name.
SearchPattern SetSearchFileName(const Condition &condition);

/// One part of the wanted-name pattern, prepared for matching many texts.
///
/// The match works on bytes, letters a-z and A-Z alike:
/// - "?" takes one position whether or not the text still has a byte there,
///   so "a??" matches "a", "ab" and "abc";
/// - "*" at the pattern's end matches whatever is left, also nothing; any
///   other "*" needs at least one byte of text at its position and then
///   lets the rest of the pattern start at that byte or any later one, but
///   never at the very end of the text ("a*?" does not match "a");
/// - any other byte must be present and equal;
/// - when the pattern ends without "*", the text may not be longer than the
///   pattern, so an empty pattern matches only an empty text.
///
/// Placing each piece between two "*" at its earliest fit finds a match
/// whenever any placement does, so a match costs at most the text length
/// times the pattern length, however many "*" the pattern holds.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern);

    /// @return whether @p text matches the whole pattern.
    bool CheckPattern(std::string_view text) const;

private:
    struct Piece {
        std::size_t start;
        std::size_t length;
    };

    bool fitsAt(std::string_view text, std::size_t at, const Piece &piece) const;

    /// The pattern with a-z folded to A-Z.
    std::string m_folded;
    /// The texts before, between and after the "*"s: one more than stars.
    std::vector<Piece> m_pieces;
    bool m_endsWithStar = false;
};

/// Both parts of the wanted-name pattern, prepared once for a whole list.
class NameMatcher {
public:
    explicit NameMatcher(const SearchPattern &pattern);

    /// Whether @p fileName matches: its name part (splitName) must match the
    /// pattern's name part, and then its extension part the pattern's
    /// extension part.
    bool MyCompare(std::string_view fileName) const;

private:
    WildcardPattern m_name;
    WildcardPattern m_ext;
};

} // namespace gravlin
