#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "archiver/unlha_component.h"
#include "common/progress.h"
#include "common/work_aside.h"
#include "fileops/archive_access.h"
#include "fileops/file_operations.h"
#include "fileops/link_replace.h"
#include "search/archive_listing.h"
#include "search/found_file_list.h"
#include "selection/condition.h"
#include "selection/keep_choice.h"
#include "selection/rule_steps.h"
#include "selection/run_outcome.h"
#include "selection/search_run.h"
#include "session/disk_check.h"
#include "session/marked_files.h"
#include "session/session_store.h"

namespace gravlin {

class OperationProgress;
class ViewCopies;

/// Whether a work of the session changes the list (its rows, names or marks)
/// or only reads it: a view holds its grid from a list that changes.
enum class WorkEffect { ReadsList, ChangesList };

/// The number and the total size of some files of the list.
struct FileTotals {
    double count = 0;
    double bytes = 0;
};

/// What clearing every mark of the list gave.
struct ClearedMarks {
    /// False when the abort came first: the files not reached keep their marks.
    bool complete = false;
    /// The total size of all files.
    double bytes = 0;
};

/// What opening a stored result gave.
struct StoredResult {
    /// How the session file opened (Opened for the session's own store).
    SessionOpen open = SessionOpen::Opened;
    /// How it loaded; anything but Loaded leaves the list as it was.
    SessionLoad load = SessionLoad::Failed;
    /// What the check against the disk dropped and found changed.
    DiskCheck check;

    bool loaded() const { return open == SessionOpen::Opened && load == SessionLoad::Loaded; }
};

/// What comparing the changed entries again gave.
struct Recompared {
    /// Entries whose bytes still equal a copy of their group (they stay in
    /// it), and entries in no group (they now carry their size and date).
    int confirmed = 0;
    /// Entries that no longer equal any copy of their group: they left it,
    /// unmarked.
    int leftGroup = 0;
    /// False when the abort came first: nothing was changed.
    bool complete = false;
};

/// One search's result and everything done with it: the found files with
/// their marks, the one way to the archiver, the abort state, the condition
/// and the folders of the search, and the one work that runs at a time.
/// Each operation returns its outcome; the windows show it. No widget here.
///
/// A work runs in one of two ways, chosen when the session is made: aside
/// (WorkAside), the windows' thread handling events meanwhile so that the
/// progress window's abort is seen at once; or in place, with a tick (the
/// tests and the benchmarks). Either way busy() is true while it runs, and
/// the view is told as each starts and ends (workStarting, workEnded).
///
/// With a store (setStore), the result is kept as it changes: after a
/// search, a refinement, a sort, a replace and the removals of a command the
/// whole list is saved inside the work, aside; every change of marks is
/// queued to the store's writer. Without one everything works the same and
/// nothing is kept.
class ResultSession final : public RuleRunner {
public:
    /// Each work runs aside while the windows' thread handles events.
    ResultSession();
    /// Each work runs here, in place, with @p tick; once it has answered
    /// false the session is aborted until clearAbort().
    explicit ResultSession(Tick tick);
    ~ResultSession() override;
    ResultSession(const ResultSession &) = delete;
    ResultSession &operator=(const ResultSession &) = delete;

    /// The found files of the current search.
    TFile &list() { return m_list; }
    const TFile &list() const { return m_list; }
    /// The one way to the archiver.
    TUnlha &archiver() { return m_unlha; }

    /// The abort flag: set by the progress window's abort button (on the
    /// windows' thread only), read by every long work.
    bool &abortFlag() { return m_abort; }
    void clearAbort() { m_abort = false; }
    /// Whether a work runs now: the one answer to "busy".
    bool busy() const { return m_running; }

    /// Told on the windows' thread as a work starts (busy() already true)
    /// and once it has ended (busy() false again).
    std::function<void(WorkEffect)> workStarting;
    std::function<void(WorkEffect)> workEnded;
    /// Test seam: when set, runs on the work's thread as each work starts,
    /// with the work's tick.
    std::function<void(const Tick &)> workStarts;
    /// Benchmark seam: told on the windows' thread as each step of applying
    /// a condition set starts (@p ended false) and once it has ended.
    std::function<void(RuleStep step, bool ended)> ruleStepObserver;
    /// Test seam: told on the windows' thread each time marked() takes the
    /// marks afresh from the list (a pass over it).
    std::function<void()> marksTaken;
    /// Called on the work's thread after each entry while a delete, copy,
    /// move, compress or replace runs (tests hold the work there).
    std::function<void()> operationObserver;

    /// Runs @p work on the list (aside or in place), the only way any work
    /// of the session runs, and gives back what it returned.
    bool runWork(const std::function<bool(const Tick &)> &work, WorkEffect effect = WorkEffect::ChangesList);

    // How the steps of a condition set run (applyConditionSet).
    bool aborted() const override { return m_abort; }
    bool runStep(RuleStep step, const std::function<bool(const Tick &)> &work) override;
    /// How the content rule compares (reader threads, test seams), and what
    /// it could not read.
    ContentRun *content() override { return &m_contentRun; }
    /// Progress lines from the work reach @p show on the windows' thread.
    ProgressText progressFromWork(const ProgressText &show) override;

