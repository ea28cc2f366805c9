#include "selection/wildcard.h"

#include <QFile>

#include "common/names.h"
#include "selection/condition.h"

namespace gravlin {

NameParts splitName(std::string_view name)
{
    const std::string_view extension = extensionOf(name);
    NameParts parts;
    parts.name = name.substr(0, name.size() - extension.size());
    parts.ext = extension.size() > 1 ? extension.substr(1) : std::string_view("*");
    return parts;
}

SearchPattern SetSearchFileName(const Condition &condition)
{
    SearchPattern pattern;
    if (condition.wantedName && !condition.namePattern.isEmpty()) {
        // The pattern is compared with file names, which are the bytes the
        // file system gave; the typed text becomes bytes the same way.
        const QByteArray bytes = QFile::encodeName(condition.namePattern);
        const NameParts parts = splitName(std::string_view(bytes.constData(), bytes.size()));
        pattern.name = std::string(parts.name);
        pattern.ext = std::string(parts.ext);
    }
    return pattern;
}

WildcardPattern::WildcardPattern(std::string_view pattern)
    : m_folded(foldedAscii(pattern))
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < m_folded.size(); ++i) {
        if (m_folded[i] == '*') {
            m_pieces.push_back({start, i - start});
            start = i + 1;
        }
    }
    m_pieces.push_back({start, m_folded.size() - start});
    m_endsWithStar = !m_folded.empty() && m_folded.back() == '*';
}

bool WildcardPattern::fitsAt(std::string_view text, std::size_t at, const Piece &piece) const
{
    for (std::size_t i = 0; i < piece.length; ++i) {
        const char p = m_folded[piece.start + i];
        if (p == '?')
            continue;
        if (at + i >= text.size() || foldAscii(text[at + i]) != p)
            return false;
    }
    return true;
}

bool WildcardPattern::CheckPattern(std::string_view text) const
{
    const std::size_t size = text.size();
    const std::size_t stars = m_pieces.size() - 1;

    // The first piece is tied to the start of the text.
    if (!fitsAt(text, 0, m_pieces[0]))
        return false;
    if (stars == 0)
        return size <= m_folded.size();

    // Text position of the star now reached.
    std::size_t starAt = m_pieces[0].length;
    for (std::size_t r = 1; r <= stars; ++r) {
        if (r == stars && m_endsWithStar)
            return true;
        if (starAt >= size)
            return false;
        const Piece &piece = m_pieces[r];
        if (r < stars) {
            // Another star follows: the earliest fit leaves the most room
            // to everything after it, so it is the only one worth taking.
            std::size_t at = starAt;
            while (at < size && !fitsAt(text, at, piece))
                ++at;
            if (at == size)
                return false;
            starAt = at + piece.length;
            continue;
        }
        // The last piece must reach the end of the text (its trailing "?"s
        // may reach past it) and start on a byte of the text.
        std::size_t at = size > piece.length ? size - piece.length : 0;
        if (at < starAt)
            at = starAt;
        for (; at < size; ++at) {
            if (fitsAt(text, at, piece))
                return true;
        }
        return false;
    }
    return false;
}

NameMatcher::NameMatcher(const SearchPattern &pattern)
    : m_name(pattern.name)
    , m_ext(pattern.ext)
{
}

bool NameMatcher::MyCompare(std::string_view fileName) const
{
    const NameParts parts = splitName(fileName);
    return m_name.CheckPattern(parts.name) && m_ext.CheckPattern(parts.ext);
}

} // namespace gravlin
