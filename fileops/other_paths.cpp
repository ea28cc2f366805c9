/*
 * Finds list entries that vanished along with a removed file although they were not marked
 * themselves. The constructor runs before the files are touched and narrows the list by name
 * before it calls lstat, keeping device and inode by list index. After the run, markGone joins the
 * outcomes to those notes by index, so the list must keep its order in between.
 */
#include "fileops/other_paths.h"

#include <cerrno>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <sys/stat.h>

#include "fileops/file_operations.h"

namespace gravlin {

namespace {

bool isPlainFile(const TAFile &entry)
{
    return !isArchiveEntry(entry);
}

std::string pathOf(const TAFile &entry)
{
    return entry.Path + entry.Name;
}

} // namespace

OtherListedPaths::OtherListedPaths(const TFile &list)
{
    // Most runs meet no name twice: one pass over the list and a lookup per
    // entry, and an lstat only for the few that share a marked name.
    std::unordered_set<std::string_view> markedNames;
    for (const TAFile &entry : list)
        if (entry.Selected && isPlainFile(entry))
            markedNames.insert(entry.Name.view());
    if (markedNames.empty())
        return;

    // A path that lstat cannot read is not noted, so it can neither prove a removal nor be marked
    // later.
    auto note = [](std::vector<Noted> &into, int index, const TAFile &entry) {
        struct stat info {};
        if (::lstat(pathOf(entry).c_str(), &info) == 0)
            into.push_back({index, info.st_dev, info.st_ino});
    };
    std::unordered_set<std::string_view> sharedNames;
    const int count = list.Count();
    for (int i = 0; i < count; ++i) {
        const TAFile &entry = list.Items(i);
        if (!entry.Selected && isPlainFile(entry) && markedNames.contains(entry.Name.view())) {
            note(m_unmarked, i, entry);
            sharedNames.insert(entry.Name.view());
        }
    }
    if (sharedNames.empty())
        return;
    // Marked entries need a second pass because a marked one may come before the unmarked one that
    // shares its name.
    for (int i = 0; i < count; ++i) {
        const TAFile &entry = list.Items(i);
        if (entry.Selected && isPlainFile(entry) && sharedNames.contains(entry.Name.view()))
            note(m_marked, i, entry);
    }
}

int OtherListedPaths::markGone(TFile &list, const std::vector<FileOutcome> &outcomes) const
{
    if (m_unmarked.empty())
        return 0;
    std::set<int> done;
    for (const FileOutcome &outcome : outcomes)
        if (outcome.done)
            done.insert(outcome.index);
    // The inode number alone is not enough: two file systems can both have an inode 12, so the
    // device goes with it.
    std::set<std::pair<dev_t, ino_t>> removed;
    for (const Noted &noted : m_marked)
        if (done.contains(noted.index))
            removed.insert({noted.device, noted.inode});
    if (removed.empty())
        return 0;

    int marked = 0;
    for (const Noted &noted : m_unmarked) {
        const TAFile &entry = list.Items(noted.index);
        if (entry.Selected || !removed.contains({noted.device, noted.inode}))
            continue;
        struct stat info {};
        // A hard link /b/x of the removed /a/x has the same device and inode but still answers
        // lstat, so it stays unmarked. Errors such as EACCES do not prove that the path is gone.
        if (::lstat(pathOf(entry).c_str(), &info) == 0 || errno != ENOENT)
            continue;
        list.Select(noted.index);
        ++marked;
    }
    return marked;
}

} // namespace gravlin
