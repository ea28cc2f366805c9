#include "archiver/lib/entry_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/lib/archive_ops.h"
#include "archiver/lib/file_io.h"

namespace gravlin::lha {

Status streamEntry(const std::string &archivePath, const std::string &name, const DataSink &sink)
{
    if (archivePath.empty())
        return Status::failure(Code::BadArguments, "no archive given");
    if (name.empty())
        return Status::failure(Code::BadArguments, "no entry name given");

    UniqueFd fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return Status::failure(Code::CannotOpen, "cannot open " + archivePath + ": " + errorText(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Status::failure(Code::CannotOpen, "cannot read " + archivePath + ": " + errorText(errno));
    if (!S_ISREG(st.st_mode))
        return Status::failure(Code::CannotOpen, archivePath + " is not a file");

    FileSource source(fd.get(), static_cast<uint64_t>(st.st_size));
    ArchiveLayout layout;
    const Status read = readArchive(source, layout);
    const EntryHeader *entry = findEntry(layout, name);
    if (!entry)
        return read.ok() ? Status::failure(Code::NotFound, "no entry named \"" + name + "\" in " + archivePath) : read;
    if (entry->isSymlink())
        return Status::failure(Code::UnsafeName, "\"" + name + "\" is a symbolic link");

    bool stopped = false;
    Status decoded = decodeEntry(source, *entry, [&](const uint8_t *data, std::size_t length) {
        if (sink(data, length))
            return true;
        stopped = true;
        return false;
    });
    if (stopped)
        return Status::failure(Code::Stopped, "stopped");
    if (!decoded.ok())
        return Status::failure(decoded.code, "\"" + name + "\": " + decoded.message);
    return Status::success();
}

} // namespace gravlin::lha
