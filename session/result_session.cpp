#include "session/result_session.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "fileops/unlha_archive_access.h"
#include "fileops/view_copies.h"
#include "search/folder_scan.h"
#include "selection/content_rules.h"
#include "selection/messages.h"
#include "selection/selection_rules.h"

namespace gravlin {

ResultSession::ResultSession() = default;

ResultSession::ResultSession(Tick tick)
    : m_inPlaceTick(std::move(tick))
    , m_inPlace(true)
{
}

ResultSession::~ResultSession() = default;

void ResultSession::runErased(WorkEffect effect, const std::function<void(const Tick &)> &work)
{
    // One work at a time: the views lock their commands while one runs;
    // one that still comes would touch the list beside the running one.
    // WorkAside ends the program then; in place it cannot happen.
    m_running = true;
    struct Ended {
        ResultSession &session;
        WorkEffect effect;
        ~Ended()
        {
            session.m_running = false;
            if (session.workEnded)
                session.workEnded(effect);
        }
    };
    if (workStarting)
        workStarting(effect);
    const Ended ended{*this, effect};
    const auto started = [this, &work](const Tick &tick) {
        if (workStarts)
            workStarts(tick);
        work(tick);
    };
    if (!m_inPlace) {
        m_aside.run(started);
        return;
    }
    // In place, the tick stops the work as the abort button would, and
    // the session stays aborted until it is cleared.
    const Tick tick = [this] {
        if (!m_abort && m_inPlaceTick && !m_inPlaceTick())
            m_abort = true;
        return !m_abort;
    };
    started(tick);
}

bool ResultSession::runWork(const std::function<bool(const Tick &)> &work, WorkEffect effect)
{
    return runAs<bool>(effect, work);
}

bool ResultSession::runStep(RuleStep step, const std::function<bool(const Tick &)> &work)
{
    if (ruleStepObserver)
        ruleStepObserver(step, false);
    const bool done = runWork(work);
    if (ruleStepObserver)
        ruleStepObserver(step, true);
    return done;
}

ProgressText ResultSession::progressFromWork(const ProgressText &show)
{
    if (m_inPlace)
        return show;
    return [this, show](const QString &text) { m_aside.post([show, text] { show(text); }); };
}

void ResultSession::callFromWork(const std::function<void()> &call)
{
    if (m_inPlace)
        call();
    else
        m_aside.call(call);
}

// ---- The search ------------------------------------------------------------

FolderScanOutcome ResultSession::AllFileSearch(const std::string &folder, const FolderScanOptions &options,
                                               const Tick &tick, const ShowListingFailure &listingFailed)
{
    return scanChosenFolder(
        m_list, folder, options, [this, &listingFailed](const std::string &archive) { SearchLZH(archive, listingFailed); },
        tick);
}

void ResultSession::SearchLZH(const std::string &archivePath, const ShowListingFailure &listingFailed)
{
    searchLzh(m_unlha, archivePath, m_list, listingFailed);
}

SearchOutcome ResultSession::search(const SearchRequest &request, const Condition &condition, const Tick &tick,
                                    const ShowListingFailure &listingFailed, const std::function<void()> &scanned)
{
    m_abort = false;
    m_condition = condition;
    SearchRequest cleaned = request;
    const SearchOutcome outcome = runSearch(
        m_list, cleaned, condition, *this,
        [this, &listingFailed](const std::string &folder, const FolderScanOptions &options, const Tick &scanTick) {
            return AllFileSearch(folder, options, scanTick, listingFailed);
        },
        tick, scanned);
    m_folders = std::move(cleaned.folders);
    return outcome;
}

RunOutcome ResultSession::refine(const Condition &condition)
{
    m_condition = condition;
    // An aborted refinement gives the list back as it was, marks included:
    // the rules change nothing but the flags until they prune.
    std::vector<char> marksBefore;
    marksBefore.reserve(static_cast<std::size_t>(m_list.Count()));
    for (const TAFile &file : m_list)
        marksBefore.push_back(file.Selected ? 1 : 0);
    const RunOutcome outcome = applyConditionSet(m_list, condition, *this, ApplyPhase::Refinement);
    if (outcome != RunOutcome::Complete && marksBefore.size() == static_cast<std::size_t>(m_list.Count())) {
        std::size_t i = 0;
        for (TAFile &file : m_list)
            file.Selected = marksBefore[i++] != 0;
    }
    m_abort = false;
    return outcome;
}

QString ResultSession::takeContentNotCompared()
{
    const int count = std::exchange(m_contentRun.unreadable, 0);
    const std::vector<std::string> named = std::exchange(m_contentRun.unreadableNamed, {});
    return count > 0 ? selection_messages::contentNotCompared(static_cast<uint64_t>(count), named) : QString();
}

bool ResultSession::hasContentGroups() const
{
    if (!m_list.HasContentGroups)
        return false;
    return std::any_of(m_list.begin(), m_list.end(), [](const TAFile &file) { return file.ContentGroup != 0; });
}

// ---- Order and marks -------------------------------------------------------

void ResultSession::sort(SortBy key, bool ascending)
{
    m_list.SortKey = key;
    m_list.Ascending = ascending;
    // The sort cannot be stopped, but the windows keep breathing while a
    // long list is sorted.
    runWork([this](const Tick &) {
        m_list.Sort();
        return true;
    });
}

ClearedMarks ResultSession::clearMarks(bool abortable, const std::function<void()> &thenAside)
{
    ClearedMarks cleared;
    cleared.complete = runWork([&](const Tick &tick) {
        for (TAFile &file : m_list) {
            file.Selected = false;
            cleared.bytes += static_cast<double>(file.Size);
            if (abortable && !tick())
                return false;
        }
        if (thenAside)
            thenAside();
        return true;
    });
    return cleared;
}

FileTotals ResultSession::markedTotals() const
{
    FileTotals totals;
    for (const TAFile &file : m_list) {
        if (file.Selected) {
            totals.count += 1;
            totals.bytes += static_cast<double>(file.Size);
        }
    }
    return totals;
}

bool ResultSession::toggleMark(int index)
{
    // A running file operation reads the marks as it goes.
    if (m_running || index < 0 || index >= m_list.Count())
        return false;
    if (m_list.IsSelected(index))
        m_list.Unselect(index);
    else
        m_list.Select(index);
    return true;
}

bool ResultSession::setAllMarks(bool marked)
{
    if (m_running)
        return false;
    for (TAFile &file : m_list)
        file.Selected = marked;
    return true;
}

FileTotals ResultSession::AutoSelect(const Condition &condition)
{
    FileTotals totals;
    runWork([&](const Tick &) {
        const std::vector<int> selected = autoSelect(m_list, condition);
        totals.count = static_cast<double>(selected.size());
        for (const int index : selected)
            totals.bytes += static_cast<double>(m_list.Items(index).Size);
        return true;
    });
    return totals;
}

bool ResultSession::keepOneOfEach(const KeepChoice &choice)
{
    if (m_running)
        return false;
    runWork([this, &choice](const Tick &) {
        keepOneOfEachContent(m_list, choice);
        return true;
    });
    return true;
}

int ResultSession::contentGroupsLosingEveryCopy() const
{
    return gravlin::contentGroupsLosingEveryCopy(m_list);
}

bool ResultSession::exportList(const std::string &fileName) const
{
    return m_list.SaveToFile(fileName);
}

// ---- The file commands -----------------------------------------------------

OperationResult ResultSession::runOperation(const FailureReport &failed, OperationProgress *progress,
                                            WorkEffect effect,
                                            const std::function<OperationResult(const OperationContext &)> &operate)
{
    UnlhaArchiveAccess archiver(m_unlha);
    OperationContext context;
    context.archive = &archiver;
    // The failure is told on the windows' thread; the run waits for it
    // before it goes on, so the failures come one at a time, in list order.
    context.onFailure = [this, &failed](const FileOutcome &outcome) {
        if (failed)
            callFromWork([&] { failed(outcome); });
    };
    // A file operation offers no abort: once begun it runs to its end,
    // whatever an earlier run left in the abort flag.
    context.tick = [this] {
        if (operationObserver)
            operationObserver();
        return true;
    };
    context.progress = progress;
    return runAs<OperationResult>(effect, [&](const Tick &) {
        // The views need the totals and the files left as changed only:
        // the outcomes of a long run (a text per file) are given back on
        // the work's thread.
        const OperationResult full = operate(context);
        OperationResult totals;
        totals.count = full.count;
        totals.bytes = full.bytes;
        totals.stopped = full.stopped;
        totals.changedLeft = full.changedLeft;
        return totals;
    });
}

OperationResult ResultSession::deleteMarked(DeleteMode mode, const FailureReport &failed, OperationProgress *progress)
{
    // The run renames entries of the archives it rewrites and unmarks
    // those left as changed.
    return runOperation(failed, progress, WorkEffect::ChangesList,
                        [&](const OperationContext &context) { return deleteSelected(m_list, mode, context); });
}

OperationResult ResultSession::copyMarked(const std::string &folder, const FailureReport &failed,
                                          OperationProgress *progress)
{
    return runOperation(failed, progress, WorkEffect::ReadsList,
                        [&](const OperationContext &context) { return copySelected(m_list, folder, context); });
}

OperationResult ResultSession::moveMarked(const std::string &folder, const FailureReport &failed,
                                          OperationProgress *progress)
{
    // A move unmarks a plain file that could not be moved.
    return runOperation(failed, progress, WorkEffect::ChangesList,
                        [&](const OperationContext &context) { return moveSelected(m_list, folder, context); });
}

OperationResult ResultSession::compressMarked(const std::string &archive, const FailureReport &failed,
                                              OperationProgress *progress)
{
    return runOperation(failed, progress, WorkEffect::ReadsList,
                        [&](const OperationContext &context) { return compressSelected(m_list, archive, context); });
}

int ResultSession::markedInContentGroups() const
{
    return static_cast<int>(std::count_if(m_list.begin(), m_list.end(), [](const TAFile &file) {
        return file.Selected && file.ContentGroup != 0;
    }));
}

ReplaceResult ResultSession::replaceMarkedFiles(ReplaceMode mode)
{
    // The run unmarks what it replaced; it offers no abort.
    return runAs<ReplaceResult>(WorkEffect::ChangesList, [&](const Tick &) {
        return replaceMarked(m_list, mode, [this] {
            if (operationObserver)
                operationObserver();
            return true;
        });
    });
}

int ResultSession::DeleteTrue()
{
    return runAs<int>(WorkEffect::ChangesList, [this](const Tick &) { return gravlin::DeleteTrue(m_list); });
}

ArchiverStatus ResultSession::extractCopy(ViewCopies &copies, const TAFile &entry, std::string &copy)
{
    // The work reads only its own copy of the entry's names, never the list.
    TAFile wanted;
    wanted.Name = entry.Name;
    wanted.Path = entry.Path;
    wanted.Size = entry.Size;
    std::optional<FileIdentity> asCompared;
    if (const FileIdentity *recorded = m_list.IdentityOf(entry))
        asCompared = *recorded;
    return runAs<ArchiverStatus>(WorkEffect::ReadsList, [&](const Tick &) {
        UnlhaArchiveAccess archiver(m_unlha);
        return copies.extract(archiver, wanted, copy, asCompared ? &*asCompared : nullptr);
    });
}

} // namespace gravlin
