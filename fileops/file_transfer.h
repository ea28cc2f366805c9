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
    /// failed and left nothing at the target: see the status).
    Moved,
    /// Across file systems: the copy is in place, but another program had
    /// removed the source meanwhile. The file counts as moved.
    SourceAlreadyGone,
    /// Across file systems: the copy is in place, but the source was left
    /// where it is, because it was changed or replaced while it was copied,
    /// or could not be set aside, or its copy could not be taken back when
    /// it had to stay. The file is now in both places.
    SourceKept,
    /// Across file systems: the copy is in place; the source, set aside to
    /// be removed, had changed, and its name had been taken meanwhile, so it
    /// stays in its folder under the private name the move gave it.
    SourceSetAside,
    /// Across file systems: the source was left where it is and the copy
    /// taken back, because another program had the file open or opened it
    /// during the move, or the system could not tell that none had (it
    /// grants no lease on the file). What such a program writes would be
    /// lost with the file's last name.
    SourceOpen,
    /// Across file systems: the source, set aside to be removed, had changed
    /// since it was copied; it got its name back and the copy was taken back.
    SourceChanged,
};

/// Moves a file to `target`, never replacing an existing file.
///
/// On the same file system this is one rename that fails when the target
/// exists. Across file systems the file (which must then be a regular file,
/// not a symbolic link) is opened and held under a write lease (WriteLease)
/// from before its data is read until its name is gone: where none is
/// granted (another program has it open, or the system grants no lease
/// there) it stays as it is (SourceOpen). It is then copied from that
/// descriptor as copyFileNoReplace does and synced, and let go in steps that
/// never remove a file that was not copied:
///  1. its name must still stand for the very file that was read, unchanged
///     (device, inode, size, last-write and change time, without following
///     a link); otherwise it stays (SourceKept);
///  2. it is renamed, without replacing anything, to a private name in its
///     folder, where no program that opens it by its name finds it. The
///     rename moves the change time: the file must be as checked in all the
///     rest, and the change time the rename gave it is kept;
///  3. just before the unlink, the lease must still be held and the file,
///     held and under the private name, must be exactly what it was after
///     the rename, the change time included.
/// When the lease was broken or the file changed after the copy, the source
/// gets its name back without replacing anything and the copy is taken back
/// (SourceOpen, SourceChanged), or, when another file took the name
/// meanwhile, the source stays under the private name and the copy stays
/// (SourceSetAside, `setAsideAs`). A copy is taken back only while the
/// source is under its name again and the copy is as it was made.
///
/// @param end         set to how the move ended (may be null). With
///                    SourceKept, SourceSetAside, SourceOpen and
///                    SourceChanged the status is a failure that says why
///                    the source stayed; with SourceAlreadyGone it is
///                    success.
/// @param setAsideAs  with SourceSetAside, receives the full private name
///                    (may be null)
Status moveFileNoReplace(const std::string &source, const std::string &target, MoveEnd *end = nullptr,
                         std::string *setAsideAs = nullptr);

/// The steps of a move across file systems at which a test may act on the
/// source, as another program could.
enum class MoveStep {
    /// A step of the copy is written (every 64 MiB); whether the source's
    /// lease still holds is looked at next.
    Copying,
    /// The copy is complete and synced; nothing is checked yet.
    Copied,
    /// The source's name was checked; the rename aside follows.
    Checked,
    /// The source lies under its private name (`aside`) and was looked at
    /// there just after the rename.
    SetAside,
    /// The last check and the unlink follow at once.
    Removing,
};

/// Tests only: called by a move across file systems at each MoveStep with
/// the source's name and, from SetAside on, its private name. An empty
/// function (the default) does nothing.
void setMoveStepHookForTesting(
    std::function<void(MoveStep step, const std::string &source, const std::string &aside)> hook);

/// Tests only: the hook at MoveStep::Copied alone.
void setMoveCopiedHookForTesting(std::function<void(const std::string &source)> hook);

/// Deletes a file for good (unlink).
///
/// @param lastName  when given, set to whether that was the file's last name
///                  (no hard link is left), so that its space is free
Status deleteFilePermanently(const std::string &path, bool *lastName = nullptr);

} // namespace gravlin
