#include "search/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <unordered_set>
#include <utility>

#include "search/dos_time.h"
#include "search/names.h"

namespace gravlin {

namespace {

// Large enough that a folder of a few hundred entries is read in one call.
constexpr std::size_t kReadBufferSize = 32 * 1024;

// Closes a folder descriptor on every way out of a level.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() { ::close(m_fd); }
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;

private:
    int m_fd;
};

// A full name the rest of the program could not hand to the system.
bool fitsPathLimit(std::size_t length)
{
    return length < PATH_MAX;
}

// Files of one tree mostly share a handful of times (a copied folder, an
// unpacked archive), and the conversion to local time is the dearest step
// after the stat, so the last answer is kept.
uint32_t dosDate(std::time_t seconds)
{
    static thread_local std::time_t lastSeconds = 0;
    static thread_local uint32_t lastDate = 0;
    static thread_local bool known = false;
    if (!known || seconds != lastSeconds) {
        lastDate = dosDateTimeFromUnix(seconds);
        lastSeconds = seconds;
        known = true;
    }
    return lastDate;
}

} // namespace

FolderScanner::FolderScanner(TFile &list, FolderScanOptions options, ArchiveListing listArchive,
                             Tick tick)
    : m_list(list)
    , m_options(options)
    , m_listArchive(std::move(listArchive))
    , m_tick(tick ? std::move(tick) : Tick(noTick))
{
}

bool FolderScanner::tick()
{
    if (!m_tick())
        m_aborted = true;
    return !m_aborted;
}

bool FolderScanner::scan(const std::string &folder)
{
    if (m_aborted)
        return false;
    if (!fitsPathLimit(folder.size()))
        return true;
    // The chosen folder itself may be reached through a link: the user
    // picked it by that name. Below it no link is followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    FdCloser closer(fd);
    std::string text = folder;
    scanOpenFolder(fd, text, 0);
    return !m_aborted;
}

void FolderScanner::scanOpenFolder(int fd, std::string &folder, std::size_t depth)
{
    ++m_foldersRead;
    if (m_buffers.size() <= depth)
        m_buffers.resize(depth + 1);
    if (!m_buffers[depth])
        m_buffers[depth] = std::make_unique<char[]>(kReadBufferSize);
    char *const buffer = m_buffers[depth].get();

    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, kReadBufferSize);
        if (got <= 0)
            return; // end of the folder, or it can no longer be read
        for (ssize_t offset = 0; offset < got;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + offset);
            offset += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            const std::size_t nameLength = std::char_traits<char>::length(name);

            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                // Some file systems do not tell the kind in the listing.
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0) {
                    if (S_ISDIR(st.st_mode))
                        type = DT_DIR;
                    else if (S_ISREG(st.st_mode))
                        type = DT_REG;
                }
            }

            if (type == DT_REG) {
                handleFile(fd, name, nameLength, folder);
            } else if (type == DT_DIR && m_options.subfolders
                       && fitsPathLimit(folder.size() + nameLength + 1)) {
                // O_NOFOLLOW: should the folder have been swapped for a link
                // since it was listed, the link is not entered either.
                const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) {
                    FdCloser closer(child);
                    const std::size_t folderLength = folder.size();
                    folder.append(name, nameLength);
                    folder.push_back('/');
                    scanOpenFolder(child, folder, depth + 1);
                    folder.resize(folderLength);
                }
                if (m_aborted)
                    return;
            }
            // Links, sockets, FIFOs and devices are passed over.

            if (!tick())
                return;
        }
    }
}

void FolderScanner::handleFile(int dirFd, const char *name, std::size_t nameLength,
                               std::string &folder)
{
    if (!fitsPathLimit(folder.size() + nameLength))
        return;
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0)
        return; // gone since the folder was listed
    if (!S_ISREG(st.st_mode))
        return;
    const std::string_view fileName(name, nameLength);
    if (m_options.archives && m_listArchive && hasLzhExtension(fileName)) {
        const int before = m_list.Count();
        m_listArchive(folder + name);
        const int after = m_list.Count();
        if (after > before)
            m_filesFound += static_cast<uint64_t>(after - before);
        return;
    }
    m_list.AddFile(std::string(fileName), folder, static_cast<int64_t>(st.st_size),
                   dosDate(st.st_mtim.tv_sec));
    ++m_filesFound;
}

std::string scanFolderText(const std::string &chosenFolder)
{
    if (chosenFolder == "/")
        return chosenFolder;
    return chosenFolder + "/";
}

void removeRedundantFolders(std::vector<std::string> &folders, bool subfolders)
{
    if (folders.size() < 2)
        return;
    std::vector<char> keep(folders.size(), 1);
    if (subfolders) {
        // An entry is covered by an earlier entry that is one of its
        // beginnings ending in "/", or one followed in it by "/", or itself.
        // Covering passes on (what covers a covered entry covers what it
        // covers), so looking among all earlier entries gives the same answer
        // as looking among the kept ones only.
        std::unordered_set<std::string_view> seen;
        for (std::size_t k = 0; k < folders.size(); ++k) {
            const std::string_view text = folders[k];
            bool covered = !text.empty() && seen.contains(text);
            for (std::size_t p = 0; !covered && p < text.size(); ++p) {
                if (text[p] != '/')
                    continue;
                if (p > 0 && seen.contains(text.substr(0, p)))
                    covered = true;
                else if (p + 1 < text.size() && seen.contains(text.substr(0, p + 1)))
                    covered = true;
            }
            keep[k] = !covered;
            seen.insert(text);
        }
    } else {
        std::unordered_set<std::string> seen;
        for (std::size_t k = 0; k < folders.size(); ++k)
            keep[k] = seen.insert(foldedAscii(folders[k])).second;
    }
    std::size_t out = 0;
    for (std::size_t k = 0; k < folders.size(); ++k) {
        if (keep[k]) {
            if (out != k)
                folders[out] = std::move(folders[k]);
            ++out;
        }
    }
    folders.resize(out);
}

} // namespace gravlin
