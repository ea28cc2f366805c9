#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/status.h"

namespace gravlin::posix {

// The folder part and the last component of a path.
using gravlin::folderOf;
using gravlin::nameOf;

/// folder joined with name by exactly one "/".
std::string joinPath(std::string_view folder, std::string_view name);

/// A relative name without "." or ".." components and without a leading
/// "/": a name that stays inside the folder it is put in.
bool staysInside(std::string_view relativeName);

/// The absolute, symbolic-link-free form of a path's folder, joined with its
/// last component (which itself is not resolved).
Status absolutePath(const std::string &path, std::string &absolute);

/// Creates a new folder named prefix + six random characters, readable only
/// by the user, and returns its path (without a trailing "/").
Status makePrivateFolder(const std::string &prefix, std::string &created);

/// Removes a folder and everything in it, following no symbolic link.
Status removeTree(const std::string &folder);

/// Empties the open folder @p folderFd: files and symbolic links are
/// unlinked, folders emptied the same way and removed. No symbolic link is
/// followed: each folder is opened relative to its parent's descriptor,
/// never through a link. @p shown names the folder in a failure.
Status emptyFolder(int folderFd, const std::string &shown);

/// Lists the names in a folder (without "." and ".."); empty when it cannot
/// be read.
std::vector<std::string> namesInFolder(int folderFd);

/// Creates the folders of `path` that are missing, each with `mode`.
Status makeFolders(const std::string &path, unsigned mode);

/// Creates the sub-folders `relative` (a name that stays inside) below the
/// existing folder `base`; an existing component must be a real folder, not
/// a symbolic link, so nothing is ever written outside `base`.
Status makeFoldersInside(const std::string &base, std::string_view relative, unsigned mode);

/// Renames `from` to `to` unless `to` exists (EEXIST then), atomically; where
/// the file system has no such rename, links `to` and unlinks `from`.
Status renameNoReplace(const std::string &from, const std::string &to);

/// The failure of a no-replace rename (renameNoReplaceAt) of `from` to `to`
/// whose `step` failed with `error`: a link the file system refuses is
/// reported as EOPNOTSUPP, since no rename there is free of the risk of
/// replacing a file.
Status renameFailure(int error, RenameStep step, const std::string &from, const std::string &to);

/// Writes all of `data`, retrying after short writes and interruptions.
Status writeAll(int fd, std::string_view data, const std::string &what);

} // namespace gravlin::posix
