#pragma once

#include <sys/types.h>

#include <vector>

#include "search/found_file_list.h"

namespace gravlin {

struct FileOutcome;

/// The other listed paths of the files a delete or a move removes.
///
/// One file can be in the list under several paths. A hard link is a name of
/// its own: removing another name of the file leaves it. A folder mounted a
/// second time (a bind mount) shows each of its files, one device and inode,
/// under a second path that is no name of its own: once the file leaves one
/// path, it has left the other. Both paths of the second kind name one entry
/// of one folder, so they end in the same name.
///
/// Made before the run, it notes by lstat the device and inode of every
/// listed plain file that has the name of a marked plain file, marked or
/// not; after the run, `markGone` marks those of the unmarked ones that the
/// run took away with a file it removed, so that the window drops them with
/// the marked entries.
class OtherListedPaths {
public:
    explicit OtherListedPaths(const TFile &list);

    /// Marks each unmarked entry noted that was the same file (device and
    /// inode as noted) as a marked entry whose outcome is done, and whose
    /// path lstat finds gone now (ENOENT). A path that is still there is
    /// never marked, whatever it is now.
    /// @param outcomes the run's, for the list as it was noted
    /// @return the number marked
    int markGone(TFile &list, const std::vector<FileOutcome> &outcomes) const;

private:
    struct Noted {
        int index;
        dev_t device;
        ino_t inode;
    };
    // In list order; the marked ones and the unmarked ones apart.
    std::vector<Noted> m_marked;
    std::vector<Noted> m_unmarked;
};

} // namespace gravlin
