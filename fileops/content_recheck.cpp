/*
 * Compares the identities recorded in the list with a fresh look at the disk to decide whether a
 * marked entry may be removed. The constructor sorts the unmarked members of each content group
 * into m_kept; check() then tests the entry itself and, if that passes, looks for a surviving copy
 * through keptCopies(). Members are held as list positions, so the list must outlive the object
 * and keep its order while it is used.
 */
#include "fileops/content_recheck.h"

#include "fileops/file_operations.h"

namespace gravlin {

namespace {

// Two members hold two copies unless they are one file under two names
// (hard links, a bind mount) or one entry of one archive.
bool distinctCopies(const TAFile &a, const FileIdentity &aNow, const TAFile &b, const FileIdentity &bNow)
{
    if (!aNow.sameFile(bNow))
        return true;
    // Entries of one archive share the archive's identity, so only their names tell them apart:
    // "x" and "y" count as two copies, "x" reached through a second hard link does not.
    return isArchiveEntry(a) && isArchiveEntry(b) && a.Name != b.Name;
}

// The member is still what was compared: recorded, and equal to it now.
std::optional<FileIdentity> unchanged(const TFile &list, const TAFile &entry)
{
    const FileIdentity *recorded = list.IdentityOf(entry);
    if (!recorded)
        return std::nullopt;
    std::optional<FileIdentity> now = currentIdentity(entry);
    if (!now || !(*now == *recorded))
        return std::nullopt;
    return now;
}

} // namespace

std::optional<FileIdentity> currentIdentity(const TAFile &entry)
{
    // No separator is added, so a plain file's Path must already end in one.
    return identityAt(isArchiveEntry(entry) ? std::string(entry.Path) : entry.Path + entry.Name);
}

ContentRecheck::ContentRecheck(const TFile &list) : m_list(list)
{
    for (int i = 0; i < list.Count(); ++i)
        if (const TAFile &entry = list.Items(i); entry.ContentGroup != 0 && !entry.Selected)
            m_kept[entry.ContentGroup].push_back(i);
}

ContentRecheck::Verdict ContentRecheck::check(int index) const
{
    const TAFile &entry = m_list.Items(index);
    Verdict verdict;
    if (entry.ContentGroup == 0)
        return verdict;
    verdict.current = unchangedNow(index);
    if (!verdict.current) {
        verdict.current = currentIdentity(entry);
        verdict.mayRemove = false;
        return verdict;
    }
    // Has to come before the search below, whose empty result for such a group would read as a
    // refusal.
    if (m_kept.find(entry.ContentGroup) == m_kept.end())
        return verdict;   // every copy marked: the user chose to lose them all
    // With copies kept at 4 and 7, a changed 4 leads on to 7; if neither passes, the entry stays.
    verdict.mayRemove = !keptCopies(index, *verdict.current, true).empty();
    return verdict;
}

std::optional<FileIdentity> ContentRecheck::unchangedNow(int index) const
{
    return unchanged(m_list, m_list.Items(index));
}

std::vector<ContentRecheck::KeptCopy> ContentRecheck::keptCopies(int index, const FileIdentity &entryNow) const
{
    return keptCopies(index, entryNow, false);
}

std::vector<ContentRecheck::KeptCopy> ContentRecheck::keptCopies(int index, const FileIdentity &entryNow,
                                                                 bool firstOnly) const
{
    std::vector<KeptCopy> copies;
    const TAFile &entry = m_list.Items(index);
    const auto kept = m_kept.find(entry.ContentGroup);
    if (entry.ContentGroup == 0 || kept == m_kept.end())
        return copies;
    for (const int member : kept->second) {
        const TAFile &other = m_list.Items(member);
        const std::optional<FileIdentity> otherNow = unchanged(m_list, other);
        if (otherNow && distinctCopies(entry, entryNow, other, *otherNow)) {
            copies.push_back({member, *otherNow});
            if (firstOnly)
                break;
        }
    }
    return copies;
}

} // namespace gravlin
