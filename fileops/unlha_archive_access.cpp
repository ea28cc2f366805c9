/*
 * Translates file-operation requests into property settings on one shared archiver component,
 * executes them, and turns the numeric result and text output back into statuses and data. The
 * public calls differ in what they set up, then meet in run, which reads those same properties
 * again to word a failure. Extraction and listing afterwards parse the output lines the command
 * left, so calls on the same component must not overlap.
 */
#include "fileops/unlha_archive_access.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "archiver/lib/gravlin_lha.h"
#include "archiver/unlha_component.h"
#include "common/hex_text.h"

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
    // Results without a case of their own still become a non-zero code, so a failure keeps a
    // usable errno value.
    default:
        return EIO;
    }
}

// Reads the archiver's report of an extraction: "file=", "stored=" and
// "os=" lines, each value two hex digits a byte.
bool readExtracted(const std::vector<std::string> &lines, ExtractedEntry &written)
{
    // One flag per part of the report: all three must be found, in whatever order the lines come.
    // Lines with other prefixes are passed over.
    bool file = false;
    bool stored = false;
    bool os = false;
    for (const std::string &line : lines) {
        std::string value;
        // The number given to substr is the length of the prefix, 5 for "file=", and must change
        // with it. An empty file name counts as missing, while an empty stored name is accepted.
        if (line.starts_with("file="))
            file = bytesOfHexText(std::string_view(line).substr(5), written.file) && !written.file.empty();
        else if (line.starts_with("stored="))
            stored = bytesOfHexText(std::string_view(line).substr(7), written.stored.bytes);
        else if (line.starts_with("os=") && bytesOfHexText(std::string_view(line).substr(3), value) && value.size() == 1) {
            // Exactly one byte is accepted: "os=55" gives osId 0x55, whereas "os=5555" decodes to
            // two bytes and leaves the flag as it was.
            written.stored.osId = static_cast<uint8_t>(value[0]);
            os = true;
        }
    }
    return file && stored && os;
}

} // namespace

ArchiverStatus UnlhaArchiveAccess::run(const char *what)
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
    // The archiver's own result travels beside the errno value, because several results share one
    // errno, such as EINVAL for bad arguments and unsafe names.
    return ArchiverStatus(Status::failure(errnoFor(result), std::move(message)), result);
}

ArchiverStatus UnlhaArchiveAccess::extract(const std::string &archive, const std::string &entryName,
                                   const std::string &targetFolder, ExtractedEntry &written)
{
    m_unlha.ResetOptions();
    m_unlha.Command = TUnlha::cmdExtract;
    m_unlha.ARCFileName = archive;
    m_unlha.ARCPattern = entryName;
    m_unlha.BaseDirName = targetFolder;
    // Cleared before the run so that a failed command leaves no details of an earlier extraction.
    written = ExtractedEntry{};
    ArchiverStatus status = run("extract");
    // A zero result alone is not enough: without the complete report the caller could not tell
    // which file was written. The report is read only after success.
    if (status.ok() && !readExtracted(m_unlha.OutputLines, written))
        return ArchiverStatus(
            Status::failure(EIO, "extract " + entryName + " (" + archive + "): the archiver did not say what it wrote"),
            GRAVLIN_LHA_INTERNAL);
    return status;
}

ArchiverStatus UnlhaArchiveAccess::list(const std::string &archive, std::vector<ListingEntry> &entries)
{
    m_unlha.ResetOptions();
    m_unlha.Command = TUnlha::cmdView;
    m_unlha.ARCFileName = archive;
    m_unlha.ARCPattern = "*.*";
    // A failed listing therefore leaves the caller an empty list, not the previous one.
    entries.clear();
    ArchiverStatus status = run("list");
    if (status.ok())
        entries = parseListing(m_unlha.OutputLines);
    return status;
}

ArchiverStatus UnlhaArchiveAccess::remove(const std::string &archive, const std::vector<std::string> &entryNames)
{
    m_unlha.ResetOptions();
    m_unlha.Command = TUnlha::cmdDelete;
    m_unlha.ARCFileName = archive;
    m_unlha.ARCPattern = joinEntryNames(entryNames);
    return run("delete");
}

ArchiverStatus UnlhaArchiveAccess::add(const std::string &archive, const std::string &baseFolder,
                               const std::string &filePath)
{
    m_unlha.ResetOptions();
    m_unlha.Command = TUnlha::cmdAdd;
    m_unlha.ARCFileName = archive;
    m_unlha.ARCPattern = filePath;
    m_unlha.BaseDirName = baseFolder;
    return run("add");
}

ArchiverStatus UnlhaArchiveAccess::addEntry(const std::string &archive, const std::string &folder,
                                    const std::string &filePath, const StoredEntryName &name)
{
    m_unlha.ResetOptions();
    m_unlha.Command = TUnlha::cmdAdd;
    m_unlha.ARCFileName = archive;
    m_unlha.ARCPattern = filePath;
    m_unlha.BaseDirName = folder;
    // Set after the reset, which would otherwise drop the switches. Hex keeps a space in the name
    // from splitting the option text: the name "a b" with OS id 0x55 gives "-n612062 -o55".
    m_unlha.Options = "-n" + hexText(name.bytes) + " -o" + hexText(std::string(1, static_cast<char>(name.osId)));
    return run("add");
}

} // namespace gravlin

