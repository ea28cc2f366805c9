#include "session/disk_check.h"

#include <algorithm>
#include <cerrno>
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

// The folder of the plain files being checked, open for the fstatat of each:
// the files of one folder follow each other, so it is opened once for them,
// and a path is not walked again for every file.
class OpenFolder {
public:
    Look lookAt(const TAFile &entry)
    {
        if (entry.Path.data() != m_text) {
            m_text = entry.Path.data();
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

// Checks the entries [begin, end) into found[]. An archive is looked at once
// for its entries that follow each other.
void checkRange(const TFile &list, int begin, int end, std::vector<Found> &found)
{
    std::string lastArchive;
    bool haveArchive = false;
    Look archive;
    OpenFolder folder;
    for (int i = begin; i < end; ++i) {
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

DiskCheck checkAgainstDisk(TFile &list, unsigned threads)
{
    const int count = list.Count();
    std::vector<Found> found(static_cast<std::size_t>(count), Found::Same);
    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    // Small lists are not worth a thread.
    constexpr int kEntriesPerThread = 4096;
    threads = static_cast<unsigned>(std::clamp<int64_t>(count / kEntriesPerThread, 1, threads));
    if (threads == 1) {
        checkRange(list, 0, count, found);
    } else {
        std::vector<std::thread> workers;
        const int share = (count + static_cast<int>(threads) - 1) / static_cast<int>(threads);
        for (int begin = 0; begin < count; begin += share)
            workers.emplace_back(checkRange, std::cref(list), begin, std::min(count, begin + share), std::ref(found));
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
