#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "common/status.h"
#include "search/found_file_list.h"
#include "common/progress.h"

namespace gravlin {

class ArchiveAccess;
class OperationProgress;

/// The four commands that act on the marked entries of the found-file list.
enum class FileOperation { Delete, Copy, Move, Compress };

/// Where a delete sends the files.
enum class DeleteMode { Trash, Permanent };

/// The step of an entry's handling that failed.
enum class FailedStep {
    None,
    /// The archive entry could not be extracted (or its extracted copy could
    /// not be put in place without replacing a file).
    Extract,
    /// The entry could not be removed from its archive.
    ArchiveRemove,
    /// The file could not be added to the target archive.
    ArchiveAdd,
    /// The file (for an archive entry: its extracted copy) could not be
    /// deleted, trashed, copied or moved.
    File,
    /// A move across file systems put its copy in place but left the source
    /// where it is: the source changed while it was copied (an editor saved
    /// it anew) or could not be set aside, or the copy could not be taken
    /// back. The file is in both places and does not count as moved.
    SourceKept,
    /// A move across file systems put its copy in place, but the source had
    /// already gone (another program removed it). It counts as moved.
    SourceGone,
    /// A move across file systems put its copy in place and set the source
    /// aside under a private name to remove it, found it changed, and could
    /// not give it its name back (another file has it now): the changed file
    /// lies in its folder under FileOutcome::keptAs.
    SourceSetAside,
    /// A move across file systems left the file where it is and took its
    /// copy back: another program had it open or opened it meanwhile, or the
    /// system could not tell that none had. It does not count as moved.
    SourceOpen,
    /// A move across file systems left the file where it is and took its
    /// copy back: the file changed while it was being removed. It does not
    /// count as moved.
    SourceChanged,
};

/// What became of one marked entry.
struct FileOutcome {
    /// The entry's position in the list (the list is not changed during a run).
    int index = -1;
    /// Counted in the totals: deleted or trashed, copied, moved, added.
    bool done = false;
    /// The failed step, None when everything went well. An entry can be done
    /// and still have a failed step (trashed, but not removed from its archive).
    FailedStep failedStep = FailedStep::None;
    /// Why the step failed (a code and a message for logs).
    Status status;
    /// A marked entry of a content group that was left where it is: it, or
    /// every copy its group keeps, is no longer what was compared. Not a
    /// failure: the command tells these once, at its end.
    bool leftChanged = false;
    /// With SourceSetAside: the full name the changed source lies under.
    std::string keptAs;
    /// The file as the messages name it: folder + Name, where the folder of
    /// an archive entry is its archive folder.
    std::string shownPath;
    /// For a failed archiver step (Extract, ArchiveRemove, ArchiveAdd): the
    /// archive it read or rewrote (the entry's own; for an add, the target
    /// archive) and the archiver's result code (ArchiverStatus::result).
    std::string archive;
    int archiverResult = 0;
};

/// The result of one run.
struct OperationResult {
    /// Entries done and the sum of their sizes, as the reports show them.
    double count = 0;
    double bytes = 0;
    /// One outcome per marked entry visited, in list order.
    std::vector<FileOutcome> outcomes;
    /// Temporary folders of our own that could not be removed (they hold
    /// nothing the user had before); normally empty.
    std::vector<std::string> leftovers;
    /// The shown paths of the entries left because the list went stale
    /// (FileOutcome::leftChanged), in list order.
    std::vector<std::string> changedLeft;
    /// The tick asked to stop; the entries after the last outcome are untouched.
    bool stopped = false;

