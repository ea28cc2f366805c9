#include "session/result_session.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <utility>

#include <sys/stat.h>

#include "common/dos_codec.h"
#include "common/long_path.h"
#include "fileops/content_recheck.h"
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

namespace {

// The path a report names an entry by: an archive entry by its archive and
// its name.
std::string shownPathOf(const TAFile &file)
{
    return isArchiveEntry(file) ? file.Path + "/" + file.Name : file.Path + file.Name;
}

} // namespace

void ResultSession::runErased(WorkEffect effect, const std::function<void(const Tick &)> &work)
{
    // One work at a time: the views lock their commands while one runs;
    // one that still comes would touch the list beside the running one.
    // WorkAside ends the program then; in place it cannot happen.
    m_running = true;
    // The work may change any mark (and rows): the kept marks are taken
    // afresh once it has ended.
    marksChangedOnList();
    struct Ended {
        ResultSession &session;
        WorkEffect effect;
        ~Ended()
        {
            session.m_running = false;
            session.marksChangedOnList();
            if (session.workEnded)
                session.workEnded(effect);
        }
    };
    if (workStarting)
        workStarting(effect);
    const Ended ended{*this, effect};
    const auto started = [this, &work, effect](const Tick &tick) {
        if (workStarts)
            workStarts(tick);
        work(tick);
        // Rows that go take their flags with them: counted again here, on
        // the work's thread, so that asking costs the windows nothing.
        if (effect == WorkEffect::ChangesList && m_changedCount > 0)
            m_changedCount = static_cast<int>(std::count_if(m_list.begin(), m_list.end(),
                                                            [](const TAFile &file) { return file.ChangedOnDisk; }));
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
    // A new list: no entry of it is flagged; its scan fills it in place.
    m_changedCount = 0;
    marksChangedOnList();
    SearchRequest cleaned = request;
    if (cleaned.options.threads == 0)
        cleaned.options.threads = m_scanThreads;
    const SearchOutcome outcome = runSearch(
        m_list, cleaned, condition, *this,
        [this, &listingFailed](const std::string &folder, const FolderScanOptions &options, const Tick &scanTick) {
            return AllFileSearch(folder, options, scanTick, listingFailed);
        },
        tick, scanned);
    marksChangedOnList();
    m_folders = std::move(cleaned.folders);
    m_options = request.options;
    m_cacheNoteDue = m_cacheNoteDue || usesContentRule(condition);
    m_searchedAt = static_cast<int64_t>(std::time(nullptr));
    // A search that did not end keeps the result before in the store; the
    // list it leaves is not shown, and nothing of it is written.
    if (outcome.ended != RunOutcome::Complete || m_abort)
        m_storeFollows = false;
    else if (m_store)
        runWork([this](const Tick &) {
            saveToStore();
            return true;
        }, WorkEffect::ReadsList);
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
    m_cacheNoteDue = m_cacheNoteDue || usesContentRule(condition);
    if (outcome != RunOutcome::Complete && marksBefore.size() == static_cast<std::size_t>(m_list.Count())) {
        std::size_t i = 0;
        for (TAFile &file : m_list)
            file.Selected = marksBefore[i++] != 0;
    }
    m_abort = false;
    if (m_store)
        runWork([this](const Tick &) {
            saveToStore();
            return true;
        }, WorkEffect::ReadsList);
    return outcome;
}

QString ResultSession::takeContentNotCompared()
{
    const int count = std::exchange(m_contentRun.unreadable, 0);
    const std::vector<std::string> named = std::exchange(m_contentRun.unreadableNamed, {});
    return count > 0 ? selection_messages::contentNotCompared(static_cast<uint64_t>(count), named) : QString();
}

void ResultSession::setContentCache(std::shared_ptr<ContentCache> cache)
{
    m_contentRun.settings.cache = std::move(cache);
}

QString ResultSession::takeContentCacheNote()
{
    ContentCache *cache = contentCache();
    if (!std::exchange(m_cacheNoteDue, false) || !cache)
        return {};
    const std::optional<CacheOpen> note = cache->takeNote();
    return note ? selection_messages::contentCacheNote(*note, cache->path()) : QString();
}

bool ResultSession::clearContentCache()
{
    ContentCache *cache = contentCache();
    if (!cache)
        return false;
    return runWork([cache](const Tick &) { return cache->clear(); }, WorkEffect::ReadsList);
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
        saveToStore();
        return true;
    });
}

ClearedMarks ResultSession::clearMarks(bool abortable, const std::function<void()> &thenAside)
{
    ClearedMarks cleared;
    cleared.complete = runWork([&](const Tick &tick) {
        const std::vector<char> before = keeping() ? marksNow() : std::vector<char>();
        for (TAFile &file : m_list) {
            file.Selected = false;
            cleared.bytes += static_cast<double>(file.Size);
            if (abortable && !tick()) {
                queueChangedMarks(before);
                return false;
            }
        }
        if (keeping())
            m_store->setAllMarks(false);
        if (thenAside)
            thenAside();
        return true;
    });
    return cleared;
}

