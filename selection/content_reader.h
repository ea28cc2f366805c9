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
// archive entry. Its first 4 KiB or its whole content may be hashed with
// XXH3-128 to narrow the candidates; the verdict comes from its bytes, read
// block by block through a ContentStream beside the other candidates'.
// Every function here may run on any thread.

/// Bytes hashed in the first stage.
inline constexpr std::size_t kContentHeadSize = 4096;

/// An XXH3-128 hash.
struct Hash128 {
    uint64_t low = 0;
    uint64_t high = 0;
    friend bool operator==(const Hash128 &, const Hash128 &) = default;
};

/// XXH3-128 of a piece of memory.
Hash128 hashBytes(const uint8_t *data, std::size_t length);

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
    /// Runs after each block of a file on disk is read, with the bytes read
    /// of it so far.
    std::function<void(const std::string &path, uint64_t done)> afterBlock;
    /// Replaces every hash the comparison computes (of heads, of blocks, of
    /// whole contents): a test makes them all equal to show that only the
    /// bytes decide.
    std::function<Hash128(const Hash128 &computed)> alterHash;
};

/// XXH3-128 of bytes handed over piece by piece (the blocks of a file as the
/// comparison reads them).
class StreamHash {
public:
    StreamHash();
    ~StreamHash();
    StreamHash(StreamHash &&) noexcept;
    StreamHash &operator=(StreamHash &&) noexcept;
    void update(const uint8_t *data, std::size_t length);
    Hash128 digest() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// Which file system a file is on: its type (statfs f_type) and its id
/// (f_fsid).
struct FileSystemId {
    uint64_t type = 0;
    uint64_t id = 0;
};

/// Looks at the file system of the file at @p path, a symbolic link not
/// followed. @return false when it cannot be looked at, or the file is not
/// on @p device (any more)
bool lookAtFileSystem(const std::string &path, uint64_t device, FileSystemId &fileSystem);

/// Receives bytes as they are read; may be empty.
using BytesRead = std::function<void(uint64_t bytes)>;

/// Looks at a path without following a symbolic link.
/// @return false when it is gone, or is no regular file
bool lookAtFile(const std::string &path, FileIdentity &identity);

/// Files up to this size skip the head stage: they are compared whole at
/// once, as one open and one read of them cost hardly more than a look at
/// their head.
inline constexpr int64_t kContentWholeAtStart = 64 * 1024;

/// Hashes the first min(size, 4 KiB) bytes of a file that must still look as
/// identity says when it is opened.
ReadOutcome hashFileHead(const std::string &path, const FileIdentity &identity, Hash128 &hash, uint64_t &bytesRead,
                         const ReadHooks &hooks = {});

/// Hashes a whole file, block by block, checking the abort flag between
/// blocks; the file must look as identity says before and after the read,
/// and hold exactly identity.size bytes.
ReadOutcome hashFileWhole(const std::string &path, const FileIdentity &identity, Hash128 &hash,
                          const std::atomic<bool> &abort, const BytesRead &progress, uint64_t &bytesRead,
                          const ReadHooks &hooks = {});

/// One candidate read from its start, in pieces, as the comparison reads
/// the members of a class side by side.
class ContentStream {
public:
    virtual ~ContentStream() = default;
    /// Reads exactly the next @p length bytes.
    virtual ReadOutcome read(uint8_t *buffer, std::size_t length) = 0;
    /// Once every byte of the expected size was read: whether the candidate
    /// held exactly those bytes and is still what it was when it was looked
    /// at; @p seen then receives what the bytes were read from (the open
    /// file, or for an entry its archive).
    virtual ReadOutcome finish(FileIdentity &seen) = 0;
};

/// Opens a file that must still look as identity says (regular, the same
/// inode, size and times). @return null when it cannot be opened or is not
/// that file any more
std::unique_ptr<ContentStream> openFileStream(const std::string &path, const FileIdentity &identity,
                                              const ReadHooks &hooks = {});

/// One file entry of an archive as its listing shows it.
struct ListedEntry {
    std::string name;
    uint64_t size = 0;
    uint16_t crc = 0;
    /// The bytes its packed data takes in the archive.
    uint64_t packed = 0;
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

/// The entries of a listing's output lines (parseListing) with their size,
/// CRC and packed size; an entry whose field line is not complete is passed
/// over.
std::vector<ListedEntry> readListedEntries(const std::vector<std::string> &lines);

/// Threads that decode archive entries for ContentStreams: the archiver
/// hands an entry's bytes to a callback, which such a thread holds until the
/// reader took them. A thread is used again for the archive it decoded
/// last, whose headers the archiver keeps per thread. Threads are made as
/// needed (at most as many as entries are read at one time) and end with the
/// object.
class EntryDecoders {
public:
    EntryDecoders();
    ~EntryDecoders();
    EntryDecoders(const EntryDecoders &) = delete;
    EntryDecoders &operator=(const EntryDecoders &) = delete;

    struct Worker;
    /// An idle thread, preferably one that decoded @p archive last; runs
    /// @p job on it. Throws std::system_error when no thread can be made.
    Worker *run(const std::string &archive, std::function<void()> job);
    /// Waits for the worker's job to end and makes it idle.
    void release(Worker *worker);

private:
    struct Pool;
    std::unique_ptr<Pool> m_pool;
};

/// Opens an archive entry for reading: it is decoded on one of @p decoders'
/// threads while it is read; it must decode to exactly @p size bytes that
/// match its CRC, and the archive must still look as @p archiveIdentity says
/// after the read.
std::unique_ptr<ContentStream> openEntryStream(EntryDecoders &decoders, const EntryAccess &access,
                                               const std::string &archive, const std::string &name, uint64_t size,
                                               const FileIdentity &archiveIdentity);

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