    // The search.
    /// Runs a search into the list (runSearch): the chosen folders cleaned
    /// (DeleteSearchPath), each scanned by AllFileSearch with @p tick, and
    /// the condition applied. Keeps the condition and the cleaned folders.
    /// @param listingFailed told when the archiver cannot list an archive
    /// @param scanned       called once the scan has ended
    SearchOutcome search(const SearchRequest &request, const Condition &condition, const Tick &tick,
                         const ShowListingFailure &listingFailed, const std::function<void()> &scanned = {});
    /// The condition of the last search or refinement.
    const Condition &condition() const { return m_condition; }
    /// The folders the last search scanned (the redundant ones dropped).
    const std::vector<std::string> &folders() const { return m_folders; }
    /// The scan's options of the last search (subfolders, archives).
    const FolderScanOptions &options() const { return m_options; }
    /// The scan's reader threads of a search that asks for none (0: one per
    /// processor; 1 keeps the scan on the calling thread).
    void setScanThreads(unsigned threads) { m_scanThreads = threads; }
    /// Applies @p condition to the list as a refinement; an abort already
    /// set stops each rule at its first test. Unless complete, the list gets
    /// back the marks it had (the rules change nothing else until they
    /// prune). The abort is cleared after it either way.
    RunOutcome refine(const Condition &condition);
    /// The note on the files the last content rule could not read (how
    /// many, the first by name), empty when it read them all; taking it
    /// starts the count afresh.
    QString takeContentNotCompared();
    /// Whether some file of the list belongs to a content group.
    bool hasContentGroups() const;

    // The content cache.
    /// The cache every content comparison of the session uses from now on
    /// (null: none, every candidate is read).
    void setContentCache(std::shared_ptr<ContentCache> cache);
    ContentCache *contentCache() { return m_contentRun.settings.cache.get(); }
    /// The note on a cache that could not be used as it was (damaged,
    /// foreign, locked, unavailable), once per run, after the first search or
    /// refinement with a content rule that met it; empty otherwise.
    QString takeContentCacheNote();
    /// Forgets everything the cache holds, in a work (aside): false when
    /// there is no cache, it is not usable, or the write failed.
    bool clearContentCache();

    // Order and marks.
    /// Sorts the list by @p key (it cannot be stopped).
    void sort(SortBy key, bool ascending);
    /// Clears every mark and sums all sizes; with @p abortable an abort
    /// stops it. Once complete, @p thenAside runs in the same work (a view
    /// measures the names it shows).
    ClearedMarks clearMarks(bool abortable, const std::function<void()> &thenAside = {});
    /// The total size of all files, worked out aside and leaving every mark
    /// as it is; then runs @p thenAside on the work's thread.
    double listTotal(const std::function<void()> &thenAside = {});
    /// The marked files, counted on the list now.
    FileTotals markedTotals() const;
    /// The marked files apart from the list, with their count and size (a
    /// copy is cheap and may go to another thread): kept as toggleMark
    /// turns marks over, so that a mark by hand costs no pass over the list;
    /// taken afresh from the list (one pass) when asked after a work, a
    /// search, setAllMarks or marksChangedOnList.
    const MarkedFiles &marked();
    /// Says that marks were changed on the list directly, not through the
    /// session: marked() takes them afresh.
    void marksChangedOnList() { m_markedKept = false; }
    /// Turns the mark of file @p index over; false while a work runs or for
    /// no such file.
    bool toggleMark(int index);
    /// Marks every file, or none; false while a work runs.
    bool setAllMarks(bool marked);
    /// Marks the files inside (or outside) the folders @p condition names,
    /// by its selection mode (AutoSelect), and gives the files marked.
    FileTotals AutoSelect(const Condition &condition);
    /// Marks every file of each content group but the one @p choice keeps;
    /// false while a work runs (nothing changes then).
    bool keepOneOfEach(const KeepChoice &choice);
    /// How many content groups the marks would leave without a copy.
    int contentGroupsLosingEveryCopy() const;
    /// Writes the list to @p fileName as text (TFile::SaveToFile).
    bool exportList(const std::string &fileName) const;

    // The kept result.
    /// The store the session keeps its result in from now on (null: none);
    /// an open one only. Asks it whether it holds a result (it waits for
    /// the disk: at start-up).
    void setStore(std::unique_ptr<SessionStore> store);
    /// The store, or null.
    SessionStore *store() { return m_store.get(); }
    /// Whether the store holds a result to open (as of setStore and the
    /// saves since).
    bool storeHoldsResult() const { return m_storeHoldsResult; }
    /// Loads the result @p from holds (the session's own store, or another
    /// open one) into the list, in a work, and checks it against the disk:
    /// what is gone is dropped, what changed is flagged (TAFile::
    /// ChangedOnDisk). A result from another store is then saved into the
    /// session's own, which follows it from there on.
    StoredResult openStored(SessionStore &from);
    /// Opens the session file at @p path (the own store's file: that store)
    /// aside, loads it as above and closes it again.
    StoredResult openStored(const std::string &path);
    /// Saves a copy of the current result into the session file at @p path
    /// (made or written over), aside: Opened when it was written; a write
    /// that failed gives Unavailable.
    SessionOpen saveCopyAs(const std::string &path);
    /// How many entries are flagged as changed since their comparison.
    int changedCount() const { return m_changedCount; }
    /// Compares the bytes of the changed entries again, each with the other
    /// members of its content group: one still equal to a copy stays in the
    /// group with what it is now recorded; one that is not leaves it,
    /// unmarked. An entry in no group takes its size and date from the disk.
    /// Either way no entry is flagged as changed afterwards.
    Recompared recompare();

