#include "archiver/lib/archive_ops.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/lib/crc16.h"
#include "archiver/lib/entry_time.h"
#include "archiver/lib/file_io.h"
#include "archiver/lib/header_writer.h"
#include "archiver/lib/listing.h"
#include "archiver/lib/name_codec.h"

namespace gravlin::lha {

namespace {

// Opens a file to read without blocking, so that a named pipe, which would
// wait for a writer for ever, is seen and refused like a device or a folder:
// only regular files are read. Any of them, archive or file to add, is a
// file that cannot be opened (CannotOpen).
Status openRegularFile(const std::string &path, UniqueFd &fd, struct stat &st)
{
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return Status::failure(Code::CannotOpen, "cannot open " + path + ": " + errorText(errno));
    if (::fstat(fd.get(), &st) != 0)
        return Status::failure(Code::CannotOpen, "cannot read " + path + ": " + errorText(errno));
    if (!S_ISREG(st.st_mode)) {
        fd.reset();
        return Status::failure(Code::CannotOpen,
                               path + " is not a regular file (a folder, named pipe, device or socket); not opened");
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return Status::success();
}

// An archive whose file mode denies writing was protected by its owner: it is
// not rewritten. Root may write any file, so for root only a mode that lets
// nobody write counts; for everyone else the usual permission check.
Status refuseProtected(const std::string &path, const struct stat &st)
{
    const bool writable = ::geteuid() == 0 ? (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
                                           : ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
    if (writable)
        return Status::success();
    return Status::failure(Code::WriteFailed,
                           "the archive " + path + " is read-only (its file mode allows no writing); not changed");
}

Status refuseDamaged(const Status &read)
{
    return Status::failure(read.code(), read.message() + "; the archive was not changed");
}

// Copies what surrounds the entries: the stub before the first header (or
// before the end byte of an archive without entries), and whatever follows
// the end byte (kept, since it is not ours to drop).
Status copyStub(ByteSource &source, const ArchiveLayout &layout, FileWriter &out, const std::string &target)
{
    return copyBytes(source, 0, layout.firstHeader, out, target);
}

Status copyTail(ByteSource &source, const ArchiveLayout &layout, FileWriter &out, const std::string &target)
{
    const uint8_t end = 0;
    if (!out.write(&end, 1))
        return Status::failure(Code::WriteFailed, "cannot write " + target + ": " + errorText(out.error()));
    if (!layout.hasEndMarker)
        return Status::success();
    const uint64_t from = layout.endOffset + 1;
    return copyBytes(source, from, source.size() - from, out, target);
}

Status copyEntry(ByteSource &source, const EntryHeader &entry, FileWriter &out, const std::string &target)
{
    return copyBytes(source, entry.headerOffset, entry.endOffset() - entry.headerOffset, out, target);
}

// The walk of a rewrite: the stub, then each entry that keep(entry) keeps,
// byte for byte and in its order; copied receives how many were copied.
template <class Keep>
Status copyStubAndEntries(ByteSource &source, const ArchiveLayout &layout, FileWriter &out, const std::string &target,
                          Keep keep, std::size_t &copied)
{
    copied = 0;
    if (Status s = copyStub(source, layout, out, target); !s.ok())
        return s;
    for (const EntryHeader &entry : layout.entries) {
        if (!keep(entry))
            continue;
        if (Status s = copyEntry(source, entry, out, target); !s.ok())
            return s;
        ++copied;
    }
    return Status::success();
}

// A rewrite keeps the stub and writes its first header (or the end byte)
// where the stub ends. Before it replaces the archive it reads what it wrote
// back by the rule that found the stub (findArchiveStart): the list must
// start where the stub ends and hold exactly the entries written. Otherwise,
// when bytes at the end of the stub now make a checked header with what
// follows them, or bytes after the end byte would be read as entries once
// no entry precedes them, the archive is left as it was.
Status checkReadsBack(ArchiveRewriter &rewriter, uint64_t stubSize, std::size_t entries)
{
    std::unique_ptr<FileSource> written;
    if (Status s = rewriter.writtenSource(written); !s.ok())
        return s;
    ArchiveLayout layout;
    std::size_t count = 0;
    const Status read = readArchive(*written, layout, [&](const EntryHeader &) { ++count; });
    if (read.ok() && layout.firstHeader == stubSize && count == entries)
        return Status::success();
    if (read.code() == Code::CannotOpen)
        return Status::failure(Code::WriteFailed, "cannot read back what was written for " + rewriter.target()
                                                      + "; the archive was not changed");
    return Status::failure(Code::Unsupported,
                           "after this change the bytes before the archive's first header or after its end would "
                           "read as entries (or as damage); the archive was not changed");
}

// Why splitSafeName refuses a name, in words for the log.
std::string whyUnsafe(const std::string &name)
{
    if (name.find('\0') != std::string::npos)
        return "holds a NUL byte, which no file name can";
    bool leaves = name.empty() || name.front() == '/';
    for (std::size_t from = 0; !leaves && from <= name.size();) {
        const std::size_t slash = std::min(name.find('/', from), name.size());
        leaves = name.compare(from, slash - from, "..") == 0;
        from = slash + 1;
    }
    return leaves ? "would leave the target folder" : "names no file (it has an empty or \".\" part)";
}

// Folders made for an extraction, removed again (when still empty) if it fails.
class CreatedFolders {
public:
    ~CreatedFolders()
    {
        if (m_keep)
            return;
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
            ::unlinkat(it->first, it->second.c_str(), AT_REMOVEDIR);
    }
    void made(int parent, const std::string &name) { m_made.emplace_back(parent, name); }
    void keep() { m_keep = true; }

private:
    std::vector<std::pair<int, std::string>> m_made;
    bool m_keep = false;
};

} // namespace

Status openArchive(const std::string &path, UniqueFd &fd, struct stat &st)
{
    return openRegularFile(path, fd, st);
}

Status locateEntry(const ArchiveLayout &layout, const Status &read, const std::string &archivePath,
                   const std::string &name, const EntryHeader *&entry)
{
    entry = findEntry(layout, name);
    return checkLocated(entry, read, archivePath, name);
}

Status checkLocated(const EntryHeader *entry, const Status &read, const std::string &archivePath,
                    const std::string &name)
{
    if (!entry)
        return read.ok() ? Status::failure(Code::NotFound, "no entry named \"" + name + "\" in " + archivePath) : read;
    if (entry->isSymlink())
        return Status::failure(Code::UnsafeName, "\"" + name + "\" is a symbolic link; not read");
    return Status::success();
}

Status listSource(ByteSource &source, const std::string &shownPath, const std::string &pattern, std::string &output)
{
    ListingWriter listing(shownPath, pattern);
    ArchiveLayout layout;
    const Status read = readArchive(source, layout, [&](const EntryHeader &entry) { listing.add(entry); });
    output = listing.finish(read);
    return read;
}

Status listArchive(const std::string &archivePath, const std::string &pattern, std::string &output)
{
    UniqueFd fd;
    struct stat st {};
    if (Status s = openArchive(archivePath, fd, st); !s.ok()) {
        output = ListingWriter(archivePath, pattern).finish(s);
        return s;
    }
    FileSource source(fd.get(), static_cast<uint64_t>(st.st_size));
    return listSource(source, archivePath, pattern, output);
}

const EntryHeader *findEntry(const ArchiveLayout &layout, const std::string &name)
{
    ListedNames names;
    for (const EntryHeader &entry : layout.entries)
        if (!entry.isDirectory() && names.next(entry) == name)
            return &entry;
    return nullptr;
}

bool splitSafeName(const std::string &name, std::vector<std::string> &parts)
{
    parts.clear();
    if (name.empty() || name.front() == '/')
        return false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = name.find('/', from);
        const std::string part = name.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return false;
        parts.push_back(part);
        if (slash == std::string::npos)
            return true;
        from = slash + 1;
    }
}

Status extractEntry(const std::string &archivePath, const std::string &name, const std::string &baseDir,
                    ExtractedEntry *written)
{
    if (name.empty())
        return Status::failure(Code::BadArguments, "no entry name given");
    if (baseDir.empty())
        return Status::failure(Code::BadArguments, "no target folder given");

    UniqueFd archive;
    struct stat st {};
    if (Status s = openArchive(archivePath, archive, st); !s.ok())
        return s;
    FileSource source(archive.get(), static_cast<uint64_t>(st.st_size));
    ArchiveLayout layout;
    const Status read = readArchive(source, layout);
    const EntryHeader *entry = nullptr;
    if (Status s = locateEntry(layout, read, archivePath, name, entry); !s.ok())
        return s;
    // The file is named by the entry's stored bytes, read as text where they
    // are text: another entry that merely shows alike never takes its place.
    const EntryName stored = readEntryName(entry->rawDir, entry->rawFile, entry->osId);
    const std::string onDisk = nameOnDisk(stored.listed);
    std::vector<std::string> parts;
    if (!splitSafeName(onDisk, parts))
        return Status::failure(Code::UnsafeName, "\"" + name + "\" " + whyUnsafe(onDisk) + "; not extracted");
    if (!canDecode(*entry))
        return Status::failure(Code::Unsupported, "\"" + name + "\" uses the unknown method " + entry->method);

    // Walk down from the target folder, making the entry's folders; never
    // through a symbolic link, so the file cannot land outside it.
    std::vector<UniqueFd> folders;
    folders.emplace_back(::open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folders.back())
        return Status::failure(Code::WriteFailed, "cannot open the target folder " + baseDir + ": " + errorText(errno));
    CreatedFolders created;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int parent = folders.back().get();
        if (::mkdirat(parent, parts[i].c_str(), 0777) == 0)
            created.made(parent, parts[i]);
        else if (errno != EEXIST)
            return Status::failure(Code::WriteFailed, "cannot create the folder " + parts[i] + ": " + errorText(errno));
        UniqueFd child(::openat(parent, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
            // A link would lead out of the target folder; a file of the
            // folder's name is an existing file the entry's folder would replace.
            if (errno == ELOOP || errno == ENOTDIR) {
                struct stat inTheWay {};
                if (::fstatat(parent, parts[i].c_str(), &inTheWay, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(inTheWay.st_mode))
                    return Status::failure(Code::TargetExists,
                                           parts[i] + " in the target folder is a file, not a folder; not replaced");
                return Status::failure(Code::UnsafeName, parts[i] + " in the target folder is no folder; not extracted");
            }
            return Status::failure(Code::WriteFailed, "cannot open the folder " + parts[i] + ": " + errorText(errno));
        }
        folders.push_back(std::move(child));
    }
    const int folder = folders.back().get();
    const std::string &leaf = parts.back();
    const std::string target = baseDir + (baseDir.back() == '/' ? "" : "/") + onDisk;
    struct stat existing {};
    if (::fstatat(folder, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return Status::failure(Code::TargetExists, target + " already exists; not replaced");

    // Decode into a temporary file; it gets the entry's name only when the
    // data is complete and its CRC matches.
    const mode_t mode = entry->unixMode ? (*entry->unixMode & 0777) | 0600 : 0666;
    AtomicFile file;
    if (const int error = file.create(folder, leaf, mode, kTemporaryStem); error != 0)
        return Status::failure(Code::WriteFailed, "cannot create a file in the target folder: " + errorText(error));

    FileWriter out(file.fd());
    Status decoded = decodeEntry(source, *entry, [&](const uint8_t *data, std::size_t length) {
        return out.write(data, length);
    });
    if (decoded.ok() && !out.flush())
        decoded = Status::failure(Code::WriteFailed, "write failed");
    if (!decoded.ok()) {
        if (decoded.code() == Code::WriteFailed)
            return Status::failure(Code::WriteFailed, "cannot write " + target + ": " + errorText(out.error()));
        return Status::failure(decoded.code(), "\"" + name + "\": " + decoded.message() + "; not extracted");
    }
    if (const auto when = entryFileTime(*entry)) {
        const struct timespec times[2] = {{0, UTIME_NOW}, {*when, 0}};
        ::futimens(file.fd(), times);
    }
    if (const int error = file.commit(AtomicFile::Publish::NoReplace); error != 0) {
        if (file.failedStep() != AtomicFile::Step::Rename)
            return Status::failure(Code::WriteFailed, "cannot write " + target + ": " + errorText(error));
        if (error == EEXIST)
            return Status::failure(Code::TargetExists, target + " already exists; not replaced");
        return Status::failure(Code::WriteFailed, "cannot name " + target + ": " + errorText(error));
    }
    created.keep();
    if (written)
        *written = ExtractedEntry{onDisk, stored.stored, entry->osId};
    return Status::success();
}

Status deleteEntry(const std::string &archivePath, const std::string &name)
{
    return deleteEntries(archivePath, {name});
}

Status deleteEntries(const std::string &archivePath, const std::vector<std::string> &names)
{
    if (names.empty())
        return Status::failure(Code::BadArguments, "no entry name given");
    // Each name asked for, and whether an entry answered to it yet.
    std::unordered_map<std::string, bool> asked;
    for (const std::string &name : names) {
        if (name.empty())
            return Status::failure(Code::BadArguments, "no entry name given");
        if (!asked.emplace(name, false).second)
            return Status::failure(Code::BadArguments, "the entry \"" + name + "\" is named twice; nothing deleted");
    }
    UniqueFd archive;
    struct stat st {};
    if (Status s = openArchive(archivePath, archive, st); !s.ok())
        return s;
    FileSource source(archive.get(), static_cast<uint64_t>(st.st_size));
    ArchiveLayout layout;
    if (Status read = readArchive(source, layout); !read.ok())
        return refuseDamaged(read);
    // Every name is resolved in this one pass, against the archive as it is
    // now: a later entry of a shared name keeps its number whatever else goes.
    std::unordered_set<const EntryHeader *> doomed;
    ListedNames listed;
    for (const EntryHeader &entry : layout.entries) {
        if (entry.isDirectory())
            continue;
        const auto found = asked.find(listed.next(entry));
        if (found != asked.end()) {
            found->second = true;
            doomed.insert(&entry);
        }
    }
    for (const std::string &name : names)
        if (!asked.at(name))
            return Status::failure(Code::NotFound,
                                   "no entry named \"" + name + "\" in " + archivePath + "; nothing deleted");
    if (Status s = refuseProtected(archivePath, st); !s.ok())
        return s;

    ArchiveRewriter rewriter;
    if (Status s = rewriter.open(archivePath, &st); !s.ok())
        return s;
    const std::string &target = rewriter.target();
    FileWriter &out = rewriter.out();
    std::size_t kept = 0;
    if (Status s = copyStubAndEntries(
            source, layout, out, target, [&](const EntryHeader &entry) { return !doomed.contains(&entry); }, kept);
        !s.ok())
        return s;
    if (Status s = copyTail(source, layout, out, target); !s.ok())
        return s;
    if (Status s = checkReadsBack(rewriter, layout.firstHeader, kept); !s.ok())
        return s;
    return rewriter.commit();
}

namespace {

// Reads the whole file from its start; the callback gets each piece.
template <class Take>
Status readWholeFile(int fd, const std::string &path, Take take)
{
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::failure(Code::CannotOpen, "cannot read " + path + ": " + errorText(errno));
        }
        if (n == 0)
            return Status::success();
        offset += static_cast<uint64_t>(n);
        if (Status s = take(buffer.data(), static_cast<std::size_t>(n), offset); !s.ok())
            return s;
    }
}

// Writes header and data of the file as the archive's next entry: -lh5-, or
// -lh0- when packing does not make it smaller.
Status writeNewEntry(int fd, const std::string &filePath, const struct stat &st, const std::string &rawDir,
                     const std::string &rawName, uint8_t osId, FileWriter &out, const std::string &target,
                     const EncoderSettings &settings)
{
    NewEntryHeader header;
    header.osId = osId;
    header.rawDir = rawDir;
    header.rawName = rawName;
    header.unixTime = st.st_mtime < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(st.st_mtime, UINT32_MAX));
    const uint64_t headerAt = out.position();
    std::vector<uint8_t> bytes = buildLevel2Header(header);
    auto writeFailed = [&] {
        return Status::failure(Code::WriteFailed, "cannot write " + target + ": " + errorText(out.error()));
    };
    if (!out.write(bytes.data(), bytes.size()))
        return writeFailed();
    const uint64_t dataAt = out.position();
    const auto expected = static_cast<uint64_t>(st.st_size);

    // Pack; give up as soon as the packed data is as large as the file.
    bool gaveUp = false;
    Lh5Encoder encoder(
        [&](const uint8_t *data, std::size_t length) {
            if (out.position() - dataAt + length >= std::max<uint64_t>(expected, 1)) {
                gaveUp = true;
                return false;
            }
            return out.write(data, length);
        },
        settings);
    uint16_t crc = 0;
    uint64_t total = 0;
    Status read = readWholeFile(fd, filePath, [&](const uint8_t *data, std::size_t length, uint64_t upTo) {
        if (upTo > UINT32_MAX)
            return Status::failure(Code::TooLarge, filePath + " is too large for an LZH archive (4 GiB or more)");
        crc = crc16Update(crc, data, length);
        total = upTo;
        if (!gaveUp && !encoder.write(data, length) && !gaveUp)
            return writeFailed();
        return Status::success();
    });
    if (!read.ok())
        return read;
    if (!gaveUp && !encoder.finish() && !gaveUp)
        return writeFailed();

    header.crc = crc;
    header.originalSize = static_cast<uint32_t>(total);
    if (gaveUp || encoder.packedSize() >= total) {
        // Store it instead, reading it again; it must not have changed.
        if (!out.truncateTo(dataAt))
            return writeFailed();
        uint16_t again = 0;
        uint64_t copied = 0;
        read = readWholeFile(fd, filePath, [&](const uint8_t *data, std::size_t length, uint64_t upTo) {
            if (upTo > total)
                return Status::failure(Code::CannotOpen, filePath + " changed while it was being added");
            again = crc16Update(again, data, length);
            copied = upTo;
            return out.write(data, length) ? Status::success() : writeFailed();
        });
        if (!read.ok())
            return read;
        if (copied != total || again != crc)
            return Status::failure(Code::CannotOpen, filePath + " changed while it was being added");
        header.method = "-lh0-";
        header.packedSize = static_cast<uint32_t>(total);
    } else {
        header.method = "-lh5-";
        header.packedSize = static_cast<uint32_t>(encoder.packedSize());
    }
    bytes = buildLevel2Header(header);
    if (!out.writeAt(headerAt, bytes.data(), bytes.size()))
        return writeFailed();
    return Status::success();
}

} // namespace

bool storedNameFor(const std::string &filePath, const std::string &baseDir, std::string &stored)
{
    stored.clear();
    std::string_view rest = filePath;
    if (!baseDir.empty()) {
        std::string_view base = baseDir;
        while (base.size() > 1 && base.back() == '/')
            base.remove_suffix(1);
        if (rest.substr(0, base.size()) != base)
            return false;
        rest.remove_prefix(base.size());
        if (base != "/" && !rest.empty() && rest.front() != '/')
            return false;   // "/a/bc" is not inside "/a/b"
    }
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return false;
        if (!stored.empty())
            stored += '/';
        stored += part;
    }
    return !stored.empty() && filePath.back() != '/';
}

namespace {

// Adds the file under these stored name bytes (see addFile).
Status addStored(const std::string &archivePath, const std::string &filePath, const std::string &rawDir,
                 const std::string &rawName, uint8_t osId, const EncoderSettings &settings)
{
    if (rawName.empty())
        return Status::failure(Code::BadArguments, "cannot store " + filePath + " without a name");
    if (rawDir.size() + rawName.size() > kMaxStoredNameLength)
        return Status::failure(Code::BadArguments, "the file name is too long for an LZH archive");
    const std::string newName = listedName(rawDir, rawName, osId);

    UniqueFd file;
    struct stat fileStat {};
    if (Status s = openRegularFile(filePath, file, fileStat); !s.ok())
        return s;
    if (static_cast<uint64_t>(fileStat.st_size) > UINT32_MAX)
        return Status::failure(Code::TooLarge, filePath + " is too large for an LZH archive (4 GiB or more)");

    // An existing archive must read cleanly to its end: rewriting a damaged
    // one would lose what lies beyond the damage.
    UniqueFd archive;
    struct stat archiveStat {};
    ArchiveLayout layout;
    std::unique_ptr<FileSource> source;
    const bool exists = ::access(archivePath.c_str(), F_OK) == 0 || errno != ENOENT;
    if (exists) {
        if (Status s = openArchive(archivePath, archive, archiveStat); !s.ok())
            return s;
        if (Status s = refuseProtected(archivePath, archiveStat); !s.ok())
            return s;
        // An empty file holds nothing to lose: it becomes the new archive.
        if (archiveStat.st_size > 0) {
            source = std::make_unique<FileSource>(archive.get(), static_cast<uint64_t>(archiveStat.st_size));
            if (Status read = readArchive(*source, layout); !read.ok())
                return refuseDamaged(read);
        }
    }

    ArchiveRewriter rewriter;
    if (Status s = rewriter.open(archivePath, exists ? &archiveStat : nullptr); !s.ok())
        return s;
    const std::string &target = rewriter.target();
    FileWriter &out = rewriter.out();
    std::size_t kept = 0;
    if (source) {
        // An entry of the new one's listed name is replaced by it.
        auto keep = [&](const EntryHeader &entry) {
            return entry.isDirectory() || listedName(entry.rawDir, entry.rawFile, entry.osId) != newName;
        };
        if (Status s = copyStubAndEntries(*source, layout, out, target, keep, kept); !s.ok())
            return s;
    }
    if (Status s = writeNewEntry(file.get(), filePath, fileStat, rawDir, rawName, osId, out, target, settings);
        !s.ok())
        return s;
    if (source) {
        if (Status s = copyTail(*source, layout, out, target); !s.ok())
            return s;
    } else {
        const uint8_t end = 0;
        if (!out.write(&end, 1))
            return Status::failure(Code::WriteFailed, "cannot write " + target + ": " + errorText(out.error()));
    }
    if (Status s = checkReadsBack(rewriter, layout.firstHeader, kept + 1); !s.ok())
        return s;
    return rewriter.commit();
}

// Splits a stored name ("/" between folders) into the header's folder bytes,
// each folder ended by 0xFF as LHA tools write them, and the file name. A
// "/" byte is never part of a Shift-JIS character.
void splitStored(const std::string &stored, std::string &rawDir, std::string &rawName)
{
    const std::size_t lastSlash = stored.rfind('/');
    rawDir.clear();
    if (lastSlash != std::string::npos) {
        rawDir = stored.substr(0, lastSlash + 1);
        std::replace(rawDir.begin(), rawDir.end(), '/', '\xFF');
    }
    rawName = lastSlash == std::string::npos ? stored : stored.substr(lastSlash + 1);
}

} // namespace

Status addFile(const std::string &archivePath, const std::string &filePath, const std::string &baseDir,
               const EncoderSettings &settings)
{
    if (archivePath.empty())
        return Status::failure(Code::BadArguments, "no archive given");
    if (filePath.empty())
        return Status::failure(Code::BadArguments, "no file given");
    std::string storedName;
    if (!storedNameFor(filePath, baseDir, storedName))
        return Status::failure(Code::BadArguments, "cannot store " + filePath
                                                       + (baseDir.empty() ? std::string() : " relative to " + baseDir)
                                                       + ": it names no file, holds \"..\" or lies outside");
    uint8_t osId = 0;
    const std::string encoded = encodeNameForArchive(storedName, osId);
    std::string rawDir;
    std::string rawName;
    splitStored(encoded, rawDir, rawName);
    return addStored(archivePath, filePath, rawDir, rawName, osId, settings);
}

Status addEntryCopy(const std::string &archivePath, const std::string &filePath, const std::string &folder,
                    const std::string &storedName, uint8_t osId)
{
    if (archivePath.empty())
        return Status::failure(Code::BadArguments, "no archive given");
    if (filePath.empty())
        return Status::failure(Code::BadArguments, "no file given");
    std::string trimmed = folder;
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    std::string prefix;
    if (!trimmed.empty() && !storedNameFor(trimmed, {}, prefix))
        return Status::failure(Code::BadArguments, "cannot store below the folder " + folder);
    std::vector<std::string> parts;
    if (!splitSafeName(storedName, parts))
        return Status::failure(Code::BadArguments, "cannot store under the name given: it names no file or holds \"..\"");
    const std::string bytes = (prefix.empty() ? std::string() : encodeFolderFor(prefix, nameCoding(storedName, osId)) + "/")
                            + storedName;
    std::string rawDir;
    std::string rawName;
    splitStored(bytes, rawDir, rawName);
    // Every OS id but Unix reads the same as Windows; 'W' keeps the name's
    // case in every reader (liblhasa folds it for MS-DOS and none).
    return addStored(archivePath, filePath, rawDir, rawName, osId == 'U' ? 'U' : 'W', {});
}

Status testSource(ByteSource &source, const DataSink &sink)
{
    ArchiveLayout layout;
    const Status read = readArchive(source, layout);
    for (const EntryHeader &entry : layout.entries) {
        if (entry.isDirectory())
            continue;
        if (Status s = decodeEntry(source, entry, sink); !s.ok())
            return s;
    }
    return read;
}

} // namespace gravlin::lha
