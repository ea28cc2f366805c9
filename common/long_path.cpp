#include "common/long_path.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gravlin {

namespace {

// Each folder on the way down is only passed through.
constexpr int kThrough = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool fits(const std::string &path)
{
    return path.size() < PATH_MAX;
}

} // namespace

int openFolder(const std::string &folder, int flags, std::size_t wholeFirst)
{
    const int wanted = flags | O_DIRECTORY | O_CLOEXEC;
    if (fits(folder))
        return ::open(folder.empty() ? "." : folder.c_str(), wanted);
    // The longest leading part that fits is opened as any path is (a
    // symbolic link on the way is followed, as for a folder the user
    // chose); below it each name is opened relative to the one above.
    const std::size_t cut = folder.rfind('/', PATH_MAX - 1);
    if (cut == std::string::npos ? wholeFirst > 0 : cut + 1 < wholeFirst) {
        errno = ENAMETOOLONG;
        return -1;
    }
    UniqueFd fd(::open(cut == std::string::npos ? "." : cut == 0 ? "/" : folder.substr(0, cut).c_str(), kThrough));
    std::size_t start = cut == std::string::npos ? 0 : cut + 1;
    const std::size_t lastEnd = folder.find_last_not_of('/') + 1;
    bool lastOpened = false;
    while (fd && start < lastEnd) {
        const std::size_t end = std::min(folder.find('/', start), lastEnd);
        if (end > start) {
            const std::string name = folder.substr(start, end - start);
            lastOpened = end == lastEnd;
            fd.reset(::openat(fd.get(), name.c_str(), (lastOpened ? wanted : kThrough) | O_NOFOLLOW));
        }
        start = end + 1;
    }
    // Only slashes after the part that fits: that part is the folder.
    if (fd && !lastOpened && !(flags & O_PATH))
        fd.reset(::openat(fd.get(), ".", wanted));
    return fd ? fd.release() : -1;
}

PathAt::PathAt(const std::string &path) : m_plain(AT_FDCWD), m_name(path.c_str())
{
    if (fits(path))
        return;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return; // one name longer than the limit: the call itself says so
    m_name = path.c_str() + slash + 1;
    m_folder.reset(openFolder(path.substr(0, slash == 0 ? 1 : slash), O_PATH));
    if (!m_folder) {
        m_error = errno;
        m_plain = -1;
    }
}

namespace {

// A path that fits is the plain call on it, as it always was; a longer one
// runs `call` on its folder and name, or answers the open's failure.
template <class Plain, class Call>
int through(const std::string &path, Plain plain, Call call)
{
    if (fits(path))
        return plain(path.c_str());
    const PathAt at(path);
    if (at.error() != 0) {
        errno = at.error();
        return -1;
    }
    return call(at.folder(), at.name());
}

} // namespace

int openPath(const std::string &path, int flags, unsigned mode)
{
    const auto m = static_cast<mode_t>(mode);
    return through(
        path, [&](const char *whole) { return ::open(whole, flags, m); },
        [&](int folder, const char *name) { return ::openat(folder, name, flags, m); });
}

int lstatPath(const std::string &path, struct stat &info)
{
    return through(
        path, [&](const char *whole) { return ::lstat(whole, &info); },
        [&](int folder, const char *name) { return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW); });
}

int unlinkPath(const std::string &path)
{
    return through(
        path, [](const char *whole) { return ::unlink(whole); },
        [](int folder, const char *name) { return ::unlinkat(folder, name, 0); });
}

} // namespace gravlin
