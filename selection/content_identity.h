#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "search/found_file_list.h"
#include "search/scan_looks.h"
#include "common/progress.h"
#include "selection/content_cache.h"
#include "selection/content_reader.h"
#include "selection/run_outcome.h"

namespace gravlin {

// Content identity: which found files hold exactly the same bytes.
//
// The caller names candidate sets (positions in the found-file list); only
// files of one set are compared with each other. A copy is a file on disk
// (a device and inode: hard links and a folder seen under two mount points
// reach one copy by several paths) or an archive entry (of one archive
// file). The paths of one copy are never a group by themselves: a group
// holds two copies or more whose bytes were compared equal, and with them
// every listed path of those copies.
//
// Within a set, copies are told apart by size, then (above 64 KiB) by a
// hash of their first 4 KiB, which only narrows the candidates. The copies
// left in one class are then read block by block side by side and their
// blocks compared byte for byte; the class splits where blocks differ (a
// block that differs from its run's first is hashed to find its run among
// the others, and compared with that run's first byte for byte). A class
// too large to hold open at once is sorted by whole hashes first and each
// run compared with one of its members in batches. So each copy is read
// about once in full, and the verdict is always the bytes. Archive entries
// are decoded in memory through the archiver library, on threads that hand
// their bytes over block by block; among entries, the size and CRC-16 of
// their headers rule out most pairs before anything is decoded.
//
// With a content cache, copies whose files still have exactly the identity
// recorded when their bytes were compared equal in one class are taken as
// equal unread (one of them stands for the class); cached hashes of
// unchanged copies only tell contents apart: within a class, a copy not
// known is read whole once, and only copies of an equal whole hash are then
// compared byte for byte. What was read is recorded for the next search.
//
// Files that cannot be read (no permission, vanished, an input/output error,
// a damaged archive entry) and files that change while they are read (their
// inode, size, modification or change time differ before and after; for an
// entry, those of its archive) are never grouped; they are counted. Empty
// files are never grouped. Symbolic links are never followed and FIFOs or
// devices never opened. Each grouped file's identity as its bytes were read
// (taken from the descriptor read; an entry's is its archive's) is reported.
//
// The reading runs on a small pool of worker threads: the heads in the order
// of device and inode number, the classes the largest first, in blocks with
// sequential read-ahead advice.

/// Positions in the found-file list whose contents are compared with each
/// other; files of different sets are never compared.
using CandidateSets = std::vector<std::vector<int>>;

/// "同一内容": every file of size > 0, in sets of equal size with two
/// members or more, in list order.
CandidateSets sameSizeCandidates(const TFile &list);

/// "＆同一内容" under "同一ファイル名": the same-name groups exactly as the
/// same-name rule forms them (names equal with a-z and A-Z alike; with
/// andSize also the sizes, with andDate also the date-times, an unknown date
/// equalling none), less the empty files, each kept when two members remain.
CandidateSets sameNameCandidates(const TFile &list, bool andSize, bool andDate);

/// The number of reader threads when none is set: the processor count.
int defaultContentThreads();

/// Where a comparison stands; every field may be read at any time, from any
/// thread.
struct ContentProgress {
    /// Files (list entries) whose verdict is known, of those to compare.
    uint64_t filesDone = 0;
    uint64_t filesTotal = 0;
    /// Bytes settled, of the candidates' total size. A file ruled out by its
    /// first 4 KiB counts with its whole size, so the figure grows steadily
    /// toward the total.
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
};

/// How a comparison is run.
struct ContentSettings {
    /// Reader threads; 0 or less means defaultContentThreads().
    int threads = 0;
    /// Access to archive entries; empty means the archiver library (TUnlha).
    std::shared_ptr<const EntryAccess> entries;
    /// The abort flag, when the caller wants to hold it (setting it has the
    /// effect of ContentComparison::abort); empty: a flag of its own.
    std::shared_ptr<std::atomic<bool>> abort;
    /// What earlier comparisons learnt (content_cache.h), and where this
    /// one's findings go; null: every candidate is read, nothing is kept.
    std::shared_ptr<ContentCache> cache;
    /// The scan's look at each file of the list (search/scan_looks.h),
    /// taken instead of a look of the comparison's own when it describes
    /// the list (as many positions as it has); null: every candidate is
    /// looked at.
    std::shared_ptr<const ScanLooks> looks;
    /// Test seams, see content_reader.h; empty in the program.
    ReadHooks hooks;
};

/// A file whose bytes were compared: its position in the list and the
/// identity of what was read (the open file; for an archive entry its
/// archive file).
struct ComparedFile {
    int index = 0;
    FileIdentity identity;
};

/// The outcome of a comparison.
struct ContentResult {
    /// Per list position: the file's content group (1, 2, ..., numbered in
    /// the order in which the groups first appear in the list) or 0 when
    /// the file shares its content with no other copy of its set.
    std::vector<int> group;
    /// Candidates that could not be read, or changed while they were read.
    int unreadable = 0;
    /// The first kNamedUnreadable of them in list order, by their full paths
    /// (an archive entry's: its archive's folder and its name).
    std::vector<std::string> unreadableNamed;
    static constexpr std::size_t kNamedUnreadable = 5;
    /// Bytes actually read from disk or decoded from archives.
    uint64_t bytesRead = 0;
    /// The candidates' total size (each distinct file once).
    uint64_t candidateBytes = 0;
    /// Candidates (distinct files or entries) whose cached record still held:
    /// their identity is exactly the one recorded.
    uint64_t knownFromCache = 0;
    /// Complete, or Aborted (the user stopped it) or Failed (memory or
    /// threads ran out): then no file has a group.
    RunOutcome outcome = RunOutcome::Complete;
    /// Every file that has a group, in list order, with what its bytes were
    /// read from when they were compared.
    std::vector<ComparedFile> compared;
};

/// One comparison of contents, run on worker threads. The list is read only
/// while the object is made; the comparison then works on its own copy of
/// the names, so the list may be changed (or go) while it runs.
class ContentComparison {
public:
    ContentComparison(const TFile &list, const CandidateSets &sets, ContentSettings settings = {});
    /// Aborts a running comparison and waits for its threads.
    ~ContentComparison();
    ContentComparison(const ContentComparison &) = delete;
    ContentComparison &operator=(const ContentComparison &) = delete;

    /// Starts the work on worker threads and returns at once.
    void start();
    /// Waits at most timeout for the work to end. @return true when it ended.
    bool waitFor(std::chrono::milliseconds timeout);
    /// Asks the work to stop; the workers see it between two blocks.
    void abort();
    /// Where the work stands.
    ContentProgress progress() const;
    /// Whether the files and bytes to read are known yet (the sources are
    /// looked up first, which takes a while on a big list).
    bool counted() const;
    /// The outcome; waits for the work to end.
    ContentResult result();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

/// Compares contents on worker threads while the calling thread waits,
/// calling tick about every 10 ms (and the progress report, when given,
/// just before it); when tick returns false the comparison is aborted and
/// its result says so. When memory or threads run out the result says
/// Failed; nothing is thrown.
ContentResult compareContents(const TFile &list, const CandidateSets &sets, const ContentSettings &settings = {},
                              const Tick &tick = noTick,
                              const std::function<void(const ContentProgress &)> &report = {});

} // namespace gravlin
