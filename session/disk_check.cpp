#include "session/disk_check.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <unordered_map>
#include <utility>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/file_identity.h"
#include "common/long_path.h"
#include "common/unique_fd.h"
#include "fileops/file_operations.h"
#include "search/found_file_list.h"
#include "search/scan_entry.h"

namespace gravlin {

namespace {

enum class Found : uint8_t {
    Same,
    Changed,
    Gone,
};

// What lstat says of one path: gone (no such name, or no regular file
// there), not to be looked at, or its status.
struct Look {
    bool gone = false;
    bool unreadable = false;
    struct stat info {};
};

Look lookedAt(int result, int error, Look look)
{
    if (result != 0) {
        if (error == ENOENT || error == ENOTDIR)
            look.gone = true;
        else
            look.unreadable = true;
    } else if (!S_ISREG(look.info.st_mode)) {
        look.gone = true;
    }
    return look;
}

Look lookAt(const std::string &path)
{
    Look look;
    const int result = lstatPath(path, look.info);
    return lookedAt(result, errno, look);
}

std::function<void(const std::string &)> &folderOpenHook()
{
    static std::function<void(const std::string &)> hook;
    return hook;
}

// The folder of the plain files being checked, open for the fstatat of each:
// the files of one folder are looked at one after the other (byFolder), so
// it is opened once for them, and a path is not walked again for every file.
class OpenFolder {
public:
    Look lookAt(const TAFile &entry)
    {
        if (entry.Path.data() != m_text) {
            m_text = entry.Path.data();
            if (folderOpenHook())
                folderOpenHook()(entry.Path.str());
            m_fd.reset(openFolder(entry.Path.str(), O_PATH));
            m_error = m_fd ? 0 : errno;
        }
        Look look;
        if (!m_fd)
            return lookedAt(-1, m_error, look);
        const int result = ::fstatat(m_fd.get(), entry.Name.c_str(), &look.info, AT_SYMLINK_NOFOLLOW);
        return lookedAt(result, errno, look);
    }

private:
    const char *m_text = nullptr;
    UniqueFd m_fd;
    int m_error = 0;
};

// The positions of the list with the entries of each folder (or archive)
// together, in the list's order within it. A list sorted by name, size or
// date has the files of a folder all over it: checked in its own order it
// would open a folder for nearly every file. The entries of a folder share
// one text (the scan and the load make one per folder), so a folder is
// known by its text's address; equal texts apart are only looked at apart.
std::vector<int> byFolder(const TFile &list)
{
    const int count = list.Count();
    std::unordered_map<const char *, int> ids;
    std::vector<int> folderOf(static_cast<std::size_t>(count));
    std::vector<int> starts;
    const char *lastText = nullptr;
    int lastId = -1;
    for (int i = 0; i < count; ++i) {
        const char *text = list.Items(i).Path.data();
        if (text != lastText) {
            const auto [at, added] = ids.try_emplace(text, static_cast<int>(ids.size()));
            if (added)
                starts.push_back(0);
            lastText = text;
            lastId = at->second;
        }
        folderOf[static_cast<std::size_t>(i)] = lastId;
        ++starts[static_cast<std::size_t>(lastId)];
    }
    int next = 0;
    for (int &start : starts)
        start = std::exchange(next, next + start);
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        order[static_cast<std::size_t>(starts[static_cast<std::size_t>(folderOf[static_cast<std::size_t>(i)])]++)] = i;
    return order;
}

// Checks the entries at @p positions into found[]. An archive is looked at
// once for its entries that follow each other.
void checkEntries(const TFile &list, std::span<const int> positions, std::vector<Found> &found)
{
    std::string lastArchive;
    bool haveArchive = false;
    Look archive;
    OpenFolder folder;
    for (const int i : positions) {
        const TAFile &entry = list.Items(i);
        const Look *look;
        Look file;
        const bool inArchive = isArchiveEntry(entry);
        if (inArchive) {
            if (!haveArchive || entry.Path != lastArchive) {
                lastArchive = entry.Path.str();
                archive = lookAt(lastArchive);
                haveArchive = true;
            }
            look = &archive;
        } else {
            file = folder.lookAt(entry);
            look = &file;
        }
        if (look->gone) {
            found[i] = Found::Gone;
            continue;
        }
        if (look->unreadable) {
            found[i] = Found::Changed;
            continue;
        }
        if (const FileIdentity *recorded = list.IdentityOf(entry)) {
            found[i] = identityOf(look->info) == *recorded ? Found::Same : Found::Changed;
        } else if (inArchive) {
            found[i] = Found::Same;
        } else {
            const bool same = look->info.st_size == entry.Size && scan::dosDate(look->info.st_mtim.tv_sec) == entry.Date;
            found[i] = same ? Found::Same : Found::Changed;
        }
    }
}

std::string shownPath(const TAFile &entry)
{
    return isArchiveEntry(entry) ? entry.Path + "/" + entry.Name : entry.Path + entry.Name;
}

} // namespace

void setFolderOpenHookForTesting(std::function<void(const std::string &folder)> hook)
{
    folderOpenHook() = std::move(hook);
}

DiskCheck checkAgainstDisk(TFile &list, unsigned threads)
{
    const int count = list.Count();
    std::vector<Found> found(static_cast<std::size_t>(count), Found::Same);
    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    // Small lists are not worth a thread.
    constexpr int kEntriesPerThread = 4096;
    threads = static_cast<unsigned>(std::clamp<int64_t>(count / kEntriesPerThread, 1, threads));
    const std::vector<int> order = byFolder(list);
    const std::span<const int> all(order);
    if (threads == 1) {
        checkEntries(list, all, found);
    } else {
        // Each thread writes the bytes of found[] at its own positions only.
        std::vector<std::thread> workers;
        const int share = (count + static_cast<int>(threads) - 1) / static_cast<int>(threads);
        for (int begin = 0; begin < count; begin += share)
            workers.emplace_back(checkEntries, std::cref(list),
                                 all.subspan(static_cast<std::size_t>(begin),
                                             static_cast<std::size_t>(std::min(share, count - begin))),
                                 std::ref(found));
        for (std::thread &worker : workers)
            worker.join();
    }

    DiskCheck check;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (found[static_cast<std::size_t>(i)] == Found::Gone) {
            if (check.droppedNamed.size() < DiskCheck::kNamedDropped)
                check.droppedNamed.push_back(shownPath(list.Items(i)));
            ++check.dropped;
            continue;
        }
        if (found[static_cast<std::size_t>(i)] == Found::Changed)
            check.changed.push_back(kept);
        ++kept;
    }
    if (check.dropped > 0) {
        std::size_t at = 0;
        list.RemoveWhere([&](const TAFile &) { return found[at++] == Found::Gone; });
    }
    return check;
}

} // namespace gravlin