double ResultSession::listTotal(const std::function<void()> &thenAside)
{
    double bytes = 0;
    runWork(
        [&](const Tick &) {
            for (const TAFile &file : m_list)
                bytes += static_cast<double>(file.Size);
            if (thenAside)
                thenAside();
            return true;
        },
        WorkEffect::ReadsList);
    return bytes;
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

const MarkedFiles &ResultSession::marked()
{
    // Entries added or removed on the list itself, unsaid, are no marks
    // turned over: taken afresh as well.
    if (!m_markedKept || m_marked.listCount() != m_list.Count()) {
        if (marksTaken)
            marksTaken();
        m_marked = MarkedFiles(m_list);
        m_markedKept = true;
    }
    return m_marked;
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
    if (m_markedKept)
        m_marked.turned(index, m_list.Items(index));
    if (keeping())
        m_store->setMark(index, m_list.IsSelected(index));
    return true;
}

bool ResultSession::setAllMarks(bool marked)
{
    if (m_running)
        return false;
    for (TAFile &file : m_list)
        file.Selected = marked;
    marksChangedOnList();
    if (keeping())
        m_store->setAllMarks(marked);
    return true;
}

FileTotals ResultSession::AutoSelect(const Condition &condition)
{
    FileTotals totals;
    runKeepingMarks(WorkEffect::ChangesList, [&](const Tick &) {
        const std::vector<int> selected = autoSelect(m_list, condition);
        totals.count = static_cast<double>(selected.size());
        for (const int index : selected)
            totals.bytes += static_cast<double>(m_list.Items(index).Size);
    });
    return totals;
}

bool ResultSession::keepOneOfEach(const KeepChoice &choice)
{
    if (m_running)
        return false;
    runKeepingMarks(WorkEffect::ChangesList, [this, &choice](const Tick &) { keepOneOfEachContent(m_list, choice); });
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
                                            WorkEffect effect, bool removes,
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
        const std::vector<char> before = keeping() ? marksNow() : std::vector<char>();
        // An entry changed since its comparison stays where it is, as one
        // the run found stale would (those the session knows of come first).
        OperationResult totals;
        if (removes)
            for (const int index : refuseChanged())
                totals.changedLeft.push_back(shownPathOf(m_list.Items(index)));
        const OperationResult full = operate(context);
        totals.count = full.count;
        totals.bytes = full.bytes;
        totals.stopped = full.stopped;
        totals.changedLeft.insert(totals.changedLeft.end(), full.changedLeft.begin(), full.changedLeft.end());
        if (m_store)
            queueChangedMarks(before);
        return totals;
    });
}

OperationResult ResultSession::deleteMarked(DeleteMode mode, const FailureReport &failed, OperationProgress *progress)
{
    // The run renames entries of the archives it rewrites and unmarks
    // those left as changed.
    return runOperation(failed, progress, WorkEffect::ChangesList, true,
                        [&](const OperationContext &context) { return deleteSelected(m_list, mode, context); });
}

OperationResult ResultSession::copyMarked(const std::string &folder, const FailureReport &failed,
                                          OperationProgress *progress)
{
    return runOperation(failed, progress, WorkEffect::ReadsList, false,
                        [&](const OperationContext &context) { return copySelected(m_list, folder, context); });
}

OperationResult ResultSession::moveMarked(const std::string &folder, const FailureReport &failed,
                                          OperationProgress *progress)
{
    // A move unmarks a plain file that could not be moved.
    return runOperation(failed, progress, WorkEffect::ChangesList, true,
                        [&](const OperationContext &context) { return moveSelected(m_list, folder, context); });
}

OperationResult ResultSession::compressMarked(const std::string &archive, const FailureReport &failed,
                                              OperationProgress *progress)
{
    return runOperation(failed, progress, WorkEffect::ReadsList, false,
                        [&](const OperationContext &context) { return compressSelected(m_list, archive, context); });
}

int ResultSession::markedInContentGroups() const
{
    return static_cast<int>(std::count_if(m_list.begin(), m_list.end(), [](const TAFile &file) {
        return file.Selected && file.ContentGroup != 0;
    }));
}

DataSharing ResultSession::markedDataSharing() const
{
    return gravlin::markedDataSharing(m_list);
}

