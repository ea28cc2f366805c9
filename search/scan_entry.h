#pragma once

// What the scan on one thread (folder_scan.cpp) and the scan with reader
// threads (parallel_scan.cpp) share: what a directory entry is to a search,
// opening a folder by its text, and the DOS date of a file's time.

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace gravlin::scan {

/// Large enough that a folder of a few hundred entries is read in one call.
/// There is one such buffer per scanner (per reader thread), whatever the
/// depth.
inline constexpr std::size_t kReadBufferSize = 32 * 1024;

/// What a directory entry is to the scan.
enum class EntryKind : uint8_t {
    /// "." or "..": no entry of the folder at all (no tick follows it).
    NotAnEntry,
    /// Passed over (a tick follows it): a link, socket, FIFO or device, a
    /// file gone since the folder was listed, or a folder while subfolders
    /// are not searched.
    Other,
    /// A regular file to add to the list.
    File,
    /// A regular file whose extension is ".lzh" in any letter case, to be
    /// listed by the archive listing.
    Archive,
    /// A folder to scan (subfolders searched).
    Subfolder,
};

/// What the user asked for that decides an entry's kind.
struct EntryRules {
    bool subfolders = false;
    /// Archives are listed: the option is on and a listing was given.
    bool archives = false;
};

/// Tells what the entry `entry`, listed from the folder open as `folderFd`,
/// is. A file's status (without following links) is taken here: a File or
/// Archive is a regular file at this moment, and `info` receives its status.
/// Where the listing does not tell the kind, the status says it.
EntryKind classifyEntry(int folderFd, const struct dirent64 &entry, const EntryRules &rules, struct stat &info);

/// Opens a folder by its text (ending in "/"), of which the first
/// `chosenLength` bytes are the chosen folder's text: by the path where it
/// fits the system's limit, else by the longest beginning that fits and then
/// one name after another without following links (openFolder,
/// common/long_path.h, which the file commands share). A link swapped in
/// along the way may still lead elsewhere: callers check device and inode.
int openFolderByText(const std::string &text, std::size_t chosenLength);

/// The DOS date-time of a file's modification time, in local time.
uint32_t dosDate(std::time_t seconds);

/// The process (or the system) has no descriptor left.
bool outOfDescriptors(int error);

/// Errors that mean the folder is simply no longer there (or no longer a
/// folder) rather than unreadable: nothing in it is missed.
bool folderGone(int error);

} // namespace gravlin::scan
