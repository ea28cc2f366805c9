#include "selection/content_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The library's dispatching variants pick AVX2 or AVX-512 where the
// processor has them: hashing then costs a fraction of the read's copy.
#include <xxh_x86dispatch.h>
#endif

#include "archiver/lib/gravlin_lha.h"
#include "archiver/listing_parse.h"
#include "archiver/unlha_component.h"
#include "common/long_path.h"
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
        // A folder beyond the system's path limit is reached one name at a
        // time, as the scan reached it.
        slot.fd.reset(openFolder(slot.folder, O_PATH));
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

Hash128 hashBytes(const uint8_t *data, std::size_t length)
{
    return toHash(XXH3_128bits(data, length));
}

struct StreamHash::State {
    std::unique_ptr<XXH3_state_t, StateDeleter> state{XXH3_createState()};
};

StreamHash::StreamHash() : m_state(std::make_unique<State>())
{
    if (!m_state->state)
        throw std::bad_alloc();
    XXH3_128bits_reset(m_state->state.get());
}

StreamHash::~StreamHash() = default;
StreamHash::StreamHash(StreamHash &&) noexcept = default;
StreamHash &StreamHash::operator=(StreamHash &&) noexcept = default;

void StreamHash::update(const uint8_t *data, std::size_t length)
{
    XXH3_128bits_update(m_state->state.get(), data, length);
}

Hash128 StreamHash::digest() const
{
    return toHash(XXH3_128bits_digest(m_state->state.get()));
}

bool lookAtFileSystem(const std::string &path, uint64_t device, FileSystemId &fileSystem)
{
    const char *name = nullptr;
    const int folder = folders().folderOf(path, name);
    const UniqueFd fd(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    struct statfs fs {};
    // The file system is asked through the descriptor whose device was
    // checked: a mount in between cannot give another one's answer.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != device
        || ::fstatfs(fd.get(), &fs) != 0)
        return false;
    fileSystem.type = static_cast<uint64_t>(fs.f_type);
    uint64_t id = 0;
    static_assert(sizeof fs.f_fsid <= sizeof id);
    std::memcpy(&id, &fs.f_fsid, sizeof fs.f_fsid);
    fileSystem.id = id;
    return true;
}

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

ReadOutcome hashFileHead(const std::string &path, const FileIdentity &identity, Hash128 &hash, uint64_t &bytesRead,
                         const ReadHooks &hooks)
{
    const UniqueFd fd(openCandidate(path, hooks));
    if (fd.get() < 0 || !stillSame(fd.get(), identity))
        return ReadOutcome::Unreadable;
    uint8_t *buffer = scratch().block.get();
    const auto want = static_cast<std::size_t>(std::min<int64_t>(identity.size, kContentHeadSize));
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
    // The head only narrows the candidates: a file is read again in full,
    // and checked again, before it is grouped with another one.
    hash = toHash(XXH3_128bits(buffer, want));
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

namespace {

class FileStream : public ContentStream {
public:
    FileStream(UniqueFd fd, const FileIdentity &identity) : m_fd(std::move(fd)), m_identity(identity) {}

    ReadOutcome read(uint8_t *buffer, std::size_t length) override
    {
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = ::read(m_fd.get(), buffer + got, length - got);
            if (n < 0 && errno == EINTR)
                continue;
            // A file that shrank meanwhile ends too soon.
            if (n <= 0)
                return ReadOutcome::Unreadable;
            got += static_cast<std::size_t>(n);
        }
        m_done += length;
        return ReadOutcome::Ok;
    }

    ReadOutcome finish(FileIdentity &seen) override
    {
        // The bytes read are those of this descriptor's file, which still
        // is the file looked at, unchanged.
        struct stat st {};
        if (m_done != static_cast<uint64_t>(m_identity.size) || ::fstat(m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode)
            || !(identityOf(st) == m_identity))
            return ReadOutcome::Unreadable;
        seen = identityOf(st);
        return ReadOutcome::Ok;
    }

private:
    UniqueFd m_fd;
    FileIdentity m_identity;
    uint64_t m_done = 0;
};

} // namespace

std::unique_ptr<ContentStream> openFileStream(const std::string &path, const FileIdentity &identity,
                                              const ReadHooks &hooks)
{
    UniqueFd fd(openCandidate(path, hooks));
    if (fd.get() < 0 || !stillSame(fd.get(), identity))
        return nullptr;
    // Read-ahead helps only a file that takes more than one read.
    if (static_cast<uint64_t>(identity.size) > kBlockSize)
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<FileStream>(std::move(fd), identity);
}

std::shared_ptr<const EntryAccess> archiverEntryAccess()
{
    return std::make_shared<ArchiverEntryAccess>();
}

std::vector<ListedEntry> readListedEntries(const std::vector<std::string> &lines)
{
    std::vector<ListedEntry> entries;
    for (ListingEntry &entry : parseListing(lines))
        if (entry.complete)
            entries.push_back(ListedEntry{std::move(entry.name), static_cast<uint64_t>(entry.size), entry.crc,
                                          static_cast<uint64_t>(entry.packed)});
    return entries;
}

struct EntryDecoders::Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable signal;
    std::function<void()> job;
    bool running = false;
    bool quit = false;
    bool busy = false;           // handed out (guarded by the pool's mutex)
    std::string lastArchive;     // guarded by the pool's mutex

    void loop()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            signal.wait(lock, [&] { return quit || running; });
            if (!running)
                return;
            std::function<void()> work = std::move(job);
            lock.unlock();
            work();
            lock.lock();
            running = false;
            signal.notify_all();
        }
    }
};

