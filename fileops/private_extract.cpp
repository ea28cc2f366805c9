/*
 * Extracts one archive entry into a newly made private folder and confirms that a regular file
 * came out. The entry's name is checked before anything is created, and the name the archiver
 * reports is checked before it is used in a path. Once the folder exists it is not removed here,
 * even on failure, so the caller has to clean up privateFolder.
 */
#include "fileops/private_extract.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

#include "archiver/lib/gravlin_lha.h"
#include "archiver/unlha_component.h"
#include "fileops/posix_file.h"

namespace gravlin {

// A TMPDIR that is unset, empty or relative gives "/tmp"; a relative one would depend on the
// current folder.
std::string temporaryFolder()
{
    const char *folder = std::getenv("TMPDIR");
    return folder && folder[0] == '/' ? std::string(folder) : std::string("/tmp");
}

ArchiverStatus extractPrivately(ArchiveAccess *archive, const TAFile &entry, const std::string &prefix,
                                std::string &privateFolder, ExtractedEntry &written)
{
    if (!archive)
        return ArchiverStatus(Status::failure(ENOSYS, "the archiver is not available"), TUnlha::kNotLoaded);
    if (!posix::staysInside(entry.Name))
        return ArchiverStatus(Status::failure(EINVAL, "entry name leads out of its folder: " + entry.Name),
                              GRAVLIN_LHA_UNSAFE_NAME);
    if (Status status = posix::makePrivateFolder(prefix, privateFolder); !status.ok())
        return ArchiverStatus(status, GRAVLIN_LHA_WRITE_FAILED);
    if (ArchiverStatus status = archive->extract(entry.Path, entry.Name, privateFolder + "/", written); !status.ok())
        return status;
    if (!posix::staysInside(written.file))
        return ArchiverStatus(Status::failure(EINVAL, "the archiver wrote outside its folder: " + written.file),
                              GRAVLIN_LHA_UNSAFE_NAME);
    const std::string copy = posix::joinPath(privateFolder, written.file);
    struct stat info {};
    // lstat does not follow links, so a symbolic link is refused just like a folder or a missing
    // file.
    if (::lstat(copy.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return ArchiverStatus(Status::failure(ENOENT, "the archiver wrote no file " + copy), GRAVLIN_LHA_INTERNAL);
    return {};
}

} // namespace gravlin
