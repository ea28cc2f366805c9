/*
 * Writes a file's content under a random temporary name and gives it the final name only at the
 * end, so a reader of that name meets the old content or the new, not a half-written mix. create()
 * comes first, the caller then writes through fd() and may call takeOwnerAndMode() while that
 * descriptor is open, and commit() ends the work. Opens, renames and unlinks go through the folder
 * descriptor kept by create(), and m_temporaryExists tells the destructor whether a leftover needs
 * removing.
 */
#include "common/atomic_file.h"

#include <cerrno>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace gravlin {

std::string folderOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

std::string_view nameOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int renameNoReplaceAt(int fromFolder, const std::string &from, int toFolder, const std::string &to,
                      RenameStep *failed)
{
    RenameStep ignored;
    RenameStep &step = failed ? *failed : ignored;
    step = RenameStep::Rename;
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these three errors lead to the link fallback; EEXIST, for one, is already the answer
    // and goes straight back.
    const int renameError = errno;
    if (renameError != EINVAL && renameError != ENOSYS && renameError != EOPNOTSUPP)
        return renameError;

    // A file system without the no-replace rename (some network and FUSE
    // file systems): a hard link fails just as atomically when the name
    // exists.
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) {
        step = RenameStep::Link;
        return errno;
    }
    if (::unlinkat(fromFolder, from.c_str(), 0) != 0) {
        // Saved first, because the unlinkat that takes the new link back may overwrite errno.
        const int unlinkError = errno;
        ::unlinkat(toFolder, to.c_str(), 0);
        step = RenameStep::Unlink;
        return unlinkError;
    }
    return 0;
}

AtomicFile::~AtomicFile()
{
    m_file.reset();
    // An owned folder descriptor is still open here, since members are destroyed after this body.
    if (m_temporaryExists)
        ::unlinkat(m_folder, m_temporary.c_str(), 0);
}

int AtomicFile::create(int folder, std::string name, mode_t mode, std::string_view stem)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    m_folder = folder;
    m_name = std::move(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temporary.assign(stem);
        // The - 1 leaves out the terminating NUL, so the index runs from 0 to 61.
        for (int i = 0; i < 10; ++i)
            m_temporary.push_back(kLetters[random() % (sizeof kLetters - 1)]);
        m_temporary += ".tmp";
        // Open to read too: a writer may read back what it wrote before
        // the file gets its name (the archiver checks its rewrites so).
        m_file.reset(::openat(m_folder, m_temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              mode));
        if (m_file) {
            m_temporaryExists = true;
            return 0;
        }
        // Only a taken name is worth another random try.
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int AtomicFile::create(const std::string &path, mode_t mode, std::string_view stem)
{
    m_ownedFolder.reset(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_ownedFolder)
        return errno;
    return create(m_ownedFolder.get(), std::string(nameOf(path)), mode, stem);
}

int AtomicFile::takeOwnerAndMode(const struct stat &original)
{
    // Kept its owner's when someone else (root) writes it; where that is not
    // permitted the new file stays ours, as any editor would leave it.
    if (original.st_uid != ::geteuid() || original.st_gid != ::getegid()) {
        [[maybe_unused]] const int ignored = ::fchown(m_file.get(), original.st_uid, original.st_gid);
    }
    // Done after fchown, which can clear the set-user-ID and set-group-ID bits; 07777 keeps those
    // and drops the file type.
    return ::fchmod(m_file.get(), original.st_mode & 07777) == 0 ? 0 : errno;
}

int AtomicFile::fail(Step step, int error)
{
    m_failed = step;
    // A zero would read as success to the caller of commit().
    return error != 0 ? error : EIO;
}

int AtomicFile::commit(Publish how, bool syncFile, bool syncFolder)
{
    m_failed = Step::None;
    if (syncFile && ::fsync(m_file.get()) != 0)
        return fail(Step::Sync, errno);
    // Closed before the rename, so an error reported only at close still leaves the old file in
    // place.
    if (const int error = m_file.close(); error != 0)
        return fail(Step::Close, error);
    if (how == Publish::Replace) {
        if (::renameat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str()) != 0)
            return fail(Step::Rename, errno);
    } else if (const int error = renameNoReplaceAt(m_folder, m_temporary, m_folder, m_name, &m_renameFailed);
               error != 0) {
        return fail(Step::Rename, error);
    }
    m_temporaryExists = false;
    if (syncFolder)
        ::fsync(m_folder);
    return 0;
}

} // namespace gravlin
