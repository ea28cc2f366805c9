#include "fileops/view_copies.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <sys/stat.h>

#include "archiver/lib/gravlin_lha.h"
#include "fileops/file_operations.h"
#include "fileops/posix_file.h"
#include "fileops/private_extract.h"

namespace gravlin {

namespace {

// Hidden, and saying whose it is, in case the program is killed before it
// can remove it.
constexpr char kFolderPrefix[] = ".gravlin-view-";
constexpr char kEntryPrefix[] = "entry-";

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

ArchiverStatus ViewCopies::extract(ArchiveAccess &archive, const TAFile &entry, std::string &copy)
{
    if (!isArchiveEntry(entry))
        return ArchiverStatus(Status::failure(EINVAL, "not an archive entry: " + entry.Path + entry.Name),
                              GRAVLIN_LHA_BAD_ARGUMENTS);
    if (m_folder.empty()) {
        const std::string parent = m_parent.empty() ? temporaryFolder() : m_parent;
        if (Status status = posix::makePrivateFolder(posix::joinPath(parent, kFolderPrefix), m_folder);
            !status.ok()) {
            m_folder.clear();
            return ArchiverStatus(status, GRAVLIN_LHA_WRITE_FAILED);
        }
    }
    std::string entryFolder;
    ExtractedEntry written;
    const ArchiverStatus status = extractPrivately(&archive, entry, posix::joinPath(m_folder, kEntryPrefix), entryFolder, written);
    if (!status.ok()) {
        // Nothing of a failed extraction is kept.
        if (!entryFolder.empty())
            posix::removeTree(entryFolder);
        return status;
    }
    const std::string extracted = posix::joinPath(entryFolder, written.file);
    if (::chmod(extracted.c_str(), S_IRUSR) != 0) {
        const Status failed = Status::fromErrno(errno, "make " + extracted + " read-only");
        posix::removeTree(entryFolder);
        return ArchiverStatus(failed, GRAVLIN_LHA_WRITE_FAILED);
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

} // namespace gravlin
