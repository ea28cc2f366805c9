#include "fileops/view_copies.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/lib/gravlin_lha.h"
#include "common/unique_fd.h"
#include "fileops/file_operations.h"
#include "fileops/posix_file.h"
#include "fileops/private_extract.h"

namespace gravlin {

namespace {

// Hidden, and saying whose it is: ".gravlin-view-<process id>-XXXXXX", so
// that the folder of a killed run can be told and removed by a later one.
constexpr std::string_view kFolderPrefix = ".gravlin-view-";
constexpr char kEntryPrefix[] = "entry-";

// The process a folder of ours was made by, when the name is one of ours.
std::optional<pid_t> ownerOf(std::string_view name)
{
    if (!name.starts_with(kFolderPrefix))
        return std::nullopt;
    name.remove_prefix(kFolderPrefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size())
        return std::nullopt;
    long pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0 || pid != static_cast<pid_t>(pid))
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The archive is the file it was when its entries were compared.
Status checkArchive(const TAFile &entry, const FileIdentity &asCompared)
{
    const std::optional<FileIdentity> now = identityAt(entry.Path);
    if (now && *now == asCompared)
        return Status::success();
    return Status::failure(ESTALE, "the archive " + std::string(entry.Path) + " changed since it was compared");
}

} // namespace

ViewCopies::ViewCopies(std::string parent)
    : m_parent(std::move(parent))
{
}

ViewCopies::~ViewCopies()
{
    // The program is ending: a folder that will not go can only be told.
    if (Status status = removeAll(); !status.ok())
        std::fprintf(stderr, "gravlin: %s\n", status.message().c_str());
}

ArchiverStatus ViewCopies::extract(ArchiveAccess &archive, const TAFile &entry, std::string &copy,
                                  const FileIdentity *archiveAsCompared)
{
    if (!isArchiveEntry(entry))
        return ArchiverStatus(Status::failure(EINVAL, "not an archive entry: " + entry.Path + entry.Name),
                              GRAVLIN_LHA_BAD_ARGUMENTS);
    // A changed archive is told by its code (ESTALE); the archiver's code
    // beside it says only that the archive could not be used as it was.
    if (archiveAsCompared) {
        if (Status status = checkArchive(entry, *archiveAsCompared); !status.ok())
            return ArchiverStatus(status, GRAVLIN_LHA_CANNOT_OPEN);
    }
    if (m_folder.empty()) {
        const std::string parent = m_parent.empty() ? temporaryFolder() : m_parent;
        removeLeftoverViewCopies(parent);
        const std::string prefix = std::string(kFolderPrefix) + std::to_string(::getpid()) + "-";
        if (Status status = posix::makePrivateFolder(posix::joinPath(parent, prefix), m_folder); !status.ok()) {
            m_folder.clear();
            return ArchiverStatus(status, GRAVLIN_LHA_WRITE_FAILED);
        }
    }
    std::string entryFolder;
    ExtractedEntry written;
    ArchiverStatus status =
        extractPrivately(&archive, entry, posix::joinPath(m_folder, kEntryPrefix), entryFolder, written);
    const std::string extracted = status.ok() ? posix::joinPath(entryFolder, written.file) : std::string();
    // The archive may have been written while the entry came out; and what
    // came out must be the entry that was compared.
    if (status.ok() && archiveAsCompared) {
        if (Status changed = checkArchive(entry, *archiveAsCompared); !changed.ok())
            status = ArchiverStatus(changed, GRAVLIN_LHA_CANNOT_OPEN);
    }
    if (status.ok() && archiveAsCompared) {
        struct stat info {};
        if (::lstat(extracted.c_str(), &info) != 0 || info.st_size != entry.Size)
            status = ArchiverStatus(Status::failure(ESTALE, "the entry " + std::string(entry.Name) + " of "
                                                                + std::string(entry.Path)
                                                                + " is not the size the list shows"),
                                    GRAVLIN_LHA_CANNOT_OPEN);
    }
    if (status.ok() && ::chmod(extracted.c_str(), S_IRUSR) != 0)
        status = ArchiverStatus(Status::fromErrno(errno, "make " + extracted + " read-only"), GRAVLIN_LHA_WRITE_FAILED);
    if (!status.ok()) {
        // Nothing of a failed extraction is kept.
        if (!entryFolder.empty())
            posix::removeTree(entryFolder);
        return status;
    }
    copy = extracted;
    return {};
}

Status ViewCopies::removeAll()
{
    if (m_folder.empty())
        return Status::success();
    Status status = posix::removeTree(m_folder);
    if (status.ok())
        m_folder.clear();
    return status;
}

int removeLeftoverViewCopies(const std::string &parent)
{
    const UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd)
        return 0;
    int removed = 0;
    for (const std::string &name : posix::namesInFolder(parentFd.get())) {
        const std::optional<pid_t> owner = ownerOf(name);
        if (!owner || *owner == ::getpid())
            continue;
        // A process that lives (or that we may not signal) may still use it.
        if (::kill(*owner, 0) == 0 || errno != ESRCH)
            continue;
        // O_NOFOLLOW and O_DIRECTORY: a real folder, never what a link
        // points at; its owner is read from what was opened.
        const UniqueFd folder(::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!folder || ::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (posix::emptyFolder(folder.get(), posix::joinPath(parent, name)).ok()
            && ::unlinkat(parentFd.get(), name.c_str(), AT_REMOVEDIR) == 0)
            ++removed;
    }
    return removed;
}

} // namespace gravlin