    // The file commands. Each runs to its end (it offers no abort); each
    // failure is told to @p failed on the windows' thread while the run
    // waits; @p progress (may be null) follows the run. The results carry
    // the totals and the entries left as changed.
    OperationResult deleteMarked(DeleteMode mode, const FailureReport &failed, OperationProgress *progress);
    OperationResult copyMarked(const std::string &folder, const FailureReport &failed, OperationProgress *progress);
    OperationResult moveMarked(const std::string &folder, const FailureReport &failed, OperationProgress *progress);
    OperationResult compressMarked(const std::string &archive, const FailureReport &failed,
                                   OperationProgress *progress);
    /// Replaces the marked files of content groups by a kept copy of their
    /// group (replaceMarked) and unmarks what it replaced.
    ReplaceResult replaceMarkedFiles(ReplaceMode mode);
    /// How many marked files belong to content groups (what a replace takes).
    int markedInContentGroups() const;
    /// Whether the file systems of those files can share data
    /// (markedDataSharing): a shared copy is asked for only where it can.
    DataSharing markedDataSharing() const;
    /// Removes every marked file from the list (after a delete or a move).
    /// @return the number removed
    int DeleteTrue();
    /// Takes archive entry @p entry out into a copy of its own in
    /// @p copies; an entry whose bytes were compared only from the archive
    /// they were compared in (ESTALE otherwise).
    ArchiverStatus extractCopy(ViewCopies &copies, const TAFile &entry, std::string &copy);

private:
    /// Runs @p work with the tick of the way works run here.
    void runErased(WorkEffect effect, const std::function<void(const Tick &)> &work);
    template <class Result, class Work>
    Result runAs(WorkEffect effect, Work &&work)
    {
        Result result{};
        runErased(effect, [&](const Tick &tick) { result = work(tick); });
        return result;
    }
    /// Runs a file operation with the archiver and the failure report.
    /// With @p removes, the entries flagged as changed are refused first.
    OperationResult runOperation(const FailureReport &failed, OperationProgress *progress, WorkEffect effect,
                                 bool removes, const std::function<OperationResult(const OperationContext &)> &operate);
    /// From the work: runs @p call on the windows' thread and waits.
    void callFromWork(const std::function<void()> &call);

    /// Scans one chosen folder into the list, archives through SearchLZH.
    FolderScanOutcome AllFileSearch(const std::string &folder, const FolderScanOptions &options, const Tick &tick,
                                    const ShowListingFailure &listingFailed);
    /// Lists an archive's files into the list.
    void SearchLZH(const std::string &archivePath, const ShowListingFailure &listingFailed);

    /// From a work: saves the whole list into the store, when there is one.
    void saveToStore();
    /// The marks of the list, one per entry (from a work: it reads the list).
    std::vector<char> marksNow() const;
    /// From a work: queues to the store the marks that differ from @p before
    /// (the list's marks before the work; same length).
    void queueChangedMarks(const std::vector<char> &before);
    /// Runs @p work with the marks' changes it makes queued to the store.
    void runKeepingMarks(WorkEffect effect, const std::function<void(const Tick &)> &work);
    /// From a work: unmarks the marked entries flagged as changed, so that
    /// no command removes or replaces them; gives their indices.
    std::vector<int> refuseChanged();
    /// Loads @p from into the list in a work; @p saveAfter saves it into
    /// the own store afterwards.
    StoredResult loadFrom(SessionStore &from, bool saveAfter);
    SessionMeta meta() const;
    /// Whether mark changes go to the store: there is one, and it holds the
    /// list as it is (saved or loaded last).
    bool keeping() const { return m_store && m_storeFollows; }

    TFile m_list;
    TUnlha m_unlha;
    bool m_abort = false;
    bool m_running = false;
    /// In place: the tick given; aside: empty.
    Tick m_inPlaceTick;
    bool m_inPlace = false;
    WorkAside m_aside{m_abort};
    ContentRun m_contentRun;
    /// A content comparison ran since the cache's note was last asked for.
    bool m_cacheNoteDue = false;
    Condition m_condition;
    std::vector<std::string> m_folders;
    FolderScanOptions m_options;
    unsigned m_scanThreads = 0;
    int64_t m_searchedAt = 0;
    std::unique_ptr<SessionStore> m_store;
    bool m_storeHoldsResult = false;
    bool m_storeFollows = true;
    int m_changedCount = 0;
    /// What marked() gives, while m_markedKept.
    MarkedFiles m_marked;
    bool m_markedKept = false;
};

} // namespace gravlin
