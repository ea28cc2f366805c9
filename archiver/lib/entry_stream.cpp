#include "archiver/lib/entry_stream.h"

#include <memory>
#include <unordered_map>

#include <sys/stat.h>

#include "archiver/lib/archive_ops.h"
#include "archiver/lib/file_io.h"
#include "archiver/lib/listing.h"

namespace gravlin::lha {

namespace {

// An archive's headers as read once, with its file entries by name. A caller
// that decodes the entries of one archive one after another (the content
// comparison does) would otherwise read every header and decode every name
// again for each entry: quadratic in the number of entries.
struct ArchiveIndex {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    ArchiveLayout layout;
    Status read;
    std::unordered_map<std::string, std::size_t> byName;

    bool describes(const struct stat &st) const
    {
        return device == st.st_dev && inode == st.st_ino && size == st.st_size
            && modified.tv_sec == st.st_mtim.tv_sec && modified.tv_nsec == st.st_mtim.tv_nsec
            && changed.tv_sec == st.st_ctim.tv_sec && changed.tv_nsec == st.st_ctim.tv_nsec;
    }

    const EntryHeader *find(const std::string &name) const
    {
        const auto it = byName.find(name);
        return it == byName.end() ? nullptr : &layout.entries[it->second];
    }
};

std::unique_ptr<ArchiveIndex> indexArchive(ByteSource &source, const struct stat &st)
{
    auto index = std::make_unique<ArchiveIndex>();
    index->device = st.st_dev;
    index->inode = st.st_ino;
    index->size = st.st_size;
    index->modified = st.st_mtim;
    index->changed = st.st_ctim;
    index->read = readArchive(source, index->layout);
    // Each file entry under the name the listing gives it, as findEntry
    // finds it.
    index->byName.reserve(index->layout.entries.size());
    ListedNames names;
    for (std::size_t i = 0; i < index->layout.entries.size(); ++i) {
        const EntryHeader &entry = index->layout.entries[i];
        if (!entry.isDirectory())
            index->byName.emplace(names.next(entry), i);
    }
    return index;
}

// Each thread keeps the index of the archive it decoded last, checked against
// the archive as it is opened again; it goes with the thread, so a comparison
// that ends leaves nothing behind, and no lock is needed.
thread_local std::unique_ptr<ArchiveIndex> lastIndex;

} // namespace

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
    if (!lastIndex || !lastIndex->describes(st))
        lastIndex = indexArchive(source, st);
    const ArchiveIndex &index = *lastIndex;
    const EntryHeader *entry = index.find(name);
    if (Status s = checkLocated(entry, index.read, archivePath, name); !s.ok())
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
