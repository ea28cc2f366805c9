#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct stat;

namespace gravlin {

/// What a file on disk was at one moment: which file it is (device and
/// inode) and what it held then (size, modification and status-change time
/// in nanoseconds). A change in place with the modification time put back
/// (rsync -t, touch -r) still moves the change time, so two records that
/// are equal mean the file was not written in between.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;

    /// The same file (device and inode), whatever it holds now.
    bool sameFile(const FileIdentity &other) const { return device == other.device && inode == other.inode; }
    /// The same file, unchanged.
    bool operator==(const FileIdentity &other) const = default;
};

/// The identity that a stat call gave.
FileIdentity identityOf(const struct stat &st);
/// The identity of an open file; empty when fstat fails.
std::optional<FileIdentity> identityOf(int fd);
/// The identity of the file at @p path, a symbolic link not followed; empty
/// when it cannot be looked at (gone, no permission).
std::optional<FileIdentity> identityAt(const std::string &path);

} // namespace gravlin
