#include "fileops/private_extract.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

#include "fileops/posix_file.h"

namespace gravlin {

std::string temporaryFolder()
{
    const char *folder = std::getenv("TMPDIR");
    return folder && folder[0] == '/' ? std::string(folder) : std::string("/tmp");
}

Status extractPrivately(ArchiveAccess *archive, const TAFile &entry, const std::string &prefix,
                        std::string &privateFolder, ExtractedEntry &written)
{
    if (!archive)
        return Status::failure(ENOSYS, "the archiver is not available");
    if (!posix::staysInside(entry.Name))
        return Status::failure(EINVAL, "entry name leads out of its folder: " + entry.Name);
    if (Status status = posix::makePrivateFolder(prefix, privateFolder); !status.ok())
        return status;
    if (Status status = archive->extract(entry.Path, entry.Name, privateFolder + "/", written); !status.ok())
        return status;
    if (!posix::staysInside(written.file))
        return Status::failure(EINVAL, "the archiver wrote outside its folder: " + written.file);
    const std::string copy = posix::joinPath(privateFolder, written.file);
    struct stat info {};
    if (::lstat(copy.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return Status::failure(ENOENT, "the archiver wrote no file " + copy);
    return Status::success();
}

} // namespace gravlin
