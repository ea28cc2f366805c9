/*
 * Wraps the POSIX file calls behind Status results whose text names the step and the path. The
 * functions that take paths build, resolve, create or rename them, while emptying a folder works
 * on open descriptors so that a swapped name cannot lead elsewhere. Several tolerate a name that
 * appears or disappears between two calls, since other programs can change the same folders. Work
 * done before a failure is not undone.
 */
#include "fileops/posix_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/long_path.h"
#include "common/unique_fd.h"

namespace gravlin::posix {

std::string joinPath(std::string_view folder, std::string_view name)
{
    std::string joined(folder);
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

// Checks the name one component at a time, so "a/..b" passes while "a/../b" fails.
bool staysInside(std::string_view relativeName)
{
    if (relativeName.empty() || relativeName.front() == '/')
        return false;
    std::size_t start = 0;
    // The bound includes the size itself so that a trailing "/" is seen: for "a/", start becomes
    // 2, the size, and the empty part found there is refused. For "a", start also becomes 2, but
    // the size is 1 and the loop ends.
    while (start <= relativeName.size()) {
        auto end = relativeName.find('/', start);
        if (end == std::string_view::npos)
            end = relativeName.size();
        const auto part = relativeName.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

Status absolutePath(const std::string &path, std::string &absolute)
{
    const std::string name(nameOf(path));
    // The last component is joined on unresolved, so "." or ".." here would leave a path that is
    // not in resolved form.
    if (name.empty() || name == "." || name == "..")
        return Status::failure(EINVAL, "not a file name: " + path);
    const std::string folder = folderOf(path);
    // Beyond the system's path limit only the leading part that fits is
    // resolved; the names below it are taken as they stand, once the folder
    // is reached through them without a symbolic link (as PathAt reaches
    // it) and none of them is "." or "..".
    std::string head = folder;
    std::string below;
    if (folder.size() >= PATH_MAX) {
        // The search starts at PATH_MAX - 1, so the head before the slash has at most PATH_MAX - 1
        // bytes and still fits with its terminating null. The rest must pass staysInside because
        // realpath never sees it.
        const std::size_t cut = folder.rfind('/', PATH_MAX - 1);
        if (cut == std::string::npos || !staysInside(std::string_view(folder).substr(cut + 1)))
            return Status::failure(ENAMETOOLONG, "find folder " + folder + ": too long");
        // The descriptor serves only as proof that the folder can be reached and is closed at
        // once.
        if (const UniqueFd reached(openFolder(folder, O_PATH)); !reached)
            return Status::fromErrno(errno, "find folder " + folder);
        // A cut at 0 means the only usable slash is the root, where the substring would be empty.
        head = cut == 0 ? "/" : folder.substr(0, cut);
        below = folder.substr(cut + 1);
    }
    // With a null buffer realpath allocates the result itself, which is why it is freed below once
    // it has been copied into the joined path.
    char *real = ::realpath(head.c_str(), nullptr);
    if (!real)
        return Status::fromErrno(errno, "find folder " + head);
    absolute = joinPath(below.empty() ? std::string(real) : joinPath(real, below), name);
    std::free(real);
    return Status::success();
}

Status makePrivateFolder(const std::string &prefix, std::string &created)
{
    // mkdtemp overwrites the six X in place, so it needs a writable buffer that ends in a null;
    // the finished name is then read back from it.
    std::vector<char> pattern(prefix.begin(), prefix.end());
    for (const char c : std::string_view("XXXXXX"))
        pattern.push_back(c);
    pattern.push_back('\0');
    if (!::mkdtemp(pattern.data()))
        return Status::fromErrno(errno, "create a temporary folder in " + folderOf(prefix + "X"));
    created.assign(pattern.data());
    return Status::success();
}

Status removeTree(const std::string &folder)
{
    // remove_all does not follow symbolic links: only what lies inside the
    // folder itself goes.
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(folder), error);
    if (error)
        return Status::failure(error.value(), "remove " + folder + ": " + error.message());
    return Status::success();
}

std::vector<std::string> namesInFolder(int folderFd)
{
    std::vector<std::string> names;
    // closedir also closes the descriptor that fdopendir took over, so a duplicate is handed in
    // and the caller's stays open.
    const int own = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return names;
    DIR *dir = ::fdopendir(own);
    // fdopendir takes ownership only when it succeeds; on failure the duplicate must be closed
    // here.
    if (!dir) {
        ::close(own);
        return names;
    }
    // The copy shares its position with the original: read from the start.
    ::rewinddir(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

namespace {

// Folders nest at most this deep below the one emptied; deeper is no tree
// of ours.
constexpr int kDeepestFolder = 256;

// Works depth first, because a folder can be removed only once it is empty. Each level holds its
// own descriptor open while the levels below it are handled, and the first failure ends the whole
// walk.
Status emptyFolderAt(int folderFd, const std::string &shown, int depth)
{
    // The folder handed in is depth 0, so 256 levels below it are accepted and level 257 is
    // refused before anything in it is removed.
    if (depth > kDeepestFolder)
        return Status::failure(ELOOP, "folders too deep in " + shown);
    // Every name is read before any goes: a folder changed while it is read
    // may skip names.
    for (const std::string &name : namesInFolder(folderFd)) {
        const std::string path = joinPath(shown, name);
        struct stat info {};
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // A name that is already gone is what was wanted, so it does not count as a failure.
            if (errno == ENOENT)
                continue;
            return Status::fromErrno(errno, "look at " + path);
        }
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW matters even after the check above: if the folder was replaced by a
            // symbolic link since then, the open fails instead of emptying the link's target.
            const UniqueFd sub(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub)
                return Status::fromErrno(errno, "open " + path);
            if (Status status = emptyFolderAt(sub.get(), path, depth + 1); !status.ok())
                return status;
            if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0)
                return Status::fromErrno(errno, "remove " + path);
        } else if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            return Status::fromErrno(errno, "remove " + path);
        }
    }
    return Status::success();
}

} // namespace

Status emptyFolder(int folderFd, const std::string &shown)
{
    return emptyFolderAt(folderFd, shown, 0);
}

// Calls itself for the parent until it meets a folder that exists, then creates the missing ones
// on the way back. For "a/b/c" with only "a" present, "a/b" is made first and then "a/b/c". Here
// stat follows links, so a symbolic link to a folder counts as a folder.
Status makeFolders(const std::string &path, unsigned mode)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return Status::success();
        return Status::failure(ENOTDIR, "not a folder: " + path);
    }
    if (errno != ENOENT)
        return Status::fromErrno(errno, "look at " + path);
    const std::string parent = folderOf(path);
    // These two cases end the recursion where the path has no further parent to create.
    if (parent != path && parent != ".") {
        const Status status = makeFolders(parent, mode);
        if (!status.ok())
            return status;
    }
    // Another program may create the folder after the stat above, so EEXIST is accepted.
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
        return Status::fromErrno(errno, "create folder " + path);
    return Status::success();
}

