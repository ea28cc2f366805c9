#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "search/found_file_list.h"
#include "search/progress.h"

namespace gravlin {

/// What the user asked the scan to do, from the main window's check boxes.
struct FolderScanOptions {
    /// "下位のフォルダ内も検索する": descend into subfolders.
    bool subfolders = false;
    /// "LZH内のファイルも検索する": list .lzh archives instead of adding them.
    bool archives = false;
};

/// Lists one archive into the found-file list; receives the archive's full
/// file name (folder text + file name).
using ArchiveListing = std::function<void(const std::string &archivePath)>;

/// Reads chosen folders into the found-file list.
///
/// Every entry of a folder is handled in the order the file system returns
/// it, hidden files included. A regular file is added with `AddFile(name,
/// folder, size, date)`, the folder text exactly as given to scan(); with
/// archives on, a file whose extension is ".lzh" in any letter case goes to
/// the archive listing instead. With subfolders on, a subfolder is scanned
/// at the point it is met, so the list holds the tree depth first.
///
/// Symbolic links are never followed (no loops, no leaving the chosen tree)
/// and a link to a file is not added; sockets, FIFOs and devices are passed
/// over; folders that cannot be read, entries that vanish meanwhile and
/// entries whose full name would not fit the system's path limit are passed
/// over silently. Each folder is read through one open descriptor relative
/// to its parent's, and stays open only while it is being read.
///
/// The tick runs after every entry. When it returns false the scan stops:
/// every level returns without handling another entry, and what was added
/// so far stays in the list.
class FolderScanner {
public:
    /// @param list          the found-file list that receives the files
    /// @param options       subfolders and archives, fixed for the scanner's life
    /// @param listArchive   runs the archive listing; when empty, archives are
    ///                      added as plain files even with `archives` on
    /// @param tick          called after every entry; false stops the scan
    FolderScanner(TFile &list, FolderScanOptions options, ArchiveListing listArchive = {},
                  Tick tick = noTick);

    /// Scans one folder (and, when asked, the folders below it).
    /// @param folder  the folder text, ending in "/" ("/" for the root)
    /// @return false when the tick stopped the scan (now or in an earlier call)
    bool scan(const std::string &folder);

    /// True once the tick has returned false; later scan() calls do nothing.
    bool aborted() const { return m_aborted; }

    /// Entries put into the list so far by this scanner, archive entries
    /// included; the progress window shows it while the scan runs.
    uint64_t filesFound() const { return m_filesFound; }

    /// Folders read so far (the chosen ones and those below them).
    uint64_t foldersRead() const { return m_foldersRead; }

private:
    void scanOpenFolder(int fd, std::string &folder, std::size_t depth);
    void handleFile(int dirFd, const char *name, std::size_t nameLength, std::string &folder);
    bool tick();

    TFile &m_list;
    FolderScanOptions m_options;
    ArchiveListing m_listArchive;
    Tick m_tick;
    bool m_aborted = false;
    uint64_t m_filesFound = 0;
    uint64_t m_foldersRead = 0;
    // One read buffer per folder level, kept for the next folder at that depth.
    std::vector<std::unique_ptr<char[]>> m_buffers;
};

/// The folder text a chosen folder is scanned under: the root "/" as it is,
/// any other folder with "/" appended.
std::string scanFolderText(const std::string &chosenFolder);

/// Removes redundant entries from the list of chosen folders, keeping the
/// order of the rest; the earlier of two entries always stays.
///
/// With subfolders searched, an entry is redundant when an earlier entry is
/// not empty, is the entry itself or the beginning of it (bytes compared
/// exactly), and either ends in "/" (the root) or is followed in the entry
/// by "/": "/data/old" goes beside "/data", "/database" stays. Without
/// subfolders, an entry is redundant when it equals an earlier one after the
/// ASCII letters are folded.
///
/// The result is that of comparing every entry with every later one and
/// deleting the later one when redundant, found in near linear time.
void removeRedundantFolders(std::vector<std::string> &folders, bool subfolders);

} // namespace gravlin
