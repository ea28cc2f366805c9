#pragma once

#include <cstddef>
#include <string>

#include "common/unique_fd.h"

struct stat;

namespace gravlin {

/// Where the last name of a path is reached, for the *at calls (openat,
/// fstatat, unlinkat, renameat, linkat): a folder descriptor and the name
/// relative to it.
///
/// A path whose text fits the system's limit (PATH_MAX) is used as it is,
/// relative to the working folder, and nothing is opened: a call through it
/// is the plain call on the path. A longer one (a file found deep in a tree:
/// the scan opens each folder relative to its parent, so depth is no limit
/// there) has its folder opened: the longest leading part that fits the
/// limit as a path, then one name at a time, each relative to the one
/// above, following no symbolic link below that part. When that fails,
/// folder() is -1 and error() says why.
class PathAt {
public:
    /// @p path must stay as it is while the object is used: name() points
    /// into it.
    explicit PathAt(const std::string &path);
    PathAt(std::string &&) = delete;

    /// AT_FDCWD, the open folder, or -1 when it could not be opened.
    int folder() const { return m_folder.valid() ? m_folder.get() : m_plain; }
    /// The name to use relative to folder().
    const char *name() const { return m_name; }
    /// 0, or the errno of the open that failed.
    int error() const { return m_error; }

private:
    UniqueFd m_folder;
    int m_plain;   // AT_FDCWD, or -1 once the folder's open failed
    const char *m_name;
    int m_error = 0;
};

/// Opens the folder @p folder (with or without a trailing "/"), of any
/// length, as PathAt reaches a folder: the plain open when its text fits the
/// limit, else one name at a time (no symbolic link followed, the folder
/// itself included) below the longest part that fits. A link swapped in
/// above may still lead elsewhere: callers that care check device and inode.
/// @param flags      added to O_DIRECTORY | O_CLOEXEC (O_PATH, O_RDONLY, ...)
/// @param wholeFirst the first bytes of @p folder that are always opened as
///                   a path, never walked (a chosen folder, reached through
///                   links): ENAMETOOLONG when the part that fits is shorter
/// @return the descriptor, or -1 with errno set
int openFolder(const std::string &folder, int flags, std::size_t wholeFirst = 0);

/// open(2) of a path of any length (through PathAt). @return the
/// descriptor, or -1 with errno set
int openPath(const std::string &path, int flags, unsigned mode = 0);

/// lstat(2) of a path of any length. @return 0, or -1 with errno set
int lstatPath(const std::string &path, struct stat &info);

/// unlink(2) of a path of any length. @return 0, or -1 with errno set
int unlinkPath(const std::string &path);

} // namespace gravlin
