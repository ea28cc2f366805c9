/*
 * Turns each grouped file of a list into a row of numbers, one per criterion, so that choosing the
 * file that stays is a comparison of two rows. The KeepRanks constructor gathers what a file's own
 * fields cannot tell (its group's names, the reference folders, its pixels), passes it to rankOf
 * as Facts and stores the ranks in list order; keepsBefore reads nothing else. The lower rank
 * stays under each criterion, so those that want the largest value are negated. The key table
 * serves the settings names in both directions.
 */
#include "selection/keep_choice.h"

#include <algorithm>
#include <limits>

#include "common/names.h"
#include "search/found_file_list.h"
#include "selection/copy_names.h"
#include "selection/reference_folders.h"

namespace gravlin {

namespace {

bool isArchiveEntry(const TAFile &file)
{
    // An entry's Path is its archive, a disk file's Path is its folder, so the extension of Path
    // tells the two apart.
    return hasLzhExtension(file.Path);
}

// The full path in characters (UTF-8 continuation bytes not counted).
std::size_t pathLength(const TAFile &file)
{
    // Bytes of the form 10xxxxxx are skipped: "あ.txt" is 7 bytes but counts as 5 characters.
    const auto characters = [](std::string_view text) {
        return static_cast<std::size_t>(
            std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    // A folder's path ends in "/" already, an archive's does not: "/a/" with "b.txt" gives 3 + 0 +
    // 5 = 8, "/a/x.lzh" with "b.txt" gives 8 + 1 + 5 = 14.
    const std::size_t separator = isArchiveEntry(file) ? 1 : 0;
    return characters(file.Path) + separator + characters(file.Name);
}

// What the criteria ask of a file beyond its own fields, found once.
struct Facts {
    bool copyName = false;
    bool inside = false;
    uint64_t pixels = 0;
};

// A rank of the file by one criterion: the lower stays.
int64_t rankOf(const TAFile &file, KeepCriterion criterion, const Facts &facts)
{
    // The largest value there is, so an unknown date loses to a known one; two unknown dates tie
    // and leave the choice to the next criterion.
    constexpr int64_t kUnknown = std::numeric_limits<int64_t>::max();
    switch (criterion) {
    case KeepCriterion::OldestModified:
        // A packed DOS date-time orders as its number.
        return file.Date == 0 ? kUnknown : static_cast<int64_t>(file.Date);
    case KeepCriterion::NewestModified:
        // Only the known date is negated: kUnknown stays positive here too, or files without a
        // date would win.
        return file.Date == 0 ? kUnknown : -static_cast<int64_t>(file.Date);
    case KeepCriterion::ShortestPath:
        return static_cast<int64_t>(pathLength(file));
    case KeepCriterion::LongestPath:
        return -static_cast<int64_t>(pathLength(file));
    case KeepCriterion::NotCopyName:
        return facts.copyName ? 1 : 0;
    case KeepCriterion::InsideReference:
        return facts.inside ? 0 : 1;
    case KeepCriterion::OutsideReference:
        return facts.inside ? 1 : 0;
    case KeepCriterion::OnDisk:
        return isArchiveEntry(file) ? 1 : 0;
    case KeepCriterion::InArchive:
        return isArchiveEntry(file) ? 0 : 1;
    case KeepCriterion::HigherResolution:
        // A file without recorded pixels ranks 0, behind any negated count: 1920 × 1080 gives
        // -2073600.
        return -static_cast<int64_t>(facts.pixels);
    case KeepCriterion::LargerFile:
        return -file.Size;
    }
    return 0;
}

// A criterion without a row here would get an empty key and could not be read back from the
// settings.
constexpr std::pair<KeepCriterion, std::string_view> kKeys[] = {
    {KeepCriterion::OldestModified, "oldest"}, {KeepCriterion::NewestModified, "newest"},
    {KeepCriterion::ShortestPath, "shortest"}, {KeepCriterion::LongestPath, "longest"},
    {KeepCriterion::NotCopyName, "notcopy"},   {KeepCriterion::InsideReference, "inside"},
    {KeepCriterion::OutsideReference, "outside"}, {KeepCriterion::OnDisk, "disk"},
    {KeepCriterion::InArchive, "archive"}, {KeepCriterion::HigherResolution, "resolution"},
    {KeepCriterion::LargerFile, "larger"},
};

} // namespace

KeepRanks::KeepRanks(const TFile &list, const KeepChoice &choice)
    : m_width(choice.criteria.size())
{
    const auto uses = [&choice](KeepCriterion criterion) {
        return std::find(choice.criteria.begin(), choice.criteria.end(), criterion) != choice.criteria.end();
    };
    const bool byName = uses(KeepCriterion::NotCopyName);
    const bool byPlace = uses(KeepCriterion::InsideReference) || uses(KeepCriterion::OutsideReference);
    // The names of each group, for a copy's name to be told by.
    std::vector<GroupNames> names;
    if (byName) {
        // A pass of its own: a name can be judged only once all names of its group are in.
        for (const TAFile &file : list) {
            if (file.ContentGroup == 0)
                continue;
            // The vector is indexed by group number and grows to the highest one met, so its size
            // follows the numbers, not the count of groups.
            if (file.ContentGroup >= names.size())
                names.resize(static_cast<std::size_t>(file.ContentGroup) + 1);
            names[file.ContentGroup].add(file.Name);
        }
    }
    // ReferenceFolders calls stat on its folders when it is made; an empty list spares that when
    // no criterion asks for the place.
    ReferenceFolders references(byPlace ? choice.referenceFolders : std::vector<std::string>{});
    m_ranks.assign(static_cast<std::size_t>(list.Count()) * m_width, 0);
    std::size_t at = 0;
    for (const TAFile &file : list) {
        if (file.ContentGroup != 0) {
            Facts facts;
            facts.copyName = byName && looksLikeCopyName(file.Name, names[file.ContentGroup]);
            facts.inside = byPlace && references.holds(file);
            facts.pixels = list.PicturePixelsOf(file);
            for (std::size_t k = 0; k < m_width; ++k)
                m_ranks[at + k] = rankOf(file, choice.criteria[k], facts);
        }
        // Files of no group are stepped over too, leaving zeros, so that a list index finds its
        // row: with 2 criteria, file 3 begins at 6.
        at += m_width;
    }
}

bool KeepRanks::keepsBefore(int a, int b) const
{
    const int64_t *ra = m_ranks.data() + static_cast<std::size_t>(a) * m_width;
    const int64_t *rb = m_ranks.data() + static_cast<std::size_t>(b) * m_width;
    // The first difference decides: (0, -500) comes before (0, -300) by the second number. Equal
    // rows, or no criteria at all, fall through to false.
    for (std::size_t k = 0; k < m_width; ++k) {
        if (ra[k] != rb[k])
            return ra[k] < rb[k];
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

bool keepCriterionFromKey(std::string_view key, KeepCriterion &criterion)
{
    // An unknown key leaves criterion as the caller had it.
    for (const auto &[c, k] : kKeys) {
        if (k == key) {
            criterion = c;
            return true;
        }
    }
    return false;
}

} // namespace gravlin
