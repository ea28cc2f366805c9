#pragma once

#include <string>

#include "fileops/status.h"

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

/// Moves a file to `target`, never replacing an existing file.
///
/// On the same file system this is one rename that fails when the target
/// exists. Across file systems the file (which must then be a regular file)
/// is copied as copyFileNoReplace does, synced, and only then is the source
/// removed; if the source cannot be removed, the copy is removed again and
/// the move fails, leaving things as they were.
Status moveFileNoReplace(const std::string &source, const std::string &target);

/// Deletes a file for good (unlink).
Status deleteFilePermanently(const std::string &path);

} // namespace gravlin
