#include "fileops/file_operations.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/lib/gravlin_lha.h"
#include "archiver/listing_parse.h"
#include "archiver/messages.h"
#include "archiver/unlha_component.h"
#include "fileops/archive_access.h"
#include "fileops/content_recheck.h"
#include "fileops/file_transfer.h"
#include "fileops/messages.h"
#include "fileops/operation_progress.h"
#include "fileops/other_paths.h"
#include "fileops/posix_file.h"
#include "fileops/private_extract.h"
#include "fileops/trash.h"
#include "common/names.h"

namespace gravlin {

namespace {

// Temporary folders of ours are hidden and say whose they are, in case one
// is ever left behind.
constexpr char kPrivatePrefix[] = ".gravlin-";

// One run over the list: collects the outcomes and totals and tells the
// window about each failure at once.
class Run {
public:
    explicit Run(const OperationContext &context) : m_context(context) {}

    FileOutcome &begin(int index, std::string shownPath)
    {
        FileOutcome outcome;
        outcome.index = index;
        outcome.shownPath = std::move(shownPath);
        m_result.outcomes.push_back(std::move(outcome));
        return m_result.outcomes.back();
    }

    /// The outcome begun as the run's n-th (0-based): an outcome settled
    /// after later ones have begun.
    FileOutcome &outcome(std::size_t n) { return m_result.outcomes[n]; }
    std::size_t outcomesBegun() const { return m_result.outcomes.size(); }

    void done(FileOutcome &outcome, int64_t size)
    {
        outcome.done = true;
        m_result.count += 1;
        m_result.bytes += static_cast<double>(size);
    }

    // Done, counting the size only when the file's space is free now.
    void doneFreeing(FileOutcome &outcome, int64_t size, bool freed) { done(outcome, freed ? size : 0); }

    // A marked entry that stays: it or its kept copies are no longer what
    // was compared or listed. Told once, at the end, by a name that says
    // which file holds it: an archive entry by its archive and its name, never
    // by the shown path beside the archive, where a file of the user's may lie.
    void leaveChanged(FileOutcome &outcome, const TAFile &entry)
    {
        outcome.leftChanged = true;
        m_result.changedLeft.push_back(isArchiveEntry(entry) ? entry.Path + "/" + entry.Name : outcome.shownPath);
    }

    // A file just moved into the trash under `trashedAs`: true when every
    // name it has is in the trash now, counting the names of it this run
    // trashed, so that its size counts once, with its last name.
    bool lastNameTrashed(const std::string &trashedAs)
    {
        struct stat info {};
        if (::lstat(trashedAs.c_str(), &info) != 0)
            return true;
        const int trashed = ++m_trashedNames[{info.st_dev, info.st_ino}];
        return static_cast<nlink_t>(trashed) >= info.st_nlink;
    }

    void fail(FileOutcome &outcome, FailedStep step, Status status)
    {
        outcome.failedStep = step;
        outcome.status = std::move(status);
        if (m_context.onFailure)
            m_context.onFailure(outcome);
    }

    // The usual end of an entry's handling: done, or failed at `step`.
    void settle(FileOutcome &outcome, int64_t size, FailedStep step, Status status)
    {
        if (status.ok())
            done(outcome, size);
        else
            fail(outcome, step, std::move(status));
    }

    // An archiver step on `archive` failed: its code goes with the outcome,
    // for the message to word.
    void failArchiver(FileOutcome &outcome, FailedStep step, const std::string &archive, const ArchiverStatus &status)
    {
        outcome.archive = archive;
        outcome.archiverResult = status.result();
        fail(outcome, step, status);
    }

    void settleArchiver(FileOutcome &outcome, int64_t size, FailedStep step, const std::string &archive,
                        const ArchiverStatus &status)
    {
        if (status.ok())
            done(outcome, size);
        else
            failArchiver(outcome, step, archive, status);
    }

