/*
 * Turns stat results into FileIdentity records; the descriptor and path lookups share one
 * conversion, so their records can be compared with each other.
 */
#include "common/file_identity.h"

#include "common/long_path.h"

#include <sys/stat.h>

namespace gravlin {

namespace {

// The cast comes before the multiplication, so the product is 64-bit: 2 s and 5 ns give
// 2'000'000'005.
int64_t nanoseconds(const timespec &t)
{
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

FileIdentity identityOf(const struct stat &st)
{
    FileIdentity id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.modifiedNs = nanoseconds(st.st_mtim);
    id.changedNs = nanoseconds(st.st_ctim);
    return id;
}

std::optional<FileIdentity> identityOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::optional<FileIdentity> identityAt(const std::string &path)
{
    struct stat st {};
    // A path of PATH_MAX bytes or more works here too, where plain lstat would fail.
    if (lstatPath(path, st) != 0)
        return std::nullopt;
    return identityOf(st);
}

} // namespace gravlin
