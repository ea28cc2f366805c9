#pragma once

#include <cstdint>
#include <sys/stat.h>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/found_file_list.h"
#include "common/progress.h"

namespace gravlin {

namespace scan {
struct EntryRules;
}
class ScanLooks;
struct ScanLook;

/// What the user asked the scan to do, from the main window's check boxes.
struct FolderScanOptions {
    /// "下位のフォルダ内も検索する": descend into subfolders.
    bool subfolders = false;
    /// "LZH内のファイルも検索する": list .lzh archives instead of adding them.
    bool archives = false;
    /// Threads that read folders while the calling thread puts what they
    /// read into the list. 1 reads every folder on the calling thread; 0
    /// takes one per processor (1 on a single processor). Either way at
    /// most an eighth of the descriptors the process may open.
    /// Only a scan of subfolders reads on other threads. Whatever the
    /// number, the list comes out in the same order with the same entries.
    unsigned threads = 0;
    /// When set, the scan keeps its look at each file it adds (ScanLooks,
    /// search/scan_looks.h) under the file's position in the list.
    ScanLooks *looks = nullptr;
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
/// over; entries that vanish meanwhile are passed over. Depth is no limit:
/// folders are opened relative to their parent's descriptor and files looked
/// at relative to their folder's, so full names longer than the system's
/// path limit are found and listed with their whole text. Kernel pseudo file systems
/// mounted below the chosen folder (see isKernelPseudoFileSystem) are not
/// entered, unless the chosen folder itself lies in one.
///
/// Each folder is read through one descriptor opened relative to its
/// parent's; the folders from the chosen one down to the one being read keep
/// theirs. Where the process runs out of descriptors in a deep tree, those
/// nearest the chosen folder are given back; the scan opens such a folder
/// again when it comes back to it, from the deepest folder above it whose
/// text fits the system's path limit, one name at a time, checking each is
/// still the folder it read, and reads on where it was. A folder that cannot
/// be read is counted (foldersNotRead) and the first few are named
/// (foldersNotReadNamed), never dropped without trace.
///
/// The tick runs after every entry. When it returns false the scan stops:
/// every level returns without handling another entry, and what was added
/// so far stays in the list.
///
/// With more than one thread (FolderScanOptions::threads) and subfolders on,
/// reader threads each read whole folders (the listing and the status of
/// every file) ahead of time, nearest first in the order above, and the
/// calling thread puts their entries into the list in exactly the order,
/// with exactly the entries and counts, of the scan on one thread. The
/// list, the archive listing and the tick are only touched by the calling
/// thread: the archive listing runs where its archive stands in the order,
/// the tick runs after every entry as above and also every few milliseconds
/// while the calling thread waits for a folder still being read. After a
/// stop the list holds a beginning of the list the whole scan would have
/// made (the ticks while waiting may make it shorter than the one-thread
/// scan's at the same number of ticks), foldersNotRead() counts the folders
/// of that beginning, and the readers have ended when scan() returns. A
/// reader holds one descriptor for the folder it reads and a few for
/// subfolders found but not yet read; where descriptors run out, those are
/// given back and folders are opened by their texts (checked to be the
/// folders listed; beyond the path limit from the longest beginning that
/// fits, one name at a time), waiting for the other readers' descriptors
/// when needed.
class FolderScanner {
public:
    /// Tells whether the folder open as `fd` (of status `info`, found on
    /// another device than its parent) is on a kernel pseudo file system.
    using PseudoFileSystemProbe = std::function<bool(int fd, const struct stat &info)>;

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

    /// Folders (chosen ones included) that could not be opened or read to
    /// their end, so that files in them may be missing from the list. Folders
    /// that vanished meanwhile and pseudo file systems left out on purpose
    /// are not counted.
    uint64_t foldersNotRead() const { return m_foldersNotRead; }

    /// The first folders counted by foldersNotRead (at most
    /// kNamedFoldersNotRead), in the order of the list, by their full texts
    /// without the closing "/" (the root stays "/").
    const std::vector<std::string> &foldersNotReadNamed() const { return m_namedNotRead; }

    /// How many folders not read foldersNotReadNamed names at most.
    static constexpr std::size_t kNamedFoldersNotRead = 5;

    /// Tests only: replaces the check of mount points for kernel pseudo file
    /// systems (by default statfs, see isKernelPseudoFileSystem).
    void setPseudoFileSystemProbe(PseudoFileSystemProbe probe) { m_isPseudo = std::move(probe); }

