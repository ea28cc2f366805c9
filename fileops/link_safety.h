#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

namespace gravlin {

// The checks that make a hard link safe to put in a marked file's place:
// the two files grant the same access, the folder lets the private name go
// again, and private names that a run which is gone left behind are removed.

/// How a marked file and the kept copy it would become compare.
enum class AccessMatch {
    /// Same owner, group, permission bits and access lists; no marked
    /// extended attribute is lost.
    Same,
    /// Owner, group, permission bits, an access list or file capabilities
    /// differ, or an extended attribute of the marked file is not on the
    /// kept copy with the same value.
    Differs,
    /// One of them is setuid or setgid.
    SetId,
};

/// Compares the open marked file with the open kept copy (both regular
/// files, looked at through the descriptors, so the answer is about exactly
/// these two inodes).
AccessMatch compareAccess(int markedFd, int keptFd);

/// Whether a private name in a folder could fail to be removed again.
enum class FolderFit {
    /// Names made here can be removed.
    Fit,
    /// The folder is append-only or immutable.
    Locked,
    /// A sticky folder where a name of a file owned by @p linkOwner could
    /// only be removed by the folder's owner, the file's owner or a holder
    /// of CAP_FOWNER, and this process is none of them.
    StickyNotOurs,
};

/// Looks at the open folder for a link to a file owned by @p linkOwner.
FolderFit folderFitFor(int folderFd, uid_t linkOwner);

/// Whether the file system of @p fd shares its files with other machines or
/// lives in a user program (network and FUSE file systems): a lease there
/// sees only this machine's opens, so it proves nothing.
bool isRemoteOrUserFileSystem(int fd);

/// A fresh private name for a link: hidden, with this process's id and a
/// random tail (".gravlin-link-<pid>-<10 letters or digits>").
std::string freshLinkName();

/// The process id in a private link name; 0 when @p name is none.
pid_t pidOfFreshLinkName(std::string_view name);

/// Removes from the open folder the private link names of runs that are
/// gone: names made by freshLinkName whose process no longer runs, owned
/// by this user, naming a regular file that has another name as well (so
/// that a removal never takes a file's last name). Answers how many went.
int removeLeftLinks(int folderFd);

} // namespace gravlin
