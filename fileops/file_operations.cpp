#include "fileops/file_operations.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/lib/gravlin_lha.h"
#include "archiver/messages.h"
#include "archiver/unlha_component.h"
#include "fileops/archive_access.h"
#include "fileops/content_recheck.h"
#include "fileops/file_transfer.h"
#include "fileops/messages.h"
#include "fileops/operation_progress.h"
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

    void done(FileOutcome &outcome, int64_t size)
    {
        outcome.done = true;
        m_result.count += 1;
        m_result.bytes += static_cast<double>(size);
    }

    // Done, counting the size only when the file's space is free now.
    void doneFreeing(FileOutcome &outcome, int64_t size, bool freed) { done(outcome, freed ? size : 0); }

    // A marked entry of a content group that stays: it or its kept copies
    // are no longer what was compared. Told once, at the end.
    void leaveChanged(FileOutcome &outcome)
    {
        outcome.leftChanged = true;
        m_result.changedLeft.push_back(outcome.shownPath);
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
// The list is the operation's own (a move unmarks what stays).
template <class List, class Handle>
OperationResult forEachMarked(List &list, const OperationContext &context, Handle handle)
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
    return run.take();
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

// Removes an entry from its archive. The archive is then a new file as far
// as identities go; the list's records of it, where they still say what it
// was just before, follow it, so that its other entries are not taken for
// changed by a later check.
ArchiverStatus removeFromArchive(Run &run, TFile &list, const TAFile &entry)
{
    const std::optional<FileIdentity> before = currentIdentity(entry);
    ArchiverStatus removed = run.archive()->remove(entry.Path, entry.Name);
    if (removed.ok() && before) {
        if (const std::optional<FileIdentity> after = currentIdentity(entry))
            list.ReplaceIdentity(*before, *after);
    }
    return removed;
}

void deleteArchiveEntry(Run &run, TFile &list, FileOutcome &outcome, const TAFile &entry, DeleteMode mode)
{
    if (ArchiverStatus status = refuseProtectedArchive(entry.Path); !status.ok()) {
        run.failArchiver(outcome, FailedStep::ArchiveRemove, entry.Path, status);
        return;
    }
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
        if (ArchiverStatus removed = removeFromArchive(run, list, entry); !removed.ok())
            run.failArchiver(outcome, FailedStep::ArchiveRemove, entry.Path, removed);
    } else {
        // For good: the entry is deleted when it has left its archive; the
        // extracted copy was only ever ours.
        if (ArchiverStatus removed = removeFromArchive(run, list, entry); !removed.ok()) {
            run.failArchiver(outcome, FailedStep::ArchiveRemove, entry.Path, removed);
        } else {
            run.done(outcome, entry.Size);
        }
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
    run.leaveChanged(outcome);
    return true;
}

} // namespace

OperationResult deleteSelected(TFile &list, DeleteMode mode, const OperationContext &context)
{
    const ContentRecheck recheck(list);
    return forEachMarked(list, context, [&](Run &run, FileOutcome &outcome, int i, const TAFile &entry) {
        if (leftAsChanged(recheck, list, run, outcome, i))
            return;
        if (isArchiveEntry(entry)) {
            deleteArchiveEntry(run, list, outcome, entry, mode);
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
    });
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

OperationResult moveSelected(TFile &list, const std::string &destination, const OperationContext &context)
{
    const ContentRecheck recheck(list);
    return forEachMarked(list, context, [&](Run &run, FileOutcome &outcome, int i, const TAFile &entry) {
        if (leftAsChanged(recheck, list, run, outcome, i))
            return;
        if (isArchiveEntry(entry)) {
            // Once extracted the entry counts as moved; if it cannot leave
            // its archive it is simply there twice, nothing is lost.
            if (ArchiverStatus status = refuseProtectedArchive(entry.Path); !status.ok()) {
                run.failArchiver(outcome, FailedStep::ArchiveRemove, entry.Path, status);
            } else if (ArchiverStatus status = extractInto(run, entry, destination); !status.ok()) {
                run.failArchiver(outcome, FailedStep::Extract, entry.Path, status);
            } else {
                run.done(outcome, entry.Size);
                if (ArchiverStatus removed = removeFromArchive(run, list, entry); !removed.ok())
                    run.failArchiver(outcome, FailedStep::ArchiveRemove, entry.Path, removed);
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
            const FailedStep step = end == MoveEnd::SourceKept ? FailedStep::SourceKept
                : end == MoveEnd::SourceSetAside              ? FailedStep::SourceSetAside
                                                              : FailedStep::File;
            run.fail(outcome, step, std::move(status));
        }
    });
}

OperationResult compressSelected(const TFile &list, const std::string &archiveFile,
                                 const OperationContext &context)
{
    return forEachMarked(list, context, [&archiveFile](Run &run, FileOutcome &outcome, int, const TAFile &entry) {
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
        // temporary folder, never from beside its archive. It is stored
        // under its archive's folder + its own stored name bytes, as if it
        // lay beside its archive, whatever those bytes are.
        std::string privateFolder;
        ExtractedEntry written;
        ArchiverStatus status = extractPrivately(run.archive(), entry, posix::joinPath(temporaryFolder(), "gravlin-"),
                                                 privateFolder, written);
        if (!status.ok()) {
            run.failArchiver(outcome, FailedStep::Extract, entry.Path, status);
            run.cleanUp(privateFolder);
            return;
        }
        status = run.archive()->addEntry(archiveFile, archiveFolder(entry.Path).substr(1),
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
        || step == FailedStep::SourceSetAside;
}

} // namespace gravlin
