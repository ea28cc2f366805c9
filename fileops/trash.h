#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace gravlin {

/// The user's home trash: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when
/// XDG_DATA_HOME is unset, empty or not an absolute path. Not created here.
std::string homeTrashFolder();

/// A path as the Path line of a .trashinfo file holds it: every byte other
/// than A-Z a-z 0-9 - _ . ~ and "/" becomes %XX (upper-case hex), so names
/// that are no valid UTF-8 survive unchanged.
std::string escapeTrashPath(std::string_view path);

/// The inverse of escapeTrashPath (any %XX is decoded); used to restore.
std::string unescapeTrashPath(std::string_view escaped);

/// Moves a file into the freedesktop.org trash, from where the desktop's
/// trash can restore it.
///
/// A file on the file system of the home trash goes there; a file on another
/// mount goes into the trash of that mount's top folder: $topdir/.Trash/$uid
/// when $topdir/.Trash is a real folder with the sticky bit, else
/// $topdir/.Trash-$uid (created when missing). The info file is written
/// first, under a name no other trashed file has, and the file is then
/// renamed into files/ without ever replacing anything. When no trash on the
/// file's own file system can take it, the file stays where it is and the
/// call fails: it is never copied elsewhere nor deleted instead.
///
/// @param path          the file to trash
/// @param originalPath  where the trash records the file came from, when
///                      that is not `path` itself (a temporary copy standing
///                      in for a file the user knows elsewhere): an absolute
///                      path free of symbolic links on the same file system,
///                      recorded as it is. Empty: `path`, made absolute.
/// @param trashedAs     when given, receives the file's new full path
/// @return success, or why the file could not be trashed (it is untouched)
Status moveToTrash(const std::string &path, const std::string &originalPath = {},
                   std::string *trashedAs = nullptr);

} // namespace gravlin
