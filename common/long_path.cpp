#include "common/long_path.h"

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

int openFolder(const std::string &folder, int flags)
{
    const int wanted = flags | O_DIRECTORY | O_CLOEXEC;
    if (fits(folder))
        return ::open(folder.empty() ? "." : folder.c_str(), wanted);
    // The longest leading part that fits is opened as any path is (a
    // symbolic link on the way is followed, as for a folder the user
    // chose); below it each name is opened relative to the one above.
    const std::size_t cut = folder.rfind('/', PATH_MAX - 1);
    std::size_t start = 0;
    UniqueFd fd;
    if (cut == std::string::npos) {
        fd.reset(::open(".", kThrough));
    } else {
        fd.reset(::open(cut == 0 ? "/" : folder.substr(0, cut).c_str(), kThrough));
        start = cut + 1;
    }
    if (!fd)
        return -1;
    while (start < folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        if (end > start) {
            const std::string name = folder.substr(start, end - start);
            const int next = ::openat(fd.get(), name.c_str(), kThrough | O_NOFOLLOW);
            if (next < 0)
                return -1;
            fd.reset(next);
        }
        start = end + 1;
    }
    if (flags & O_PATH)
        return fd.release();
    return ::openat(fd.get(), ".", wanted);
}

PathAt::PathAt(const std::string &path) : m_fd(AT_FDCWD), m_name(path.c_str())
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
        m_fd = -1;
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

int statPath(const std::string &path, struct stat &info)
{
    return through(
        path, [&](const char *whole) { return ::stat(whole, &info); },
        [&](int folder, const char *name) { return ::fstatat(folder, name, &info, 0); });
}

int unlinkPath(const std::string &path)
{
    return through(
        path, [](const char *whole) { return ::unlink(whole); },
        [](int folder, const char *name) { return ::unlinkat(folder, name, 0); });
}

} // namespace gravlin
