#include "selection/content_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The library's dispatching variants pick AVX2 or AVX-512 where the
// processor has them: hashing then costs a fraction of the read's copy.
#include <xxh_x86dispatch.h>
#endif

#include "archiver/lib/gravlin_lha.h"
#include "archiver/unlha_component.h"
#include "common/unique_fd.h"

namespace gravlin {

namespace {

// Large enough that a read costs little beside the copy, small enough that
// the block is still in the processor's cache when it is hashed.
constexpr std::size_t kBlockSize = 256 * 1024;
static_assert(kBlockSize >= static_cast<std::size_t>(kContentWholeAtStart), "a small file is read whole into one block");

// The folders of the last files this thread looked at, kept open: the next
// file of one of them is then reached relative to it, without walking down
// the whole path again. Reads in inode order mostly stay within a few
// folders for a while, as files made together get neighbouring inodes.
class FolderCache {
public:
    /// A descriptor to reach path's last component by name, and that name.
    int folderOf(const std::string &path, const char *&name)
    {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            name = path.c_str();
            return AT_FDCWD;
        }
        name = path.c_str() + slash + 1;
        const std::string_view folder(path.data(), slash + 1);
        for (const Slot &slot : m_slots)
            if (slot.fd && folder == slot.folder)
                return slot.fd.get();
        Slot &slot = m_slots[m_next];
        m_next = (m_next + 1) % kSlots;
        slot.folder.assign(folder);
        slot.fd.reset(::open(slot.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!slot.fd) {
            // Let the call on the whole path report why.
            name = path.c_str();
            return AT_FDCWD;
        }
        return slot.fd.get();
    }

private:
    static constexpr std::size_t kSlots = 8;
    struct Slot {
        std::string folder;
        UniqueFd fd;
    };
    Slot m_slots[kSlots];
    std::size_t m_next = 0;
};

FolderCache &folders()
{
    thread_local FolderCache cache;
    return cache;
}

// The descriptor's file must be the regular file we looked at, unchanged.
bool stillSame(int fd, const FileIdentity &identity)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && identityOf(st) == identity;
}

// Never follows a symbolic link; O_NONBLOCK keeps a FIFO that took the
// file's place from blocking the open, and the type check refuses it.
int openCandidate(const std::string &path, const ReadHooks &hooks)
{
    if (hooks.beforeOpen)
        hooks.beforeOpen(path);
    const char *name = nullptr;
    const int folder = folders().folderOf(path, name);
    return ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

Hash128 toHash(XXH128_hash_t h)
{
    return Hash128{h.low64, h.high64};
}

struct StateDeleter {
    void operator()(XXH3_state_t *state) const { XXH3_freeState(state); }
};

// One block buffer and one hash state per reader thread, made once: a fresh
// large allocation per file would cost a map and its page faults each time.
struct ThreadScratch {
    std::unique_ptr<uint8_t, decltype(&std::free)> block{
        static_cast<uint8_t *>(std::aligned_alloc(4096, kBlockSize)), &std::free};
    std::unique_ptr<XXH3_state_t, StateDeleter> state{XXH3_createState()};
};

ThreadScratch &scratch()
{
    thread_local ThreadScratch s;
    if (!s.block || !s.state)
        throw std::bad_alloc();
    return s;
}

class ArchiverEntryAccess : public EntryAccess {
public:
    // Loading is tried once, here: a failed load must not be tried again
    // from several reader threads at once.
    ArchiverEntryAccess() : m_loaded(TUnlha::Load()) {}

    bool list(const std::string &archive, std::vector<ListedEntry> &entries) const override
    {
        if (!m_loaded)
            return false;
        TUnlha unlha;
        unlha.Command = TUnlha::cmdView;
        unlha.ARCFileName = archive;
        unlha.ARCPattern = "";
        const int result = unlha.Execute();
        if (result == TUnlha::kNotLoaded)
            return false;
        // A damaged archive still lists the entries before the damage.
        entries = readListedEntries(unlha.OutputLines);
        return true;
    }

    int decode(const std::string &archive, const std::string &name,
               const std::function<bool(const uint8_t *, std::size_t)> &sink) const override
    {
        return m_loaded ? TUnlha::DecodeEntry(archive, name, sink) : TUnlha::kNotLoaded;
    }

private:
    bool m_loaded;
};

} // namespace

bool lookAtFile(const std::string &path, FileIdentity &identity)
{
    struct stat st {};
    const char *name = nullptr;
    const int folder = folders().folderOf(path, name);
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    identity = identityOf(st);
    return true;
}

ReadOutcome hashFileHead(const std::string &path, const FileIdentity &identity, Hash128 &hash, Hash128 &wholeHash,
                         bool &whole, uint64_t &bytesRead, const ReadHooks &hooks)
{
    whole = false;
    const UniqueFd fd(openCandidate(path, hooks));
    if (fd.get() < 0 || !stillSame(fd.get(), identity))
        return ReadOutcome::Unreadable;
    uint8_t *buffer = scratch().block.get();
    const bool all = identity.size <= kContentWholeAtStart;
    const auto want = static_cast<std::size_t>(all ? identity.size : static_cast<int64_t>(kContentHeadSize));
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd.get(), buffer + got, want - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ReadOutcome::Unreadable;
        got += static_cast<std::size_t>(n);
        bytesRead += static_cast<uint64_t>(n);
    }
    // A larger file is read again in full before it is grouped with another
    // one, and that read checks it again.
    if (all && !stillSame(fd.get(), identity))
        return ReadOutcome::Unreadable;
    hash = toHash(XXH3_128bits(buffer, std::min<std::size_t>(want, kContentHeadSize)));
    if (all) {
        wholeHash = toHash(XXH3_128bits(buffer, want));
        whole = true;
    }
    return ReadOutcome::Ok;
}