    int failureCount() const;
};

/// Called at once for each failed step, so that the window can show its
/// message before the run goes on.
using FailureReport = std::function<void(const FileOutcome &)>;

/// What a run needs besides the list.
struct OperationContext {
    /// The archiver; entries of archives fail at the Extract step without one.
    ArchiveAccess *archive = nullptr;
    /// May be empty.
    FailureReport onFailure;
    /// Called after each entry of the list, marked or not; false stops the run.
    Tick tick = noTick;
    /// Told the count of marked entries as the run starts, and each marked
    /// entry as the run takes it up and is through with it, for a window
    /// that reads it from another thread. May be null: nobody watches.
    OperationProgress *progress = nullptr;
};

/// True for an entry inside an LZH archive: its Path has the extension .lzh
/// in any letter case (Path is then the archive's full file name).
bool isArchiveEntry(const TAFile &entry);

/// The folder holding an archive, ending in "/" ("/" for an archive in the root).
std::string archiveFolder(const std::string &archivePath);

/// The destination folder of a copy or move from the folder the user chose:
/// "/" appended unless it already ends in one (the root).
std::string destinationFolder(const std::string &chosenFolder);

/// Deletes the marked entries, into the trash or for good.
///
/// A marked entry of a content group is first checked (ContentRecheck): one
/// that changed since it was compared, or whose group keeps no unchanged
/// copy any more, is left where it is and unmarked, so that it stays in the
/// list, and its shown path goes into changedLeft (for an archive entry:
/// its archive + "/" + its name). When the run rewrites an archive (entries
/// leave it), the identities the list recorded for that archive follow, so
/// that its other entries still pass the check.
///
/// A plain file is trashed or unlinked. An archive entry is first checked
/// against its archive: the archive must be the file the run found when it
/// first came to it, unchanged, and an entry never compared must still be
/// listed with its size and date; else it is left as above. It is then
/// extracted into a new private folder beside its archive (so no file of
/// the user's is ever in the way), that copy is trashed (recorded as archive
/// folder + the file name the archiver gave it, where a restore puts it) or
/// deleted; a copy the trash will not take leaves the archive untouched.
/// The entries taken out of one archive leave it together, in one rewrite
/// that names them as the archive was listed, after the last marked entry
/// of that archive (or at the end of a stopped run), and only while the
/// archive is still unchanged: otherwise none leaves it and each is reported
/// (ArchiveRemove). An entry deleted for good counts once it has left.
/// The list's entries of a rewritten archive that stay are renamed as it
/// lists them now (a later entry of a shared name moves up a number).
/// Counts the entries done; the size of a plain file counts only when its
/// last name goes (for good: the file is no more; into the trash: every name
/// the file has is in the trash now, with the names of one file that this
/// run trashed counted once), so hard links free nothing until the last.
/// Apart from the entries left unchanged above, every marked entry, done or
/// not, is the window's to drop afterwards. So is another listed path of a
/// deleted file that went with it (the file's folder mounted a second time):
/// the run marks it (OtherListedPaths); a path still there stays unmarked.
OperationResult deleteSelected(TFile &list, DeleteMode mode, const OperationContext &context);

/// Copies the marked entries into `destination` (ending in "/"), never over
/// an existing file. Archive entries are extracted into a private folder in
/// the destination and then put in place under their name if it is free:
/// the name's text, with the stored bytes that are no text kept as they are.
/// The list and its marks are not changed.
OperationResult copySelected(const TFile &list, const std::string &destination,
                             const OperationContext &context);

/// Moves the marked entries into `destination` as copySelected copies them;
/// the archive entries extracted are then removed from their archives as
/// deleteSelected removes them, checked first and in one rewrite per
/// archive. A plain file
/// that could not be moved, or was only copied because its source had to stay
/// (SourceKept, SourceSetAside), is unmarked, so that it stays in the list
/// when the window drops the marked entries. Marked entries of content groups
/// are checked first and left when stale, and another listed path that went
/// with a moved file is marked, as deleteSelected does.
OperationResult moveSelected(TFile &list, const std::string &destination,
                             const OperationContext &context);

/// Adds the marked entries, one archiver call each, to the archive
/// `archiveFile` (created when missing). A plain file is added from where it
/// lies and stored under its full path less the leading "/", so that files
/// of one name from different folders never replace each other, while the
/// same file added again updates its own entry. An archive entry is
/// extracted into a private temporary folder, added from there under its
/// path below its archive's folder, that is its stored name bytes (with its
/// header's OS id), and the copy removed. Counts the entries added. The list
/// and its marks are not changed.
OperationResult compressSelected(const TFile &list, const std::string &archiveFile,
                                 const OperationContext &context);

/// The message a window shows for a failed step: "UNLHA Execute Error!" for
/// the archiver's steps, else "File Name : " + the file + "\n" + "が削除できません"
/// (or the copy or move wording, or what became of a move whose source was
/// kept or already gone). Empty when nothing failed.
QString failureMessage(FileOperation operation, const FileOutcome &outcome);

/// The informative text under "UNLHA Execute Error!": the file, the archive
/// and the archiver's reason in the user's words, one a line. Empty for the
/// steps that are not the archiver's.
QString archiverFailureDetails(const FileOutcome &outcome);

/// The informative text under a failure that names a file: "理由：" + the
/// system's text for the failure's code (never empty for such a failure).
/// Empty for the archiver's steps and for None.
QString fileFailureDetails(const FileOutcome &outcome);

/// True for the steps whose message names a file (the window shows those as
/// warnings), false for the archiver's and for None.
bool namesFile(FailedStep step);

} // namespace gravlin
