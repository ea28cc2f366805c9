#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TFile;

namespace gravlin {

/// What the check of a loaded list against the disk found.
struct DiskCheck {
    /// Entries whose file (for an archive entry: whose archive) is gone, or
    /// is no regular file any more; they were dropped from the list.
    uint64_t dropped = 0;
    /// The first of them (at most kNamedDropped) by their shown paths.
    std::vector<std::string> droppedNamed;
    /// Positions in the list (after the drop, ascending) of the entries that
    /// are no longer what the list says: no command may remove or replace
    /// them until their bytes have been compared again.
    std::vector<int> changed;

    static constexpr std::size_t kNamedDropped = 5;
};

/// Checks every entry of @p list against the disk (lstat, no link
/// followed) and drops those that are gone.
///
/// An entry whose bytes were compared (TFile::IdentityOf) is changed unless
/// its file (an archive entry: its archive) has the recorded device, inode,
/// size, modification and change time. One never compared is changed when
/// its size or DOS date-time differs from the list's; for an archive entry
/// never compared only its archive's being there is known (a command that
/// takes it out checks the archive's listing first). A file that cannot be
/// looked at for another reason than being gone (no permission, an I/O
/// error) stays, as changed.
/// @param threads  how many threads look (0: one per processor, at most 4)
DiskCheck checkAgainstDisk(TFile &list, unsigned threads = 0);

/// Tests only: called with the folder's path each time the check opens a
/// folder to look at its files, on the thread that looks. An empty function
/// (the default) does nothing.
void setFolderOpenHookForTesting(std::function<void(const std::string &folder)> hook);

} // namespace gravlin