ReadOutcome hashFileWhole(const std::string &path, const FileIdentity &identity, Hash128 &hash,
                          const std::atomic<bool> &abort, const BytesRead &progress, uint64_t &bytesRead,
                          const ReadHooks &hooks)
{
    const UniqueFd fd(openCandidate(path, hooks));
    if (fd.get() < 0 || !stillSame(fd.get(), identity))
        return ReadOutcome::Unreadable;
    const auto expected = static_cast<uint64_t>(identity.size);
    // Read-ahead helps only a file that takes more than one read.
    if (expected > kBlockSize)
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    ThreadScratch &s = scratch();
    XXH3_128bits_reset(s.state.get());
    uint64_t done = 0;
    // The read stops at the size the file had; a file that grew meanwhile
    // shows it in the look after the read.
    while (done < expected) {
        if (abort.load(std::memory_order_relaxed))
            return ReadOutcome::Aborted;
        const ssize_t n = ::read(fd.get(), s.block.get(), std::min<uint64_t>(kBlockSize, expected - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ReadOutcome::Unreadable;
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
        bytesRead += static_cast<uint64_t>(n);
        XXH3_128bits_update(s.state.get(), s.block.get(), static_cast<std::size_t>(n));
        if (progress)
            progress(static_cast<uint64_t>(n));
        if (hooks.afterBlock)
            hooks.afterBlock(path, done);
    }
    if (done != expected || !stillSame(fd.get(), identity))
        return ReadOutcome::Unreadable;
    hash = toHash(XXH3_128bits_digest(s.state.get()));
    return ReadOutcome::Ok;
}

std::shared_ptr<const EntryAccess> archiverEntryAccess()
{
    return std::make_shared<ArchiverEntryAccess>();
}

std::vector<ListedEntry> readListedEntries(const std::vector<std::string> &lines)
{
    std::vector<ListedEntry> entries;
    if (lines.size() < 8)
        return entries;
    const std::size_t count = (lines.size() - 8) / 2;
    for (std::size_t k = 0; k < count; ++k) {
        // "size packed ratio yy-mm-dd hh:mm:ss attributes method crc"
        std::istringstream fields(lines[6 + 2 * k]);
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        if (words.size() < 8)
            continue;
        char *end = nullptr;
        errno = 0;
        const unsigned long long size = std::strtoull(words.front().c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || words.front()[0] == '-')
            continue;
        const unsigned long crc = std::strtoul(words.back().c_str(), &end, 16);
        if (*end != '\0' || words.back().size() != 4)
            continue;
        entries.push_back(ListedEntry{lines[5 + 2 * k], size, static_cast<uint16_t>(crc)});
    }
    return entries;
}

ReadOutcome hashEntryHead(const EntryAccess &access, const std::string &archive, const std::string &name, uint64_t size,
                          Hash128 &hash, uint64_t &bytesRead)
{
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(size, kContentHeadSize));
    uint8_t head[kContentHeadSize];
    std::size_t got = 0;
    uint64_t total = 0;
    const int result = access.decode(archive, name, [&](const uint8_t *data, std::size_t length) {
        total += length;
        const std::size_t take = std::min(length, want - got);
        std::memcpy(head + got, data, take);
        got += take;
        // Once the head is there, a larger entry need not be decoded further.
        return !(got == want && size > kContentHeadSize);
    });
    bytesRead += total;
    const bool whole = result == GRAVLIN_LHA_OK && total == size;
    const bool cut = result == GRAVLIN_LHA_STOPPED && size > kContentHeadSize && got == want;
    if (!whole && !cut)
        return ReadOutcome::Unreadable;
    hash = toHash(XXH3_128bits(head, want));
    return ReadOutcome::Ok;
}

ReadOutcome hashEntryWhole(const EntryAccess &access, const std::string &archive, const std::string &name,
                           uint64_t size, Hash128 &hash, const std::atomic<bool> &abort, const BytesRead &progress,
                           uint64_t &bytesRead)
{
    ThreadScratch &s = scratch();
    XXH3_128bits_reset(s.state.get());
    uint64_t total = 0;
    bool aborted = false;
    const int result = access.decode(archive, name, [&](const uint8_t *data, std::size_t length) {
        if (abort.load(std::memory_order_relaxed)) {
            aborted = true;
            return false;
        }
        total += length;
        if (total > size)
            return false;
        XXH3_128bits_update(s.state.get(), data, length);
        if (progress)
            progress(length);
        return true;
    });
    bytesRead += total;
    if (aborted)
        return ReadOutcome::Aborted;
    if (result != GRAVLIN_LHA_OK || total != size)
        return ReadOutcome::Unreadable;
    hash = toHash(XXH3_128bits_digest(s.state.get()));
    return ReadOutcome::Ok;
}

} // namespace gravlin
