/*
 * Ranks files to decide which copy stays, and recognises names that look like copies. keepsBefore
 * walks the chosen criteria, has rankOf turn each file into a number per criterion, and lets the
 * first difference decide. rankOf reads only the file and the choice, so a comparison needs no
 * earlier setup. One table links the criteria to their settings keys in both directions.
 */
#include "selection/keep_choice.h"

#include <algorithm>
#include <limits>

#include "common/names.h"
#include "search/found_file_list.h"

namespace gravlin {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isWordEdge(char c)
{
    return c == ' ' || c == '_' || c == '-' || c == '(' || c == ')' || c == '.' || isDigit(c);
}

// "(12)" at the end, spaces before it allowed.
bool endsWithBracketNumber(std::string_view stem)
{
    if (stem.size() < 3 || stem.back() != ')')
        return false;
    std::size_t i = stem.size() - 1;
    std::size_t digits = 0;
    // For "a (12)" i starts at 5, on the closing bracket, and steps back to 3, which leaves the
    // opening bracket at index 2.
    while (i > 0 && isDigit(stem[i - 1])) {
        --i;
        ++digits;
    }
    return digits > 0 && i > 0 && stem[i - 1] == '(';
}

// "_2" or " 12" at the end: a short number without a leading zero after
// something that is not itself a number.
bool endsWithShortNumber(std::string_view stem)
{
    std::size_t i = stem.size();
    while (i > 0 && isDigit(stem[i - 1]))
        --i;
    const std::size_t digits = stem.size() - i;
    // Testing for zero digits first keeps stem[i] inside the text. An i below 2 means that nothing
    // stands before the separator: "_2" gives 1 and is refused, "a_2" gives 2 and goes on.
    if (digits == 0 || digits > 3 || stem[i] == '0' || i < 2)
        return false;
    return stem[i - 1] == '_' || stem[i - 1] == ' ';
}

// "copy" standing as a word of its own (letter case aside).
bool holdsCopyWord(std::string_view stem)
{
    const std::string folded = foldedAscii(stem);
    for (std::size_t at = folded.find("COPY"); at != std::string::npos; at = folded.find("COPY", at + 1)) {
        const bool startsWord = at == 0 || isWordEdge(folded[at - 1]);
        const std::size_t after = at + 4;
        const bool endsWord = after == folded.size() || isWordEdge(folded[after]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

bool isArchiveEntry(const TAFile &file)
{
    return hasLzhExtension(file.Path);
}

// The full path in characters (UTF-8 continuation bytes not counted).
std::size_t pathLength(const TAFile &file)
{
    const auto characters = [](std::string_view text) {
        return static_cast<std::size_t>(
            std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    // A folder path runs straight into the name, but an archive's path needs one more character to
    // join its entry.
    const std::size_t separator = isArchiveEntry(file) ? 1 : 0;
    return characters(file.Path) + separator + characters(file.Name);
}

bool insideAny(const TAFile &file, const std::vector<std::string> &folders)
{
    const std::string_view where = file.Path;
    for (const std::string &folder : folders) {
        // An empty folder has no last character to test, and would be a prefix of every path.
        if (folder.empty())
            continue;
        const bool closed = folder.back() == '/';
        // The character after the prefix must be a slash, so "/data" takes in "/data/x/" but not
        // "/database/". The strict size test keeps that index in range.
        if (where.size() > folder.size() && where.starts_with(folder) && (closed || where[folder.size()] == '/'))
            return true;
    }
    return false;
}

// A rank of the file by one criterion: the lower stays.
int64_t rankOf(const TAFile &file, KeepCriterion criterion, const KeepChoice &choice)
{
    // The largest rank loses to any known date, whether oldest or newest is wanted; two unknown
    // dates tie, and the next criterion decides.
    constexpr int64_t kUnknown = std::numeric_limits<int64_t>::max();
    switch (criterion) {
    case KeepCriterion::OldestModified:
        // A packed DOS date-time orders as its number.
        return file.Date == 0 ? kUnknown : static_cast<int64_t>(file.Date);
    case KeepCriterion::NewestModified:
        // Negating turns the order round: dates 5 and 9 rank as -5 and -9, so the later one is
        // lower and stays.
        return file.Date == 0 ? kUnknown : -static_cast<int64_t>(file.Date);
    case KeepCriterion::ShortestPath:
        return static_cast<int64_t>(pathLength(file));
    case KeepCriterion::LongestPath:
        return -static_cast<int64_t>(pathLength(file));
    case KeepCriterion::NotCopyName:
        return looksLikeCopyName(file.Name) ? 1 : 0;
    case KeepCriterion::InsideReference:
        return insideAny(file, choice.referenceFolders) ? 0 : 1;
    case KeepCriterion::OutsideReference:
        return insideAny(file, choice.referenceFolders) ? 1 : 0;
    case KeepCriterion::OnDisk:
        return isArchiveEntry(file) ? 1 : 0;
    case KeepCriterion::InArchive:
        return isArchiveEntry(file) ? 0 : 1;
    }
    return 0;
}

// Both lookups at the end read this table: a criterion without a row would get an empty key and
// could not be read back.
constexpr std::pair<KeepCriterion, std::string_view> kKeys[] = {
    {KeepCriterion::OldestModified, "oldest"}, {KeepCriterion::NewestModified, "newest"},
    {KeepCriterion::ShortestPath, "shortest"}, {KeepCriterion::LongestPath, "longest"},
    {KeepCriterion::NotCopyName, "notcopy"},   {KeepCriterion::InsideReference, "inside"},
    {KeepCriterion::OutsideReference, "outside"}, {KeepCriterion::OnDisk, "disk"},
    {KeepCriterion::InArchive, "archive"},
};

} // namespace

// Strips the repeat mark, the extension and trailing spaces in that order, then tests what is
// left. "a (1).txt\#2" becomes "a (1).txt" and then "a (1)", which ends with a bracketed number.
// The mark has to go first because it stands behind the extension.
bool looksLikeCopyName(std::string_view name)
{
    // An entry listed a second time under one stored name carries "\#2".
    if (const std::size_t mark = name.rfind("\\#"); mark != std::string_view::npos)
        name = name.substr(0, mark);
    std::string_view stem = name;
    const std::string_view extension = extensionOf(name);
    if (extension.size() < name.size())
        stem = name.substr(0, name.size() - extension.size());
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    return endsWithBracketNumber(stem) || endsWithShortNumber(stem)
        || stem.find("コピー") != std::string_view::npos || holdsCopyWord(stem);
}

// Usable as a strict ordering: with one choice, swapping a and b never gives true both times, and
// a full tie gives false both ways.
bool keepsBefore(const TAFile &a, const TAFile &b, const KeepChoice &choice)
{
    for (const KeepCriterion criterion : choice.criteria) {
        const int64_t ra = rankOf(a, criterion, choice);
        const int64_t rb = rankOf(b, criterion, choice);
        if (ra != rb)
            return ra < rb;
    }
    return false;
}

std::string_view keepCriterionKey(KeepCriterion criterion)
{
    for (const auto &[c, key] : kKeys) {
        if (c == criterion)
            return key;
    }
    return {};
}

// An unknown key leaves criterion untouched, so a value set beforehand survives.
bool keepCriterionFromKey(std::string_view key, KeepCriterion &criterion)
{
    for (const auto &[c, k] : kKeys) {
        if (k == key) {
            criterion = c;
            return true;
        }
    }
    return false;
}

} // namespace gravlin
