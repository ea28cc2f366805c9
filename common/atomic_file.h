#pragma once

#include <string>
#include <string_view>

#include <sys/stat.h>

#include "common/unique_fd.h"

namespace gravlin {

/// The folder part of a path, without a trailing "/" except for the root:
/// "/a/b" -> "/a", "/b" -> "/", "b" -> ".".
std::string folderOf(std::string_view path);

/// The last component of a path: "/a/b" -> "b".
std::string_view nameOf(std::string_view path);

/// The step of a no-replace rename that failed.
enum class RenameStep { Rename, Link, Unlink };

/// Renames `from` to `to` (each relative to its folder descriptor, or to the
/// working folder with AT_FDCWD) unless `to` exists, atomically. Where the
/// file system has no such rename, `to` is linked and `from` unlinked; a link
/// fails just as atomically when the name exists, and is taken back when the
/// unlink fails. Returns 0 or the errno of the step that failed (EEXIST when
/// the name is taken), with that step in `failed` when given.
int renameNoReplaceAt(int fromFolder, const std::string &from, int toFolder, const std::string &to,
                      RenameStep *failed = nullptr);

/// A new file, or the new content of a file, written under a temporary name
/// in the file's own folder and given the file's name only by commit(). Until
/// then, and after any failure, the file under that name is as it was; the
/// temporary file goes with the object unless it was committed.
class AtomicFile {
public:
    /// How commit() puts the new file under its name.
    enum class Publish {
        /// Replace whatever the name stands for, in one rename.
        Replace,
        /// Fail with EEXIST when the name is taken, even by a file that
        /// appeared meanwhile.
        NoReplace,
    };

    /// The step of commit() that failed.
    enum class Step { None, Sync, Close, Rename };

    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    /// Creates the temporary file, named `stem` + ten random letters +
    /// ".tmp", in the folder open as `folder` (borrowed: it must stay open as
    /// long as this object), to become `name` in that folder.
    /// @param mode  the new file's permission bits (the umask applies)
    /// @return 0, or the errno of opening it
    int create(int folder, std::string name, mode_t mode, std::string_view stem);

    /// The same in the folder of `path`, which this object opens itself.
    int create(const std::string &path, mode_t mode, std::string_view stem);

    /// The temporary file, open for writing and reading; -1 before create() and after
    /// commit().
    int fd() const { return m_file.get(); }

    /// The folder descriptor given or opened by create().
    int folder() const { return m_folder; }

    /// The temporary file's name in its folder.
    const std::string &temporaryName() const { return m_temporary; }

    /// Gives the temporary file the owner (where permitted; silently left
    /// otherwise) and the permission bits of `original`, the file it
    /// replaces. @return 0, or the errno of fchmod
    int takeOwnerAndMode(const struct stat &original);

    /// Syncs the file's data (when `syncFile`), closes it and gives it its
    /// name; then, when `syncFolder`, syncs the folder's entry as well as it
    /// can (a failure there is not reported: the file has its name by then).
    /// @return 0, or the errno of the failed step, which failedStep() names;
    ///         EEXIST with NoReplace when the name is taken
    int commit(Publish how, bool syncFile = true, bool syncFolder = true);

    /// After commit() failed: which step.
    Step failedStep() const { return m_failed; }
    /// After a failed Rename step of NoReplace: which part of the rename.
    RenameStep failedRenameStep() const { return m_renameFailed; }

private:
    int fail(Step step, int error);

    UniqueFd m_ownedFolder;
    int m_folder = -1;
    UniqueFd m_file;
    std::string m_name;
    std::string m_temporary;
    bool m_temporaryExists = false;
    Step m_failed = Step::None;
    RenameStep m_renameFailed = RenameStep::Rename;
};

} // namespace gravlin
