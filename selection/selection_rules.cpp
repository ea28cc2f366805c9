#include "selection/selection_rules.h"

#include <unordered_set>

#include <QFile>

#include "common/dos_time.h"
#include "common/names.h"

namespace gravlin {

namespace {

// Whether "value <comparator> wanted" holds; with no comparator it never
// does.
bool holds(std::optional<Comparator> comparator, int64_t value, int64_t wanted)
{
    if (!comparator)
        return false;
    switch (*comparator) {
    case Comparator::Equal:
        return value == wanted;
    case Comparator::Greater:
        return value > wanted;
    case Comparator::GreaterOrEqual:
        return value >= wanted;
    case Comparator::Less:
        return value < wanted;
    case Comparator::LessOrEqual:
        return value <= wanted;
    }
    return false;
}

// Packs a day into one number that orders as the calendar does: a month stays below 16 and a day
// below 32, so neither spills into the field above it. 2024-03-05 gives 2024 * 512 + 3 * 32 + 5 =
// 1036389.
int64_t dayKey(int year, int month, int day)
{
    return static_cast<int64_t>(year) * 512 + month * 32 + day;
}

// Folder paths compared letter case aside, like the user's locale compares
// texts: a path that is valid UTF-8 is compared by its case-folded
// characters; one that is not (a name in some other encoding) by its bytes
// with only a-z and A-Z alike, so that two paths that differ in bytes the
// decoding cannot show are never taken for one another.
std::string folderKey(std::string_view path)
{
    bool ascii = true;
    for (const char c : path) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    std::string key;
    if (ascii) {
        key.reserve(path.size() + 1);
        key += 'U';
        for (const char c : path)
            key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return key;
    }
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    const QString decoded = QString::fromUtf8(bytes);
    // Decoding replaces invalid bytes, so only valid UTF-8 comes back as the same bytes. The
    // leading U or B keeps the two kinds of key from meeting. The ASCII branch above must build
    // the same key as this one would, because it is merely a shortcut past the decoding.
    if (decoded.toUtf8() == bytes)
        return 'U' + decoded.toCaseFolded().toStdString();
    return 'B' + foldedAscii(path);
}

} // namespace

bool SelectChkFile(TFile &list, const SearchPattern &pattern, bool notMatching, const Tick &tick)
{
    const NameMatcher matcher(pattern);
    for (TAFile &file : list) {
        if (matcher.MyCompare(file.Name) != notMatching)
            file.Selected = true;
        if (!tick())
            return false;
    }
    return true;
}

bool SelectChkSize(TFile &list, const Condition &condition, const Tick &tick)
{
    if (!condition.sizeBytes)
        return true;
    const int64_t wanted = *condition.sizeBytes;
    for (TAFile &file : list) {
        if (holds(condition.sizeComparator, file.Size, wanted))
            file.Selected = true;
        if (!tick())
            return false;
    }
    return true;
}

bool SelectChkDate(TFile &list, const Condition &condition, const Tick &tick)
{
    const QDate wanted = condition.day;
    if (!wanted.isValid())
        return true;
    const int64_t wantedDay = dayKey(wanted.year(), wanted.month(), wanted.day());
    for (TAFile &file : list) {
        // Only the day counts: the time of day is dropped. An unknown date
        // has no day and meets no date condition.
        DateTimeParts parts;
        if (unpackDosDateTime(file.Date, parts)
            && holds(condition.dateComparator, dayKey(parts.year, parts.month, parts.day), wantedDay))
            file.Selected = true;
        if (!tick())
            return false;
    }
    return true;
}

namespace {

// Count() is read after the removal, so the list is compacted only when more files went than
// stayed: 600 removed of 1000 leave 400 and compact it, 500 removed do not.
int removeAndCompact(TFile &list, bool selected, const Tick &tick)
{
    const int removed = list.RemoveWhere([selected](const TAFile &f) { return f.Selected == selected; }, tick);
    // A filter often leaves a few files of a million: give the space back.
    if (removed > list.Count())
        list.Compact();
    return removed;
}

} // namespace

int DeleteFalse(TFile &list, const Tick &tick)
{
    return removeAndCompact(list, false, tick);
}

int DeleteTrue(TFile &list, const Tick &tick)
{
    return removeAndCompact(list, true, tick);
}

std::vector<int> autoSelect(TFile &list, const Condition &condition)
{
    std::unordered_set<std::string> chosen;
    for (const QString &folder : condition.folders) {
        // The chosen folders become file-system bytes first, then go through the same folderKey as
        // the paths in the list; both sides need the same key form for the lookup to work.
        const QByteArray bytes = QFile::encodeName(folder);
        chosen.insert(folderKey(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    }
    const bool inside = condition.autoSelect == AutoSelectMode::InsideFolders;

    std::vector<int> selected;
    // Files of one folder mostly follow each other: look each folder up once.
    const std::string *lastPath = nullptr;
    bool lastFound = false;
    int index = 0;
    for (TAFile &file : list) {
        if (!lastPath || file.Path != *lastPath) {
            lastFound = !chosen.empty() && chosen.count(folderKey(file.Path)) > 0;
            // Keeps a pointer rather than a copy, so the path strings must stay in place and
            // unchanged while the loop runs.
            lastPath = &file.Path.string();
        }
        // With no folder chosen lastFound stays false: InsideFolders then selects nothing and any
        // other mode selects every file.
        file.Selected = inside ? lastFound : !lastFound;
        if (file.Selected)
            selected.push_back(index);
        ++index;
    }
    return selected;
}

} // namespace gravlin
