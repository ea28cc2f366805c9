#include "selection/copy_names.h"

#include <optional>

#include "common/names.h"

namespace gravlin {

namespace {

constexpr std::string_view kCopyJa = "コピー";
constexpr std::string_view kNoJa = "の";
constexpr std::string_view kWideSpace = "　";
// "～": FULLWIDTH TILDE as Windows writes it, WAVE DASH as other systems
// map the same character.
constexpr std::string_view kTildes[] = {"～", "〜"};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSeparator(char c)
{
    return c == ' ' || c == '_' || c == '-';
}

std::string_view trimmedEnd(std::string_view text)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string_view trimmedStart(std::string_view text)
{
    for (;;) {
        if (text.starts_with(' '))
            text.remove_prefix(1);
        else if (text.starts_with(kWideSpace))
            text.remove_prefix(kWideSpace.size());
        else
            return text;
    }
}

// The name a file goes by within its group: an archive entry's last part,
// without the "\#2" of a later listing of one stored name.
std::string_view ownName(std::string_view name)
{
    if (const std::size_t mark = name.rfind("\\#"); mark != std::string_view::npos)
        name = name.substr(0, mark);
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    return name;
}

// "(12)" at the start of @p text: the rest after it, or nothing.
std::optional<std::string_view> afterBracketNumber(std::string_view text)
{
    if (!text.starts_with('('))
        return std::nullopt;
    std::size_t i = 1;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    if (i == 1 || i == text.size() || text[i] != ')')
        return std::nullopt;
    return text.substr(i + 1);
}

// The stem without the counter at its end: "(1)" (spaces before it
// allowed), or a number after " ", "_" or "-"; with @p bare also a number
// straight after a letter ("copy2"). Nothing when it has none, or nothing
// would be left.
std::optional<std::string_view> withoutCounter(std::string_view stem, bool bare)
{
    std::size_t i = stem.size();
    if (stem.ends_with(')')) {
        --i;
        while (i > 0 && isDigit(stem[i - 1]))
            --i;
        if (i == stem.size() - 1 || i == 0 || stem[i - 1] != '(')
            return std::nullopt;
        const std::string_view rest = trimmedEnd(stem.substr(0, i - 1));
        return rest.empty() ? std::nullopt : std::optional(rest);
    }
    while (i > 0 && isDigit(stem[i - 1]))
        --i;
    if (i == stem.size() || i == 0)
        return std::nullopt;
    if (isSeparator(stem[i - 1])) {
        const std::string_view rest = trimmedEnd(stem.substr(0, i - 1));
        return rest.empty() ? std::nullopt : std::optional(rest);
    }
    return bare ? std::optional(stem.substr(0, i)) : std::nullopt;
}

// "Copy of a", "copy_of_a", "Copy (2) of a" (letter case aside).
bool startsAsCopyOf(std::string_view stem)
{
    const std::string folded = foldedAscii(stem);
    std::string_view rest = folded;
    if (!rest.starts_with("COPY"))
        return false;
    rest.remove_prefix(4);
    const auto skipSeparators = [&rest] {
        std::size_t n = 0;
        while (n < rest.size() && isSeparator(rest[n]))
            ++n;
        rest.remove_prefix(n);
        return n > 0;
    };
    if (!skipSeparators())
        return false;
    if (const auto afterNumber = afterBracketNumber(rest)) {
        rest = *afterNumber;
        if (!skipSeparators())
            return false;
    }
    if (!rest.starts_with("OF"))
        return false;
    rest.remove_prefix(2);
    return skipSeparators() && !rest.empty();
}

// "コピー ～ a", "コピー (2) ～ a".
bool startsAsJapaneseCopy(std::string_view stem)
{
    if (!stem.starts_with(kCopyJa))
        return false;
    std::string_view rest = trimmedStart(stem.substr(kCopyJa.size()));
    if (const auto afterNumber = afterBracketNumber(rest))
        rest = trimmedStart(*afterNumber);
    for (const std::string_view tilde : kTildes) {
        if (rest.starts_with(tilde))
            return !trimmedStart(rest.substr(tilde.size())).empty();
    }
    return false;
}

// "a - Copy", "a copy", "a_COPY", "a のコピー", "a - コピー": the word
// after the name, set apart from it.
bool endsAsCopy(std::string_view stem)
{
    const std::string folded = foldedAscii(stem);
    if (folded.size() > 4 && folded.ends_with("COPY") && isSeparator(folded[folded.size() - 5]))
        return true;
    if (!stem.ends_with(kCopyJa))
        return false;
    const std::string_view before = stem.substr(0, stem.size() - kCopyJa.size());
    if (before.ends_with(kNoJa))
        return before.size() > kNoJa.size();
    if (before.ends_with(kWideSpace))
        return before.size() > kWideSpace.size();
    return before.size() > 1 && isSeparator(before.back());
}

} // namespace

void GroupNames::add(std::string_view name)
{
    m_folded.insert(foldedAscii(ownName(name)));
}

bool GroupNames::holds(std::string_view name) const
{
    return m_folded.contains(foldedAscii(name));
}

bool looksLikeCopyName(std::string_view name, const GroupNames &group)
{
    const std::string_view own = ownName(name);
    const std::string_view extension = extensionOf(own);
    const std::string_view stem = trimmedEnd(own.substr(0, own.size() - extension.size()));
    if (stem.empty())
        return false;
    if (startsAsCopyOf(stem) || startsAsJapaneseCopy(stem) || endsAsCopy(stem))
        return true;
    if (const auto counted = withoutCounter(stem, true); counted && endsAsCopy(*counted))
        return true;
    const auto uncounted = withoutCounter(stem, false);
    return uncounted && group.holds(std::string(*uncounted) + std::string(extension));
}

} // namespace gravlin
