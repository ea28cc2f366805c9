#pragma once

#include <functional>
#include <string>

#include "common/status.h"

namespace gravlin {

/// Copies a regular file to `target`, never replacing an existing file, not
/// even one that appears while the copy runs.
///
/// The data goes into a temporary file in the target's folder, which takes
/// the source's permission bits (read, write, execute for user, group and
/// others; set-id bits are not carried over to a file the user now owns)
/// and its last-write and last-access times, and is then linked under the
/// target name only if that name is still free. On any failure the temporary
/// file is removed: no partial file is left.
///
/// @param source  the file to copy (a symbolic link is followed)
/// @param target  the full name of the copy
/// @param sync    flush the copy and its folder entry to the disk before
///                answering success (a move removes its source only then)
Status copyFileNoReplace(const std::string &source, const std::string &target, bool sync = false);

/// How a move ended.
enum class MoveEnd {
    /// The file is at the target and gone from where it was (or the move
    /// failed before anything was written: see the status).
    Moved,
    /// Across file systems: the copy is in place, but another program had
    /// removed the source meanwhile. The file counts as moved.
    SourceAlreadyGone,
    /// Across file systems: the copy is in place, but the source was left
    /// where it is, because it was changed or replaced while it was copied
    /// or could not be removed. The file is now in both places.
    SourceKept,
};

/// Moves a file to `target`, never replacing an existing file.
///
/// On the same file system this is one rename that fails when the target
/// exists. Across file systems the file (which must then be a regular file)
/// is copied as copyFileNoReplace does and synced. The source is then
/// removed only if its name still names the very file that was read (same
/// device, inode, size and last-write time, without following a link): a
/// file that an editor saved anew meanwhile is never removed. A finished
/// copy is never taken back.
///
/// @param end  set to how the move ended (may be null). With SourceKept the
///             status is a failure that says why the source stayed; with
///             SourceAlreadyGone it is success.
Status moveFileNoReplace(const std::string &source, const std::string &target, MoveEnd *end = nullptr);

/// Tests only: called by a move across file systems with the source's name
/// once the copy is complete and synced, before the source is checked and
/// removed, so that a test can change the source at that moment. An empty
/// function (the default) does nothing.
void setMoveCopiedHookForTesting(std::function<void(const std::string &source)> hook);

/// Deletes a file for good (unlink).
Status deleteFilePermanently(const std::string &path);

} // namespace gravlin
