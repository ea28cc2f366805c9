#include "fileops/unlha_archive_access.h"

#include <cerrno>

#include "archiver/lib/gravlin_lha.h"
#include "archiver/unlha_component.h"

namespace gravlin {

namespace {

// The nearest errno value for each of the archiver's results, so that a
// failure reads like any other file failure.
int errnoFor(int result)
{
    switch (result) {
    case TUnlha::kNotLoaded:
        return ENOSYS;
    case GRAVLIN_LHA_BAD_ARGUMENTS:
    case GRAVLIN_LHA_UNSAFE_NAME:
        return EINVAL;
    case GRAVLIN_LHA_NOT_FOUND:
        return ENOENT;
    case GRAVLIN_LHA_TARGET_EXISTS:
        return EEXIST;
    case GRAVLIN_LHA_DAMAGED:
        return EILSEQ;
    case GRAVLIN_LHA_UNSUPPORTED:
        return ENOTSUP;
    case GRAVLIN_LHA_TOO_LARGE:
        return EFBIG;
    case GRAVLIN_LHA_NO_MEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

} // namespace

Status UnlhaArchiveAccess::run(const char *what)
{
    const int result = m_unlha.Execute();
    if (result == 0)
        return Status::success();
    std::string message = std::string(what) + " " + m_unlha.ARCPattern + " (" + m_unlha.ARCFileName + "): ";
    if (result == TUnlha::kNotLoaded) {
        message += "the archiver library cannot be loaded";
    } else {
        message += "archiver error " + std::to_string(result);
        for (const std::string &line : m_unlha.OutputLines) {
            if (!line.empty())
                message += ": " + line;
        }
    }
    return Status::failure(errnoFor(result), std::move(message));
}

Status UnlhaArchiveAccess::extract(const std::string &archive, const std::string &entryName,
                                   const std::string &targetFolder)
{
    m_unlha.ResetOptions();
    m_unlha.Command = TUnlha::cmdExtract;
    m_unlha.ARCFileName = archive;
    m_unlha.ARCPattern = entryName;
    m_unlha.BaseDirName = targetFolder;
    return run("extract");
}

Status UnlhaArchiveAccess::remove(const std::string &archive, const std::string &entryName)
{
    m_unlha.ResetOptions();
    m_unlha.Command = TUnlha::cmdDelete;
    m_unlha.ARCFileName = archive;
    m_unlha.ARCPattern = entryName;
    return run("delete");
}

Status UnlhaArchiveAccess::add(const std::string &archive, const std::string &baseFolder,
                               const std::string &filePath)
{
    m_unlha.ResetOptions();
    m_unlha.Command = TUnlha::cmdAdd;
    m_unlha.ARCFileName = archive;
    m_unlha.ARCPattern = filePath;
    m_unlha.BaseDirName = baseFolder;
    return run("add");
}

} // namespace gravlin