    // Our own temporary folder goes; one that will not is noted, never hidden.
    void cleanUp(const std::string &privateFolder)
    {
        if (privateFolder.empty())
            return;
        if (!posix::removeTree(privateFolder).ok())
            m_result.leftovers.push_back(privateFolder);
    }

    // After every entry of the list: false when the run is to stop.
    bool next()
    {
        if (!m_context.tick || m_context.tick())
            return true;
        m_result.stopped = true;
        return false;
    }

    ArchiveAccess *archive() const { return m_context.archive; }
    OperationResult take() { return std::move(m_result); }

private:
    const OperationContext &m_context;
    OperationResult m_result;
    std::map<std::pair<dev_t, ino_t>, int> m_trashedNames;
};

std::string shownPathOf(const TAFile &entry)
{
    return isArchiveEntry(entry) ? archiveFolder(entry.Path) + entry.Name : entry.Path + entry.Name;
}

// The loop every operation shares: each marked entry gets its outcome and is
// handed to the operation's step, `handle(run, outcome, index, entry)`, which
// settles it; after every entry, marked or not, the tick may stop the run.
// The progress, when watched, hears of each marked entry before and after.
// The list is the operation's own (a move unmarks what stays). Last,
// `finish(run)` runs once, also when the tick stopped the run.
template <class List, class Handle, class Finish>
OperationResult forEachMarked(List &list, const OperationContext &context, Handle handle, Finish finish)
{
    Run run(context);
    const int count = list.Count();
    OperationProgress *const progress = context.progress;
    if (progress) {
        int marked = 0;
        for (int i = 0; i < count; ++i)
            marked += list.Items(i).Selected ? 1 : 0;
        progress->start(marked);
    }
    for (int i = 0; i < count; ++i) {
        const TAFile &entry = list.Items(i);
        if (entry.Selected) {
            FileOutcome &outcome = run.begin(i, shownPathOf(entry));
            if (progress)
                progress->handling(outcome.shownPath);
            handle(run, outcome, i, entry);
            if (progress)
                progress->handled();
        }
        if (!run.next())
            break;
    }
    finish(run);
    return run.take();
}

// The loop with nothing to finish.
template <class List, class Handle>
OperationResult forEachMarked(List &list, const OperationContext &context, Handle handle)
{
    return forEachMarked(list, context, handle, [](Run &) {});
}

// Extracts an archive entry into the destination under its own name (its
// stored bytes where they are no text), never over an existing file: first
// into a private folder inside the destination, then renamed into place only
// if the name is free.
// A failure to put it in place carries the code the archiver gives when a
// file is in the way, or when it cannot write.
ArchiverStatus extractInto(Run &run, const TAFile &entry, const std::string &destination)
{
    std::string privateFolder;
    ExtractedEntry written;
    ArchiverStatus status = extractPrivately(run.archive(), entry, destination + kPrivatePrefix, privateFolder, written);
    auto placed = [](const Status &step) {
        const bool inTheWay = step.code() == EEXIST || step.code() == ENOTDIR;
        return ArchiverStatus(step, inTheWay ? GRAVLIN_LHA_TARGET_EXISTS : GRAVLIN_LHA_WRITE_FAILED);
    };
    if (status.ok()) {
        const auto slash = written.file.rfind('/');
        if (slash != std::string::npos)
            status = placed(posix::makeFoldersInside(destination, std::string_view(written.file).substr(0, slash), 0777));
    }
    if (status.ok()) {
        const std::string target = destination + written.file;
        Status renamed = posix::renameNoReplace(posix::joinPath(privateFolder, written.file), target);
        if (renamed.code() == EEXIST)
            renamed = Status::failure(EEXIST, "extract " + entry.Name + " to " + target + ": the target exists");
        status = placed(renamed);
    }
    run.cleanUp(privateFolder);
    return status;
}

// An archive whose file mode denies writing is not rewritten by the archiver;
// the entry's handling stops before anything is extracted, so that no copy
// of it lands in the trash or the destination while it stays in its archive.
// Root may write any file, so for root only a mode that lets nobody write
// counts.
ArchiverStatus refuseProtectedArchive(const std::string &archive)
{
    struct stat info {};
    if (::stat(archive.c_str(), &info) != 0)
        return Status::success();   // the archiver reports what is wrong
    const bool writable = ::geteuid() == 0 ? (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
                                           : ::faccessat(AT_FDCWD, archive.c_str(), W_OK, AT_EACCESS) == 0
                                               || errno != EACCES;
    if (writable)
        return Status::success();
    return ArchiverStatus(Status::failure(EACCES, "the archive " + archive + " is read-only; not changed"),
                          GRAVLIN_LHA_WRITE_FAILED);
}

// The entries a delete or a move takes out of archives. A listed name such
// as "x.txt\#2" counts the entries of that stored name before it, so it
// names the entry the list means only while the archive is as it was listed.
// So an entry is checked against its archive before anything is extracted
// (the archive still the file the run first found, and an entry never
// compared still listed with its size and date), and the entries taken out
// of one archive leave it together, in one rewrite that names them all,
// after the last marked entry of that archive was handled (or at the end of
// a stopped run), and only when the archive is still that file, unchanged.
// The archive is then a new file as far as identities go; the list's
// records of it follow, so that its other entries are not taken for changed
// by a later check.
class ArchiveRemovals {
public:
    // When an entry taken out counts: at once (its copy lies in the trash or
    // the destination) or when it has left its archive (deleted for good).
    enum class Counted { AtOnce, OnRemoval };

    explicit ArchiveRemovals(TFile &list) : m_list(list)
    {
        for (int i = 0; i < list.Count(); ++i)
            if (const TAFile &entry = list.Items(i); entry.Selected && isArchiveEntry(entry))
                m_archives[entry.Path].lastMarked = i;
    }

    // Before the marked entry at `index` is extracted: false when it stays,
    // either failed (its archive cannot be listed) or left as changed and
    // unmarked (its archive is no longer what the run first found, or does
    // not list it as the list has it).
    bool mayTakeOut(Run &run, FileOutcome &outcome, int index, const TAFile &entry)
    {
        if (!run.archive())
            return true;   // the extraction says so
        Archive &archive = m_archives[entry.Path];
        if (!archive.lookedAt) {
            archive.lookedAt = true;
            archive.found = currentIdentity(entry);
            std::vector<ListingEntry> listed;
            archive.listingFailed = run.archive()->list(entry.Path, listed);
            for (ListingEntry &listedEntry : listed) {
                archive.order.push_back(listedEntry.name);
                std::string name = listedEntry.name;
                archive.listed.emplace(std::move(name), std::move(listedEntry));
            }
        }
        if (!archive.listingFailed.ok()) {
            run.failArchiver(outcome, FailedStep::Extract, entry.Path, archive.listingFailed);
            return false;
        }
        // A compared entry is known by its archive's record, one never
        // compared by the listing.
        const std::optional<FileIdentity> now = currentIdentity(entry);
        const FileIdentity *recorded = m_list.IdentityOf(entry);
        if (archive.found && now && *now == *archive.found
            && (recorded ? *now == *recorded : listedAsBefore(archive, entry)))
            return true;
        m_list.Unselect(index);
        run.leaveChanged(outcome, entry);
        return false;
    }

    // The entry's copy is out (the outcome begun last): it leaves its
    // archive with the others.
    void takenOut(Run &run, const TAFile &entry, Counted counted)
    {
        m_archives[entry.Path].taken.push_back({run.outcomesBegun() - 1, entry.Name, entry.Size, counted});
    }

    // Wraps an operation's step: after each marked entry, the entries taken
    // out of its archive leave it when that was the archive's last.
    template <class Handle>
    auto after(Handle handle)
    {
        return [this, handle](Run &run, FileOutcome &outcome, int index, const TAFile &entry) mutable {
            handle(run, outcome, index, entry);
            if (!isArchiveEntry(entry))
                return;
            const auto found = m_archives.find(entry.Path);
            if (found != m_archives.end() && found->second.lastMarked == index)
                removeTaken(run, found->first, found->second);
        };
    }

    // At the end of the run: what a stop left taken out but not removed.
    void finish(Run &run)
    {
        for (auto &[path, archive] : m_archives)
            removeTaken(run, path, archive);
    }

private:
    struct Taken {
        std::size_t outcome;   // Run::outcome
        std::string name;
        int64_t size;
        Counted counted;
    };
    struct Archive {
        int lastMarked = -1;
        bool lookedAt = false;
        std::optional<FileIdentity> found;   // when the run first came to it
        ArchiverStatus listingFailed;
        std::unordered_map<std::string, ListingEntry> listed;   // by name
        std::vector<std::string> order;                          // the names as listed
        std::vector<Taken> taken;
    };

    // Listed by the entry's name with its size, and its date where both
    // know one.
    static bool listedAsBefore(const Archive &archive, const TAFile &entry)
    {
        const auto found = archive.listed.find(entry.Name);
        if (found == archive.listed.end())
            return false;
        const ListingEntry &listed = found->second;
        return listed.size == entry.Size
            && (listed.dosDateTime == 0 || entry.Date == 0 || listed.dosDateTime == entry.Date);
    }

    // The archive lost these entries: the list's records of it become its
    // new identity, and the entries of it that stay in the list get the
    // names it lists them by now (a "\#N" counts only the entries left), so
    // that a later command takes each by its own bytes.
    void followRewrite(const std::string &path, const Archive &archive, const std::vector<std::string> &names)
    {
        if (const std::optional<FileIdentity> after = identityAt(path); after && archive.found)
            m_list.ReplaceIdentity(*archive.found, *after);
        const std::unordered_map<std::string, std::string> renamed
            = namesAfterRemoving(archive.order, std::unordered_set<std::string>(names.begin(), names.end()));
        if (renamed.empty())
            return;
        for (TAFile &entry : m_list) {
            if (entry.Path != path)
                continue;
            if (const auto found = renamed.find(entry.Name); found != renamed.end())
                entry.Name = found->second;
        }
    }

    void removeTaken(Run &run, const std::string &path, Archive &archive)
    {
        if (archive.taken.empty())
            return;
        const std::vector<Taken> taken = std::move(archive.taken);
        archive.taken.clear();
        ArchiverStatus removed;
        const std::optional<FileIdentity> now = identityAt(path);
        if (archive.found && now && *now == *archive.found) {
            std::vector<std::string> names;
            for (const Taken &entry : taken)
                names.push_back(entry.name);
            removed = run.archive()->remove(path, names);
            if (removed.ok())
                followRewrite(path, archive, names);
        } else {
            // Written by someone else while its entries came out: their names
            // may mean other entries now. Each stays, beside its copy.
            removed = ArchiverStatus(Status::failure(ESTALE, "the archive " + path
                                                                 + " changed while its entries were taken out; "
                                                                   "none removed"),
                                     GRAVLIN_LHA_CANNOT_OPEN);
        }
        for (const Taken &entry : taken) {
            FileOutcome &outcome = run.outcome(entry.outcome);
            if (!removed.ok())
                run.failArchiver(outcome, FailedStep::ArchiveRemove, path, removed);
            else if (entry.counted == Counted::OnRemoval)
                run.done(outcome, entry.size);
        }
    }

    TFile &m_list;
    std::map<std::string, Archive> m_archives;
};

void deleteArchiveEntry(Run &run, ArchiveRemovals &removals, FileOutcome &outcome, int index, const TAFile &entry,
                        DeleteMode mode)
{
    if (ArchiverStatus status = refuseProtectedArchive(entry.Path); !status.ok()) {
        run.failArchiver(outcome, FailedStep::ArchiveRemove, entry.Path, status);
        return;
    }
    if (!removals.mayTakeOut(run, outcome, index, entry))
        return;
    std::string privateFolder;
    ExtractedEntry written;
    const std::string folder = archiveFolder(entry.Path);
    const ArchiverStatus extracted = extractPrivately(run.archive(), entry, folder + kPrivatePrefix, privateFolder, written);
    if (!extracted.ok()) {
        // Nothing else happens to this entry: it stays in its archive.
        run.failArchiver(outcome, FailedStep::Extract, entry.Path, extracted);
        run.cleanUp(privateFolder);
        return;
    }
    const std::string copy = posix::joinPath(privateFolder, written.file);

    if (mode == DeleteMode::Trash) {
        // The copy goes into the trash first and the entry leaves its archive
        // only once the trash holds it: a copy the trash refuses leaves the
        // archive as it was. The trash records the place beside the archive,
        // where a restore puts the file.
        std::string realArchive;
        Status status = posix::absolutePath(entry.Path, realArchive);
        if (status.ok())
            status = moveToTrash(copy, posix::joinPath(posix::folderOf(realArchive), written.file));
        if (!status.ok()) {
            run.fail(outcome, FailedStep::File, std::move(status));
            run.cleanUp(privateFolder);
            return;
        }
        run.done(outcome, entry.Size);
        removals.takenOut(run, entry, ArchiveRemovals::Counted::AtOnce);
    } else {
        // For good: the entry is deleted when it has left its archive; the
        // extracted copy was only ever ours.
        removals.takenOut(run, entry, ArchiveRemovals::Counted::OnRemoval);
    }
    run.cleanUp(privateFolder);
}

} // namespace

int OperationResult::failureCount() const
{
    int failures = 0;
    for (const FileOutcome &outcome : outcomes)
        failures += outcome.failedStep != FailedStep::None ? 1 : 0;
    return failures;
}

bool isArchiveEntry(const TAFile &entry)
{
    return hasLzhExtension(entry.Path);
}

std::string archiveFolder(const std::string &archivePath)
{
    const std::string folder = posix::folderOf(archivePath);
    return folder == "/" ? folder : folder + "/";
}

std::string destinationFolder(const std::string &chosenFolder)
{
    if (!chosenFolder.empty() && chosenFolder.back() == '/')
        return chosenFolder;
    return chosenFolder + "/";
}

namespace {

// A marked file of a content group that is no longer what was compared, or
// whose kept copies are not, stays: unmarked, and told once at the end.
// @return true when it stays
bool leftAsChanged(const ContentRecheck &recheck, TFile &list, Run &run, FileOutcome &outcome, int index)
{
    if (recheck.check(index).mayRemove)
        return false;
    list.Unselect(index);
    run.leaveChanged(outcome, list.Items(index));
    return true;
}

} // namespace

OperationResult deleteSelected(TFile &list, DeleteMode mode, const OperationContext &context)
{
    const ContentRecheck recheck(list);
    const OtherListedPaths others(list);
    ArchiveRemovals removals(list);
    OperationResult result = forEachMarked(list, context, removals.after([&](Run &run, FileOutcome &outcome, int i, const TAFile &entry) {
        if (leftAsChanged(recheck, list, run, outcome, i))
            return;
        if (isArchiveEntry(entry)) {
            deleteArchiveEntry(run, removals, outcome, i, entry, mode);
            return;
        }
        const std::string path = entry.Path + entry.Name;
        if (mode == DeleteMode::Trash) {
            std::string trashedAs;
            if (Status status = moveToTrash(path, {}, &trashedAs); !status.ok())
                run.fail(outcome, FailedStep::File, std::move(status));
            else
                run.doneFreeing(outcome, entry.Size, run.lastNameTrashed(trashedAs));
            return;
        }
        bool lastName = false;
        if (Status status = deleteFilePermanently(path, &lastName); !status.ok())
            run.fail(outcome, FailedStep::File, std::move(status));
        else
            run.doneFreeing(outcome, entry.Size, lastName);
    }), [&](Run &run) { removals.finish(run); });
    // A path that went with a file deleted under another path leaves the
    // list with it.
    others.markGone(list, result.outcomes);
    return result;
}

OperationResult copySelected(const TFile &list, const std::string &destination,
                             const OperationContext &context)
{
    return forEachMarked(list, context, [&destination](Run &run, FileOutcome &outcome, int, const TAFile &entry) {
        if (isArchiveEntry(entry))
            run.settleArchiver(outcome, entry.Size, FailedStep::Extract, entry.Path, extractInto(run, entry, destination));
        else
            run.settle(outcome, entry.Size, FailedStep::File,
                       copyFileNoReplace(entry.Path + entry.Name, destination + entry.Name));
    });
}

namespace {

// The failed step of a move that did not succeed, by how it ended.
FailedStep failedStepOf(MoveEnd end)
{
    switch (end) {
    case MoveEnd::SourceKept:
        return FailedStep::SourceKept;
    case MoveEnd::SourceSetAside:
        return FailedStep::SourceSetAside;
    case MoveEnd::SourceOpen:
        return FailedStep::SourceOpen;
    case MoveEnd::SourceChanged:
        return FailedStep::SourceChanged;
    case MoveEnd::Moved:
    case MoveEnd::SourceAlreadyGone:
        break;
    }
    return FailedStep::File;
}

} // namespace

OperationResult moveSelected(TFile &list, const std::string &destination, const OperationContext &context)
{
    const ContentRecheck recheck(list);
    const OtherListedPaths others(list);
    ArchiveRemovals removals(list);
    OperationResult result = forEachMarked(list, context, removals.after([&](Run &run, FileOutcome &outcome, int i, const TAFile &entry) {
        if (leftAsChanged(recheck, list, run, outcome, i))
            return;
        if (isArchiveEntry(entry)) {
            // Once extracted the entry counts as moved; if it cannot leave
            // its archive it is simply there twice, nothing is lost.
            if (ArchiverStatus status = refuseProtectedArchive(entry.Path); !status.ok()) {
                run.failArchiver(outcome, FailedStep::ArchiveRemove, entry.Path, status);
                return;
            }
            if (!removals.mayTakeOut(run, outcome, i, entry))
                return;
            if (ArchiverStatus status = extractInto(run, entry, destination); !status.ok()) {
                run.failArchiver(outcome, FailedStep::Extract, entry.Path, status);
            } else {
                run.done(outcome, entry.Size);
                removals.takenOut(run, entry, ArchiveRemovals::Counted::AtOnce);
            }
            return;
        }
        const std::string source = entry.Path + entry.Name;
        MoveEnd end = MoveEnd::Moved;
        Status status = moveFileNoReplace(source, destination + entry.Name, &end, &outcome.keptAs);
        if (end == MoveEnd::SourceAlreadyGone) {
            // The copy is the file now; the user learns why the source was
            // not there to remove.
            run.done(outcome, entry.Size);
            run.fail(outcome, FailedStep::SourceGone,
                     Status::failure(ENOENT, source + " was gone before the move removed it"));
        } else if (status.ok()) {
            run.done(outcome, entry.Size);
        } else {
            // Still where it was, so it stays in the list.
            list.Unselect(i);
            run.fail(outcome, failedStepOf(end), std::move(status));
        }
    }), [&](Run &run) { removals.finish(run); });
    others.markGone(list, result.outcomes);
    return result;
}

OperationResult compressSelected(const TFile &list, const std::string &archiveFile,
                                 const OperationContext &context)
{
    // The stored names this run gave entries of other archives: a second
    // entry of a name already stored goes below its archive's folder from
    // the root instead, so that it never replaces the first in the archive.
    std::unordered_set<std::string> storedNames;
    return forEachMarked(list, context, [&archiveFile, &storedNames](Run &run, FileOutcome &outcome, int,
                                                                    const TAFile &entry) {
        if (!run.archive()) {
            run.failArchiver(outcome, FailedStep::ArchiveAdd, archiveFile,
                             ArchiverStatus(Status::failure(ENOSYS, "the archiver is not available"), TUnlha::kNotLoaded));
            return;
        }
        if (!isArchiveEntry(entry)) {
            // Stored under its full path: files of one name from two folders
            // are two entries, never one replacing the other.
            run.settleArchiver(outcome, entry.Size, FailedStep::ArchiveAdd, archiveFile,
                               run.archive()->add(archiveFile, "/", entry.Path + entry.Name));
            return;
        }
        // An entry of another archive is added from a copy in a private
        // temporary folder, never from beside its archive. Its archive's
        // folder is its base: it is stored under its own stored name bytes
        // (its path below that folder), whatever those bytes are.
        std::string privateFolder;
        ExtractedEntry written;
        ArchiverStatus status = extractPrivately(run.archive(), entry, posix::joinPath(temporaryFolder(), "gravlin-"),
                                                 privateFolder, written);
        if (!status.ok()) {
            run.failArchiver(outcome, FailedStep::Extract, entry.Path, status);
            run.cleanUp(privateFolder);
            return;
        }
        const bool taken = !storedNames.insert(written.stored.bytes).second;
        status = run.archive()->addEntry(archiveFile, taken ? archiveFolder(entry.Path).substr(1) : std::string(),
                                         posix::joinPath(privateFolder, written.file), written.stored);
        run.cleanUp(privateFolder);
        run.settleArchiver(outcome, entry.Size, FailedStep::ArchiveAdd, archiveFile, status);
    });
}

QString failureMessage(FileOperation operation, const FileOutcome &outcome)
{
    switch (outcome.failedStep) {
    case FailedStep::None:
        return {};
    case FailedStep::Extract:
    case FailedStep::ArchiveRemove:
    case FailedStep::ArchiveAdd:
        return QString::fromUtf8(messages::kArchiverError);
    case FailedStep::SourceKept:
        return messages::fileFailure(outcome.shownPath, messages::kSourceKeptSuffix);
    case FailedStep::SourceGone:
        return messages::fileFailure(outcome.shownPath, messages::kSourceGoneSuffix);
    case FailedStep::SourceSetAside:
        return messages::sourceSetAside(outcome.shownPath, outcome.keptAs);
    case FailedStep::SourceOpen:
        return messages::fileFailure(outcome.shownPath, messages::kSourceOpenSuffix);
    case FailedStep::SourceChanged:
        return messages::fileFailure(outcome.shownPath, messages::kSourceChangedSuffix);
    case FailedStep::File:
        break;
    }
    const char *suffix = operation == FileOperation::Copy ? messages::kCannotCopySuffix
        : operation == FileOperation::Move                ? messages::kCannotMoveSuffix
                                                          : messages::kCannotDeleteSuffix;
    return messages::fileFailure(outcome.shownPath, suffix);
}

QString archiverFailureDetails(const FileOutcome &outcome)
{
    switch (outcome.failedStep) {
    case FailedStep::Extract:
    case FailedStep::ArchiveRemove:
    case FailedStep::ArchiveAdd:
        return messages::archiverFailure(outcome.shownPath, outcome.archive,
                                         archiver_messages::reasonFor(outcome.archiverResult));
    default:
        return {};
    }
}

QString fileFailureDetails(const FileOutcome &outcome)
{
    if (!namesFile(outcome.failedStep))
        return {};
    return messages::failureReason(outcome.status.ok() ? EIO : outcome.status.code());
}

bool namesFile(FailedStep step)
{
    return step == FailedStep::File || step == FailedStep::SourceKept || step == FailedStep::SourceGone
        || step == FailedStep::SourceSetAside || step == FailedStep::SourceOpen || step == FailedStep::SourceChanged;
}

} // namespace gravlin