// Walks down from base, trying mkdir first and looking at the name only when it is taken. The
// caller must have checked the relative name, for instance with staysInside, since a ".."
// component is not refused here.
Status makeFoldersInside(const std::string &base, std::string_view relative, unsigned mode)
{
    std::string folder = base;
    std::size_t start = 0;
    while (start < relative.size()) {
        auto end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        folder = joinPath(folder, relative.substr(start, end - start));
        start = end + 1;
        if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0)
            continue;
        if (errno != EEXIST)
            return Status::fromErrno(errno, "create folder " + folder);
        struct stat info {};
        // lstat rather than stat: a symbolic link to a folder must fail the test below, or the
        // next mkdir would follow it out of base.
        if (::lstat(folder.c_str(), &info) != 0)
            return Status::fromErrno(errno, "look at " + folder);
        if (!S_ISDIR(info.st_mode))
            return Status::failure(ENOTDIR, "not a folder: " + folder);
    }
    return Status::success();
}

Status renameFailure(int error, RenameStep step, const std::string &from, const std::string &to)
{
    switch (step) {
    case RenameStep::Rename:
        break;
    case RenameStep::Link:
        // These codes mean that the file system refuses hard links, so they are reported alike;
        // other link errors keep their own code.
        if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS)
            return Status::failure(EOPNOTSUPP, "rename " + from + " to " + to
                                       + ": the file system cannot rename without a risk of"
                                         " replacing an existing file");
        return Status::fromErrno(error, "link " + from + " to " + to);
    case RenameStep::Unlink:
        return Status::fromErrno(error, "remove " + from);
    }
    return Status::fromErrno(error, "rename " + from + " to " + to);
}

Status renameNoReplace(const std::string &from, const std::string &to)
{
    const PathAt source(from);
    const PathAt target(to);
    // Stays at Rename when a folder could not be reached, so that failure reads as one of the
    // whole rename. If both paths failed, the source's error is the one reported.
    RenameStep failed = RenameStep::Rename;
    if (const int error = source.error() ? source.error() : target.error(); error != 0)
        return renameFailure(error, failed, from, to);
    if (const int error = renameNoReplaceAt(source.folder(), source.name(), target.folder(), target.name(), &failed);
        error != 0)
        return renameFailure(error, failed, from, to);
    return Status::success();
}

Status writeAll(int fd, std::string_view data, const std::string &what)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Status::fromErrno(errno, "write " + what);
        }
        // After a short write only the rest is sent again: if 4 of 10 bytes were taken, the next
        // call starts at the fifth.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return Status::success();
}

} // namespace gravlin::posix
