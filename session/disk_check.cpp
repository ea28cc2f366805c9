#include "session/disk_check.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <sys/stat.h>

#include "common/file_identity.h"
#include "common/long_path.h"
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

Look lookAt(const std::string &path)
{
    Look look;
    if (lstatPath(path, look.info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            look.gone = true;
        else
            look.unreadable = true;
    } else if (!S_ISREG(look.info.st_mode)) {
        look.gone = true;
    }
    return look;
}

// Checks the entries [begin, end) into found[]. An archive is looked at once
// for its entries that follow each other.
void checkRange(const TFile &list, int begin, int end, std::vector<Found> &found)
{
    std::string lastArchive;
    bool haveArchive = false;
    Look archive;
    std::string path;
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
            path.assign(entry.Path.view()).append(entry.Name.view());
            file = lookAt(path);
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
