#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/file_identity.h"

namespace gravlin {

// Reading one candidate for the content comparison: a file on disk or an
// archive entry, hashed with XXH3-128 over its first 4 KiB or its whole
// content. Every function here may run on any thread.

/// Bytes hashed in the first stage.
inline constexpr std::size_t kContentHeadSize = 4096;

/// An XXH3-128 hash.
struct Hash128 {
    uint64_t low = 0;
    uint64_t high = 0;
    friend bool operator==(const Hash128 &, const Hash128 &) = default;
};

/// How one read ended.
enum class ReadOutcome {
    Ok,
    /// Cannot be opened or read, is no regular file, is damaged, or changed
    /// while it was read.
    Unreadable,
    /// The abort flag was seen.
    Aborted,
};

/// Seams for tests; empty in the program.
struct ReadHooks {
    /// Runs just before a file on disk is opened.
    std::function<void(const std::string &path)> beforeOpen;
    /// Runs after each block of a whole-file read with the bytes read so far.
    std::function<void(const std::string &path, uint64_t done)> afterBlock;
};

/// Receives bytes as they are read; may be empty.
using BytesRead = std::function<void(uint64_t bytes)>;

/// Looks at a path without following a symbolic link.
/// @return false when it is gone, or is no regular file
bool lookAtFile(const std::string &path, FileIdentity &identity);

/// Files up to this size are read whole in the first stage: one open
/// instead of two costs less than the bytes read in vain when the head
/// already tells the file apart.
inline constexpr int64_t kContentWholeAtStart = 64 * 1024;

/// Hashes the first min(size, 4 KiB) bytes of a file that must still look as
/// identity says when it is opened. A file of at most
/// kContentWholeAtStart bytes is read whole and its whole hash set too
/// (@p whole then says so); a file of at most 4 KiB, whose head is all of
/// it, must still look the same after the read as well.
ReadOutcome hashFileHead(const std::string &path, const FileIdentity &identity, Hash128 &hash, Hash128 &wholeHash,
                         bool &whole, uint64_t &bytesRead, const ReadHooks &hooks = {});

/// Hashes a whole file, block by block, checking the abort flag between
/// blocks; the file must look as identity says before and after the read,
/// and hold exactly identity.size bytes.
ReadOutcome hashFileWhole(const std::string &path, const FileIdentity &identity, Hash128 &hash,
                          const std::atomic<bool> &abort, const BytesRead &progress, uint64_t &bytesRead,
                          const ReadHooks &hooks = {});

/// One file entry of an archive as its listing shows it.
struct ListedEntry {
    std::string name;
    uint64_t size = 0;
    uint16_t crc = 0;
};

/// The way to archive entries: the archiver library in the program, a fake
/// in tests.
class EntryAccess {
public:
    virtual ~EntryAccess() = default;
    /// The archive's file entries, in order. @return false when the archive
    /// cannot be listed at all
    virtual bool list(const std::string &archive, std::vector<ListedEntry> &entries) const = 0;
    /// Decodes the entry of exactly this name into the sink (which returns
    /// false to stop). @return 0 when every byte came out and matched the
    /// CRC, GRAVLIN_LHA_STOPPED when the sink stopped, another code on failure
    virtual int decode(const std::string &archive, const std::string &name,
                       const std::function<bool(const uint8_t *data, std::size_t length)> &sink) const = 0;
};

/// Archive entries through the archiver library (TUnlha). Make it on the
/// thread that may load the library; then any thread may use it.
std::shared_ptr<const EntryAccess> archiverEntryAccess();

/// Reads a listing's output lines (five header lines, two per entry, three
/// closing lines) into entries with their size and CRC; entries whose fields
/// cannot be read are passed over.
std::vector<ListedEntry> readListedEntries(const std::vector<std::string> &lines);

/// Hashes the first min(size, 4 KiB) bytes of an entry. An entry of at most
/// 4 KiB is decoded whole and must match its CRC.
ReadOutcome hashEntryHead(const EntryAccess &access, const std::string &archive, const std::string &name, uint64_t size,
                          Hash128 &hash, uint64_t &bytesRead);

/// Hashes a whole entry, which must decode to exactly size bytes and match
/// its CRC; the abort flag is checked between pieces.
ReadOutcome hashEntryWhole(const EntryAccess &access, const std::string &archive, const std::string &name,
                           uint64_t size, Hash128 &hash, const std::atomic<bool> &abort, const BytesRead &progress,
                           uint64_t &bytesRead);

} // namespace gravlin