    /// Tests only: called with a folder's text once the first part of its
    /// listing has been read, before any of its entries is looked at, on
    /// whichever thread reads the folder (so it must be safe to call from
    /// several threads at once).
    void setListedHook(std::function<void(const std::string &folder)> hook) { m_listedHook = std::move(hook); }

    /// The number of reader threads a scan with these options uses: 1 for
    /// the scan on the calling thread.
    static unsigned readerThreads(const FolderScanOptions &options);

private:
    // A folder being read by the scan on one thread (folder_scan.cpp).
    struct Level;
    // The reader threads and what they share (parallel_scan.h).
    struct Parallel;
    // The scan with reader threads, from the chosen folder open as
    // `chosenFd` (parallel_scan.cpp).
    void scanInParallel(int chosenFd, dev_t device, ino_t inode, unsigned threads);
    // The scan on one thread, through a stack of levels.
    void scanTree(std::deque<Level> &levels);
    bool enterSubfolder(std::deque<Level> &levels, const char *name, std::size_t nameLength);
    bool leaveLevel(std::deque<Level> &levels);
    bool releaseDescriptors(std::deque<Level> &levels, std::size_t keep);
    bool reopenLevel(std::deque<Level> &levels);
    // What decides an entry's kind (scan::classifyEntry) for this scanner.
    scan::EntryRules entryRules() const;
    // Both scans put a file into the list, and have an archive listed into
    // it, through these, which count what they add (filesFound).
    void addFile(NameText name, const FolderText &folder, int64_t size, uint32_t date, const ScanLook &look);
    void listArchive(const std::string &archivePath);
    void noteNotRead(std::string_view folder, uint64_t count = 1);
    bool tick();

    TFile &m_list;
    FolderScanOptions m_options;
    ArchiveListing m_listArchive;
    Tick m_tick;
    PseudoFileSystemProbe m_isPseudo;
    std::function<void(const std::string &folder)> m_listedHook;
    bool m_aborted = false;
    bool m_skipPseudo = true;
    uint64_t m_filesFound = 0;
    uint64_t m_foldersRead = 0;
    uint64_t m_foldersNotRead = 0;
    std::vector<std::string> m_namedNotRead;
    std::string m_folder;
    // One read buffer for all levels: a level that descends keeps only the
    // unread rest of its last read, usually a few bytes.
    std::unique_ptr<char[]> m_buffer;
};

/// What the scan of one chosen folder found out besides the files it put
/// into the list.
struct FolderScanOutcome {
    /// The tick stopped the scan.
    bool aborted = false;
    /// FolderScanner::foldersNotRead and foldersNotReadNamed of the scan.
    uint64_t foldersNotRead = 0;
    std::vector<std::string> foldersNotReadNamed;
};

/// Scans one chosen folder into @p list with a FolderScanner of its own.
/// @param folderText   the folder's text as scanFolderText gives it
/// @param listArchive  as for FolderScanner; empty adds archives as files
FolderScanOutcome scanChosenFolder(TFile &list, const std::string &folderText, const FolderScanOptions &options,
                                   const ArchiveListing &listArchive, const Tick &tick);

/// True for the statfs type numbers of the kernel's pseudo file systems a
/// search does not enter: proc, sysfs, devpts, cgroup, cgroup2, debugfs,
/// tracefs, securityfs, pstore, bpf, configfs, fusectl, mqueue, hugetlbfs,
/// binfmt_misc and autofs. tmpfs is not among them: devtmpfs reports the
/// same number as tmpfs and is told apart through the mount table.
bool isKernelPseudoFileSystem(unsigned long statfsType);

/// The devices (st_dev) of the devtmpfs mounts listed in a text in the form
/// of /proc/self/mountinfo. The scan reads that table when it meets a tmpfs
/// mount point; without it (no /proc) a devtmpfs is searched like a tmpfs.
std::vector<dev_t> devtmpfsDevices(std::string_view mountinfo);

/// Raises the soft limit of open files to the hard limit, so that the scan
/// of a deep tree keeps one descriptor per level without giving any back.
/// @return true when the soft limit now equals the hard one
bool raiseOpenFileLimit();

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
void DeleteSearchPath(std::vector<std::string> &folders, bool subfolders);

} // namespace gravlin