struct EntryDecoders::Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Worker>> workers;
};

EntryDecoders::EntryDecoders() : m_pool(std::make_unique<Pool>()) {}

EntryDecoders::~EntryDecoders()
{
    for (const auto &worker : m_pool->workers) {
        {
            std::lock_guard lock(worker->mutex);
            worker->quit = true;
        }
        worker->signal.notify_all();
        worker->thread.join();
    }
}

EntryDecoders::Worker *EntryDecoders::run(const std::string &archive, std::function<void()> job)
{
    Worker *chosen = nullptr;
    {
        std::lock_guard lock(m_pool->mutex);
        for (const auto &worker : m_pool->workers) {
            if (worker->busy)
                continue;
            if (!chosen || worker->lastArchive == archive)
                chosen = worker.get();
            if (worker->lastArchive == archive)
                break;
        }
        if (!chosen) {
            auto worker = std::make_unique<Worker>();
            worker->thread = std::thread([w = worker.get()] { w->loop(); });
            chosen = worker.get();
            m_pool->workers.push_back(std::move(worker));
        }
        chosen->busy = true;
        chosen->lastArchive = archive;
    }
    {
        std::lock_guard lock(chosen->mutex);
        chosen->job = std::move(job);
        chosen->running = true;
    }
    chosen->signal.notify_all();
    return chosen;
}

void EntryDecoders::release(Worker *worker)
{
    {
        std::unique_lock lock(worker->mutex);
        worker->signal.wait(lock, [&] { return !worker->running; });
    }
    std::lock_guard lock(m_pool->mutex);
    worker->busy = false;
}

namespace {

// An entry read by pulling while the archiver pushes: the decoding thread
// hands each piece over and waits in the callback until it was taken.
class EntryStream : public ContentStream {
public:
    EntryStream(EntryDecoders &decoders, const EntryAccess &access, std::string archive, std::string name,
                uint64_t size, const FileIdentity &archiveIdentity)
        : m_decoders(decoders), m_archive(std::move(archive)), m_size(size), m_identity(archiveIdentity)
    {
        m_worker = decoders.run(m_archive, [this, &access, name = std::move(name)] {
            int result = -1;
            try {
                result = access.decode(m_archive, name, [this](const uint8_t *data, std::size_t length) {
                    std::unique_lock lock(m_mutex);
                    if (m_stop)
                        return false;
                    if (length == 0)
                        return true;
                    m_piece = data;
                    m_pieceLength = length;
                    m_signal.notify_all();
                    m_signal.wait(lock, [&] { return m_pieceLength == 0 || m_stop; });
                    m_piece = nullptr;
                    m_pieceLength = 0;
                    return !m_stop;
                });
            } catch (...) {
                result = -1;
            }
            std::lock_guard lock(m_mutex);
            m_result = result;
            m_ended = true;
            m_signal.notify_all();
        });
    }

    ~EntryStream() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_signal.notify_all();
        m_decoders.release(m_worker);
    }

    ReadOutcome read(uint8_t *buffer, std::size_t length) override
    {
        std::unique_lock lock(m_mutex);
        std::size_t got = 0;
        while (got < length) {
            m_signal.wait(lock, [&] { return m_pieceLength > 0 || m_ended; });
            if (m_pieceLength == 0)
                return ReadOutcome::Unreadable;   // ended too soon, or failed
            const std::size_t take = std::min(length - got, m_pieceLength);
            std::memcpy(buffer + got, m_piece, take);
            m_piece += take;
            m_pieceLength -= take;
            got += take;
            if (m_pieceLength == 0)
                m_signal.notify_all();
        }
        m_done += length;
        return ReadOutcome::Ok;
    }

    ReadOutcome finish(FileIdentity &seen) override
    {
        {
            std::unique_lock lock(m_mutex);
            if (m_done != m_size)
                return ReadOutcome::Unreadable;
            // Only the end of the decoding checks the CRC; a byte more than
            // the listing said is a fault as well.
            m_signal.wait(lock, [&] { return m_pieceLength > 0 || m_ended; });
            if (m_pieceLength > 0 || m_result != GRAVLIN_LHA_OK)
                return ReadOutcome::Unreadable;
        }
        // The archive itself must not have changed meanwhile.
        FileIdentity now;
        if (!lookAtFile(m_archive, now) || !(now == m_identity))
            return ReadOutcome::Unreadable;
        seen = now;
        return ReadOutcome::Ok;
    }

private:
    EntryDecoders &m_decoders;
    EntryDecoders::Worker *m_worker = nullptr;
    std::string m_archive;
    uint64_t m_size;
    FileIdentity m_identity;
    uint64_t m_done = 0;

    std::mutex m_mutex;
    std::condition_variable m_signal;
    const uint8_t *m_piece = nullptr;
    std::size_t m_pieceLength = 0;
    bool m_stop = false;
    bool m_ended = false;
    int m_result = -1;
};

} // namespace

std::unique_ptr<ContentStream> openEntryStream(EntryDecoders &decoders, const EntryAccess &access,
                                               const std::string &archive, const std::string &name, uint64_t size,
                                               const FileIdentity &archiveIdentity)
{
    return std::make_unique<EntryStream>(decoders, access, archive, name, size, archiveIdentity);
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
