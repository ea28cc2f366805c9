#include "archiver/lib/entry_stream.h"

#include <sys/stat.h>

#include "archiver/lib/archive_ops.h"
#include "archiver/lib/file_io.h"

namespace gravlin::lha {

Status streamEntry(const std::string &archivePath, const std::string &name, const DataSink &sink)
{
    if (archivePath.empty())
        return Status::failure(Code::BadArguments, "no archive given");
    if (name.empty())
        return Status::failure(Code::BadArguments, "no entry name given");

    UniqueFd fd;
    struct stat st {};
    if (Status s = openArchive(archivePath, fd, st); !s.ok())
        return s;
    FileSource source(fd.get(), static_cast<uint64_t>(st.st_size));
    ArchiveLayout layout;
    const Status read = readArchive(source, layout);
    const EntryHeader *entry = nullptr;
    if (Status s = locateEntry(layout, read, archivePath, name, entry); !s.ok())
        return s;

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
        return Status::failure(decoded.code(), "\"" + name + "\": " + decoded.message());
    return Status::success();
}

} // namespace gravlin::lha
