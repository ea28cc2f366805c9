#pragma once

// A folder deeper than the system's path limit for the tests of files
// found there: a chain of folders "d" made and removed through descriptors
// (no path reaches its lower part), with files written at its bottom.

#include <climits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "fileops/posix_file.h"

namespace gravlin::test {

class DeepFolder {
public:
    static constexpr int kDepth = 3000;

    /// @param root an existing folder, ending in "/"
    explicit DeepFolder(const std::string &root) : m_root(root), m_bottom(root)
    {
        UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int level = 0; level < kDepth && fd; ++level) {
            if (::mkdirat(fd.get(), "d", 0700) != 0)
                return;
            fd.reset(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            m_bottom += "d/";
        }
        m_bottomFd = std::move(fd);
    }

    ~DeepFolder()
    {
        // Down to the bottom by names, then up through "..", emptying each.
        UniqueFd fd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int depth = 0;
        while (fd) {
            UniqueFd next(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next)
                break;
            fd = std::move(next);
            ++depth;
        }
        for (; fd && depth > 0; --depth) {
            posix::emptyFolder(fd.get(), "");
            fd.reset(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd)
                ::unlinkat(fd.get(), "d", AT_REMOVEDIR);
        }
    }

    DeepFolder(const DeepFolder &) = delete;
    DeepFolder &operator=(const DeepFolder &) = delete;

    /// Whether the whole chain was made: its bottom's text is beyond the limit.
    bool complete() const { return m_bottomFd.valid() && m_bottom.size() > PATH_MAX; }
    /// The bottom folder's whole text, ending in "/".
    const std::string &bottom() const { return m_bottom; }
    /// The open bottom folder.
    int bottomFd() const { return m_bottomFd.get(); }

    /// Writes a file at the bottom and answers its whole path.
    std::string write(const std::string &name, const std::string &content) const
    {
        UniqueFd fd(::openat(m_bottomFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd && !content.empty())
            static_cast<void>(::write(fd.get(), content.data(), content.size()));
        return m_bottom + name;
    }

    /// Whether a name is at the bottom.
    bool has(const std::string &name) const
    {
        struct stat info {};
        return ::fstatat(m_bottomFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    }

private:
    std::string m_root;
    std::string m_bottom;
    UniqueFd m_bottomFd;
};

} // namespace gravlin::test
