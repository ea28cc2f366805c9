#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/progress.h"
#include "common/status.h"
#include "search/found_file_list.h"

namespace gravlin {

/// How a marked copy gives its space back while its path stays.
enum class ReplaceMode {
    /// The path becomes another name of a kept copy (one inode): it takes
    /// that file's owner, permissions and times.
    HardLink,
    /// The file keeps its inode, owner, permissions and times and shares the
    /// kept copy's data blocks (the kernel's dedupe call, FIDEDUPERANGE).
    SharedCopy,
};

/// Why a marked file was left as it is.
enum class LeftReason {
    /// An entry inside an archive: it has no path of its own to replace.
    ArchiveEntry,
    /// In no content group: nothing was compared with it.
    NotInGroup,
    /// The file is no longer what was compared (or changed during the
    /// command).
    Changed,
    /// Its group keeps no copy that is unchanged and another file (every
    /// copy marked, the kept ones changed or gone, or it already is one file
    /// with them).
    NoKeptCopy,
    /// Every kept copy lies on another file system.
    OtherFileSystem,
    /// The file system cannot share data between files (ext4, tmpfs).
    NotSupported,
    /// The kernel found the bytes different at the moment of the call.
    Differs,
    /// Hard link: the marked file and the kept copy differ in owner, group,
    /// permission bits, access list or file capabilities, or the marked
    /// file has an extended attribute the kept copy lacks.
    AccessDiffers,
    /// Hard link: the marked file or the kept copy is setuid or setgid.
    SetId,
    /// Hard link: another program has the marked file open (or opened it
    /// during the command); what it writes must stay in the file.
    InUse,
    /// Hard link: the kernel would not tell us that no other program has the
    /// file open (a lease on another user's file, without CAP_LEASE).
    NotOwnFile,
    /// Hard link: the file system cannot swap two names in one step, or
    /// cannot tell whether a program elsewhere has the file open (network
    /// and FUSE file systems).
    UnsafeFileSystem,
    /// Hard link: the private name could not be removed again from the
    /// folder (append-only or immutable, or sticky and neither the folder
    /// nor the file ours).
    FolderKeepsNames,
    /// A system call failed; see the status.
    Failed,
};

/// One marked file that was left.
struct LeftFile {
    int index = -1;
    std::string shownPath;
    LeftReason reason = LeftReason::Failed;
    Status status;
};

/// The end of one run.
struct ReplaceResult {
    /// Marked files whose path now shares a kept copy's data.
    int replaced = 0;
    /// The marked files left as they were, in list order.
    std::vector<LeftFile> left;
    /// The free space gained on the file systems touched, measured with
    /// statvfs before and after the run (negative when other programs
    /// wrote more meanwhile).
    int64_t freedBytes = 0;
    /// Private names this run made that could not be removed again (full
    /// paths), for the user to remove.
    std::vector<std::string> strayNames;

    /// How many were left for @p reason.
    int leftFor(LeftReason reason) const;
};

/// Replaces each marked file of a content group by a kept copy of its group
/// (a member not marked, unchanged since the comparison, another inode),
/// so that its path stays and its space is given back.
///
/// HardLink: the marked file is opened and held under a write lease (no
/// other program may have it open, from then to its removal); the kept copy
/// is linked to a fresh private name in the marked file's folder (never
/// over an existing name) and both inodes are compared: same owner, group
/// and permission bits, no setuid or setgid, no access list or extended
/// attribute of the marked file lost. The marked file is checked to be
/// still what was compared, the fresh name is swapped with it in one step
/// (renameat2 RENAME_EXCHANGE; where the file system has no such swap the
/// file is left), and the file now under the fresh name is checked once
/// more, with the lease, before it is removed; a file that changed or was
/// opened gets its name back. On any failure the fresh name goes and the
/// file stays. Only a kept copy on the same file system will do. Private
/// names are made only in folders that let them go again; the ones of runs
/// that are gone are removed from each folder the run links in.
///
/// SharedCopy: both files are opened and checked, and the whole length is
/// deduped in chunks; the kernel compares the bytes itself and shares them
/// only where they are equal. A file system that cannot (EOPNOTSUPP,
/// EINVAL, EXDEV, ENOTTY on the first call) changes nothing.
///
/// A replaced file is unmarked; the list's records follow the files the run
/// changed (a link moves the kept copy's change time), so that the next
/// file and the next command find them unchanged.
ReplaceResult replaceMarked(TFile &list, ReplaceMode mode, const Tick &tick = noTick);

/// Whether the file systems of the marked files can share data blocks.
enum class DataSharing {
    /// One of them can: a shared copy may replace something.
    Possible,
    /// Every one asked cannot (ext4, tmpfs, xfs without reflink): a shared
    /// copy would change nothing.
    Impossible,
    /// No marked file could be asked (none on disk in a content group, or
    /// none could be opened).
    Unknown,
};

/// Asks the file systems of the marked files of content groups (archive
/// entries aside) whether they can share data, one file of each file system,
/// with a dedupe of no bytes of the file with itself: nothing changes. A
/// file that cannot be opened leaves the question to the next one.
DataSharing markedDataSharing(const TFile &list);

/// The steps of a hard link at which a test may act on the marked file.
enum class ReplaceStep {
    /// The fresh name is linked to the kept copy; the marked file is not
    /// yet checked.
    Linked,
    /// The marked file passed its check; the swap follows.
    Checked,
    /// The names are swapped; the marked file lies under the fresh name and
    /// is looked at once more before it goes.
    Swapped,
};

/// Tests only: called at each ReplaceStep with the marked file's path. An
/// empty function (the default) does nothing.
void setReplaceStepHookForTesting(std::function<void(ReplaceStep step, const std::string &marked)> hook);

} // namespace gravlin