ReplaceResult ResultSession::replaceMarkedFiles(ReplaceMode mode)
{
    // The run unmarks what it replaced; it offers no abort.
    return runAs<ReplaceResult>(WorkEffect::ChangesList, [&](const Tick &) {
        std::vector<LeftFile> refused;
        for (const int index : refuseChanged()) {
            LeftFile left;
            left.index = index;
            left.shownPath = shownPathOf(m_list.Items(index));
            left.reason = LeftReason::Changed;
            refused.push_back(std::move(left));
        }
        ReplaceResult result = replaceMarked(m_list, mode, [this] {
            if (operationObserver)
                operationObserver();
            return true;
        });
        if (!refused.empty()) {
            refused.insert(refused.end(), result.left.begin(), result.left.end());
            std::stable_sort(refused.begin(), refused.end(),
                             [](const LeftFile &a, const LeftFile &b) { return a.index < b.index; });
            result.left = std::move(refused);
        }
        // The records follow the files the run changed: the whole list goes.
        saveToStore();
        return result;
    });
}

int ResultSession::DeleteTrue()
{
    return runAs<int>(WorkEffect::ChangesList, [this](const Tick &) {
        const int removed = gravlin::DeleteTrue(m_list);
        // Also without removals: a delete renames the entries that stay in
        // an archive it rewrote and the records follow it.
        saveToStore();
        return removed;
    });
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

// ---- The kept result --------------------------------------------------------

SessionMeta ResultSession::meta() const
{
    SessionMeta meta;
    meta.condition = m_condition;
    meta.folders = m_folders;
    meta.options = m_options;
    meta.searchedAt = m_searchedAt;
    return meta;
}

void ResultSession::saveToStore()
{
    if (!m_store)
        return;
    m_storeFollows = m_store->saveWhole(m_list, meta());
    if (m_storeFollows)
        m_storeHoldsResult = m_list.Count() > 0;
}

std::vector<char> ResultSession::marksNow() const
{
    std::vector<char> marks;
    marks.reserve(static_cast<std::size_t>(m_list.Count()));
    for (const TAFile &file : m_list)
        marks.push_back(file.Selected ? 1 : 0);
    return marks;
}

void ResultSession::queueChangedMarks(const std::vector<char> &before)
{
    // A work that changed the rows saves the whole list instead.
    if (!keeping() || before.size() != static_cast<std::size_t>(m_list.Count()))
        return;
    std::vector<MarkChange> changes;
    uint32_t position = 0;
    for (const TAFile &file : m_list) {
        if ((before[position] != 0) != file.Selected)
            changes.push_back({position, file.Selected});
        ++position;
    }
    m_store->setMarks(std::move(changes));
}

void ResultSession::runKeepingMarks(WorkEffect effect, const std::function<void(const Tick &)> &work)
{
    runErased(effect, [&](const Tick &tick) {
        const std::vector<char> before = keeping() ? marksNow() : std::vector<char>();
        work(tick);
        queueChangedMarks(before);
    });
}

std::vector<int> ResultSession::refuseChanged()
{
    std::vector<int> refused;
    for (int index = 0; index < m_list.Count(); ++index) {
        TAFile &file = m_list.Items(index);
        if (file.Selected && file.ChangedOnDisk) {
            file.Selected = false;
            refused.push_back(index);
        }
    }
    return refused;
}

void ResultSession::setStore(std::unique_ptr<SessionStore> store)
{
    m_store = store && store->isOpen() ? std::move(store) : nullptr;
    m_storeHoldsResult = m_store && m_store->hasResult();
    // The list is not the store's until a save or a load.
    m_storeFollows = false;
}

StoredResult ResultSession::loadFrom(SessionStore &from, bool saveAfter)
{
    StoredResult result;
    runErased(WorkEffect::ChangesList, [&](const Tick &) {
        TFile loaded;
        SessionMeta meta;
        result.load = from.load(loaded, meta, result.check);
        if (result.load != SessionLoad::Loaded)
            return;
        for (const int position : result.check.changed)
            loaded.Items(position).ChangedOnDisk = true;
        m_changedCount = static_cast<int>(result.check.changed.size());
        m_list = std::move(loaded);
        m_storeFollows = &from == m_store.get();
        m_condition = std::move(meta.condition);
        m_folders = std::move(meta.folders);
        m_options = meta.options;
        m_searchedAt = meta.searchedAt;
        if (saveAfter)
            saveToStore();
    });
    return result;
}

StoredResult ResultSession::openStored(SessionStore &from)
{
    return loadFrom(from, &from != m_store.get());
}

StoredResult ResultSession::openStored(const std::string &path)
{
    if (m_store && m_store->path() == path)
        return openStored(*m_store);
    SessionStore other;
    StoredResult result;
    runErased(WorkEffect::ReadsList, [&](const Tick &) { result.open = other.open(path); });
    if (result.open != SessionOpen::Opened)
        return result;
    result = loadFrom(other, true);
    runErased(WorkEffect::ReadsList, [&](const Tick &) { other.close(); });
    return result;
}

SessionOpen ResultSession::saveCopyAs(const std::string &path)
{
    SessionOpen outcome = SessionOpen::Opened;
    runErased(WorkEffect::ReadsList, [&](const Tick &) {
        if (m_store && m_store->path() == path) {
            if (!m_store->saveWhole(m_list, meta()))
                outcome = SessionOpen::Unavailable;
            return;
        }
        SessionStore copy;
        outcome = copy.open(path);
        if (outcome == SessionOpen::Opened && !(copy.saveWhole(m_list, meta()) && copy.flush()))
            outcome = SessionOpen::Unavailable;
        copy.close();
    });
    return outcome;
}

Recompared ResultSession::recompare()
{
    Recompared outcome;
    runErased(WorkEffect::ChangesList, [&](const Tick &tick) {
        // The groups that hold a changed entry, with all their members.
        std::unordered_map<uint32_t, std::vector<int>> groups;
        for (int index = 0; index < m_list.Count(); ++index) {
            const TAFile &file = m_list.Items(index);
            if (file.ChangedOnDisk && file.ContentGroup != 0)
                groups.emplace(file.ContentGroup, std::vector<int>());
        }
        for (int index = 0; index < m_list.Count(); ++index) {
            const auto group = groups.find(m_list.Items(index).ContentGroup);
            if (group != groups.end())
                group->second.push_back(index);
        }
        Condition sameBytes;
        sameBytes.sameContent = true;
        // Each group is compared on a list of its own: what the group's
        // members hold now, a changed plain file by its size now.
        struct Verdict {
            int index;
            bool stays;
            std::optional<FileIdentity> identity;
        };
        std::vector<Verdict> verdicts;
        for (const auto &[number, members] : groups) {
            TFile group;
            for (const int index : members) {
                const TAFile &file = m_list.Items(index);
                int64_t size = file.Size;
                if (file.ChangedOnDisk && !isArchiveEntry(file))
                    if (const std::optional<FileIdentity> now = currentIdentity(file))
                        size = now->size;
                group.AddFile(file.Name, file.Path, size, file.Date);
            }
            if (markSameContent(group, sameBytes, tick, &m_contentRun) != RunOutcome::Complete)
                return;
            // A changed member stays when it equals a member that did not
            // change (or, with every member changed, any other member).
            bool anyUnchanged = false;
            for (const int index : members)
                anyUnchanged = anyUnchanged || !m_list.Items(index).ChangedOnDisk;
            for (std::size_t at = 0; at < members.size(); ++at) {
                const TAFile &file = m_list.Items(members[at]);
                if (!file.ChangedOnDisk)
                    continue;
                const uint32_t found = group.Items(static_cast<int>(at)).ContentGroup;
                bool stays = false;
                for (std::size_t other = 0; other < members.size() && found != 0; ++other)
                    if (other != at && group.Items(static_cast<int>(other)).ContentGroup == found
                        && (!anyUnchanged || !m_list.Items(members[other]).ChangedOnDisk))
                        stays = true;
                std::optional<FileIdentity> identity;
                if (const FileIdentity *read = group.IdentityOf(static_cast<int>(at)))
                    identity = *read;
                verdicts.push_back({members[at], stays && identity.has_value(), identity});
            }
        }
        // A plain file that is no copy of its group any more shows its
        // size and date as they are now.
        const auto showAsNow = [](TAFile &file) {
            struct stat info {};
            if (!isArchiveEntry(file) && lstatPath(file.Path + file.Name, info) == 0) {
                file.Size = info.st_size;
                file.Date = dosDateTimeFromUnix(info.st_mtime);
            }
        };
        // Every group is compared: now the list changes.
        for (const Verdict &verdict : verdicts) {
            TAFile &file = m_list.Items(verdict.index);
            if (verdict.stays) {
                m_list.SetIdentity(verdict.index, *verdict.identity);
                // A plain file shows its size and date as they are now.
                if (!isArchiveEntry(file)) {
                    file.Size = verdict.identity->size;
                    file.Date = dosDateTimeFromUnix(static_cast<std::time_t>(verdict.identity->modifiedNs / 1000000000));
                }
                ++outcome.confirmed;
            } else {
                file.ContentGroup = 0;
                file.Identity = 0;
                file.Selected = false;
                showAsNow(file);
                ++outcome.leftGroup;
            }
            file.ChangedOnDisk = false;
        }
        for (TAFile &file : m_list) {
            if (!file.ChangedOnDisk)
                continue;
            // In no group: the list shows the file as it is now.
            showAsNow(file);
            file.ChangedOnDisk = false;
            ++outcome.confirmed;
        }
        outcome.complete = true;
        // The records, groups and sizes changed: the whole list goes.
        saveToStore();
    });
    return outcome;
}

} // namespace gravlin
