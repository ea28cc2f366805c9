#include "archiver/lib/header_reader.h"

#include <algorithm>
#include <cstring>

#include "archiver/lib/crc16.h"
#include "archiver/lib/name_codec.h"

namespace gravlin::lha {

namespace {

// Largest level-3 header we accept; real ones are a few hundred bytes.
constexpr uint64_t kMaxLevel3Header = 1 << 20;
// Bytes of the common base of every header level (the level byte is the last).
constexpr std::size_t kBaseSize = 21;
// The OS id of OS-9/68K, whose LHA writes a level-2 header's size two bytes short.
constexpr uint8_t kOs9_68k = 'K';

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
        | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t le64(const uint8_t *p)
{
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

Status damaged(uint64_t offset, const std::string &what)
{
    return Status::failure(Code::Damaged,
                           "damaged archive: " + what + " (header at offset " + std::to_string(offset) + ")");
}

// State gathered while walking the extended headers of one entry.
struct ExtInfo {
    std::optional<std::size_t> headerCrcAt; // position of the header CRC inside the header bytes
    std::optional<uint64_t> packed64;
    std::optional<uint64_t> original64;
};

// Takes what we use from one extended header; type is at raw[at], the payload
// follows, and the last sizeWidth bytes are the next header's size.
void takeExtension(const std::vector<uint8_t> &raw, std::size_t at, std::size_t length,
                   std::size_t sizeWidth, EntryHeader &entry, ExtInfo &info)
{
    const uint8_t type = raw[at];
    const uint8_t *payload = raw.data() + at + 1;
    const std::size_t payloadLength = length - 1 - sizeWidth;
    switch (type) {
    case 0x00:
        if (payloadLength >= 2)
            info.headerCrcAt = at + 1;
        break;
    case 0x01:
        entry.rawFile.assign(reinterpret_cast<const char *>(payload), payloadLength);
        break;
    case 0x02:
        entry.rawDir.assign(reinterpret_cast<const char *>(payload), payloadLength);
        break;
    case 0x40:
        if (payloadLength >= 1)
            entry.attribute = payload[0];
        break;
    case 0x42:
        if (payloadLength >= 16) {
            info.packed64 = le64(payload);
            info.original64 = le64(payload + 8);
        }
        break;
    case 0x50:
        if (payloadLength >= 2)
            entry.unixMode = le16(payload);
        break;
    case 0x54:
        if (payloadLength >= 4)
            entry.unixTime = le32(payload);
        break;
    default:
        // Comments, Windows times, owner names, OS/2 attributes: not needed.
        break;
    }
}

// The name field of a level-0/1 header: the name, and after a NUL byte the
// file's comment, where Amiga LhA keeps it.
void takeBaseName(const uint8_t *field, std::size_t length, EntryHeader &entry)
{
    const auto *nul = static_cast<const uint8_t *>(std::memchr(field, 0, length));
    const std::size_t nameLength = nul ? static_cast<std::size_t>(nul - field) : length;
    entry.rawFile.assign(reinterpret_cast<const char *>(field), nameLength);
    if (nul)
        entry.comment.assign(reinterpret_cast<const char *>(nul + 1), length - nameLength - 1);
}

uint8_t byteSum(const std::vector<uint8_t> &raw, std::size_t from, std::size_t to)
{
    unsigned sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += raw[i];
    return static_cast<uint8_t>(sum);
}

Status readLevel0(ByteSource &source, uint64_t offset, const uint8_t *base, EntryHeader &entry)
{
    const std::size_t total = static_cast<std::size_t>(base[0]) + 2;
    if (total < 24)
        return damaged(offset, "header too short");
    std::vector<uint8_t> raw(total);
    if (!source.read(offset, raw.data(), total))
        return damaged(offset, "header cut off");
    if (byteSum(raw, 2, total) != raw[1])
        return damaged(offset, "header checksum mismatch");
    const std::size_t n = raw[21];
    if (22 + n + 2 > total)
        return damaged(offset, "name longer than the header");
    takeBaseName(raw.data() + 22, n, entry);
    entry.crc = le16(raw.data() + 22 + n);
    // LHa for UNIX's extension area: OS id, then 'U' data with the Unix time and mode.
    const std::size_t ext = 24 + n;
    const std::size_t extLength = total - ext;
    if (extLength >= 1) {
        entry.osId = raw[ext];
        if (raw[ext] == 'U' && extLength >= 6)
            entry.unixTime = le32(raw.data() + ext + 2);
        if (raw[ext] == 'U' && extLength >= 8)
            entry.unixMode = le16(raw.data() + ext + 6);
    }
    entry.packedSize = le32(raw.data() + 7);
    entry.originalSize = le32(raw.data() + 11);
    entry.dosTime = le32(raw.data() + 15);
    entry.attribute = raw[19];
    entry.dataOffset = offset + total;
    entry.headerChecked = true;
    return Status::success();
}

Status checkHeaderCrc(uint64_t offset, std::vector<uint8_t> raw, const ExtInfo &info, uint16_t &stored)
{
    if (!info.headerCrcAt)
        return Status::success();
    const std::size_t at = *info.headerCrcAt;
    stored = le16(raw.data() + at);
    raw[at] = raw[at + 1] = 0;
    if (crc16(raw.data(), raw.size()) != stored)
        return damaged(offset, "header CRC mismatch");
    return Status::success();
}

Status readLevel1(ByteSource &source, uint64_t offset, const uint8_t *base, EntryHeader &entry)
{
    const std::size_t baseSize = static_cast<std::size_t>(base[0]) + 2;
    if (baseSize < 27)
        return damaged(offset, "header too short");
    std::vector<uint8_t> raw(baseSize);
    if (!source.read(offset, raw.data(), baseSize))
        return damaged(offset, "header cut off");
    if (byteSum(raw, 2, baseSize) != raw[1])
        return damaged(offset, "header checksum mismatch");
    const std::size_t n = raw[21];
    if (27 + n > baseSize)
        return damaged(offset, "name longer than the header");
    takeBaseName(raw.data() + 22, n, entry);
    entry.crc = le16(raw.data() + 22 + n);
    entry.osId = raw[24 + n];
    entry.dosTime = le32(raw.data() + 15);
    entry.attribute = raw[19];
    entry.originalSize = le32(raw.data() + 11);
    const uint64_t skipSize = le32(raw.data() + 7);

    // The extended headers follow the base header and count into the skip size.
    ExtInfo info;
    uint64_t extTotal = 0;
    std::size_t next = le16(raw.data() + baseSize - 2);
    while (next != 0) {
        if (next < 3)
            return damaged(offset, "extended header too short");
        extTotal += next;
        if (extTotal > skipSize)
            return damaged(offset, "extended headers larger than the entry");
        const std::size_t at = raw.size();
        raw.resize(at + next);
        if (!source.read(offset + at, raw.data() + at, next))
            return damaged(offset, "extended header cut off");
        takeExtension(raw, at, next, 2, entry, info);
        next = le16(raw.data() + at + next - 2);
    }
    uint16_t storedCrc = 0;
    if (Status s = checkHeaderCrc(offset, raw, info, storedCrc); !s.ok())
        return s;
    entry.packedSize = info.packed64 ? *info.packed64 : skipSize - extTotal;
    if (info.original64)
        entry.originalSize = *info.original64;
    entry.dataOffset = offset + raw.size();
    entry.headerChecked = true;
    return Status::success();
}

// Levels 2 and 3 keep every extended header inside one header of known size.
Status readLevel2or3(ByteSource &source, uint64_t offset, const uint8_t *base, EntryHeader &entry)
{
    const int level = base[20];
    std::size_t total;
    std::size_t extStart;
    std::size_t sizeWidth;
    if (level == 2) {
        total = le16(base);
        extStart = 26;
        sizeWidth = 2;
    } else {
        if (le16(base) != 4)
            return damaged(offset, "unknown level-3 size field");
        uint8_t head[32];
        if (!source.read(offset, head, sizeof head))
            return damaged(offset, "header cut off");
        const uint64_t declared = le32(head + 24);
        if (declared > kMaxLevel3Header)
            return damaged(offset, "header too large");
        total = static_cast<std::size_t>(declared);
        extStart = 32;
        sizeWidth = 4;
    }
    if (total < extStart)
        return damaged(offset, "header too short");
    if (!source.contains(offset, total))
        return damaged(offset, "header cut off");
    std::vector<uint8_t> raw(total);
    if (!source.read(offset, raw.data(), total))
        return damaged(offset, "header cut off");

    entry.crc = le16(raw.data() + 21);
    entry.osId = raw[23];
    entry.attribute = raw[19];
    entry.packedSize = le32(raw.data() + 7);
    entry.originalSize = le32(raw.data() + 11);
    entry.unixTime = le32(raw.data() + 15);

    ExtInfo info;
    std::size_t at = extStart;
    uint64_t next = sizeWidth == 2 ? le16(raw.data() + 24) : le32(raw.data() + 28);
    bool grown = false;
    while (next != 0) {
        if (next < 1 + sizeWidth)
            return damaged(offset, "extended header too short");
        if (next > total - at) {
            // OS-9/68K LHA counts a level-2 header two bytes short: its last
            // extended header ends two bytes after the size, and so does
            // the header (lhasa reads it so too).
            if (grown || level != 2 || entry.osId != kOs9_68k || next != total - at + 2)
                return damaged(offset, "extended header runs past the header");
            raw.resize(total + 2);
            if (!source.read(offset + total, raw.data() + total, 2))
                return damaged(offset, "header cut off");
            total += 2;
            grown = true;
        }
        const std::size_t length = static_cast<std::size_t>(next);
        takeExtension(raw, at, length, sizeWidth, entry, info);
        const uint8_t *nextField = raw.data() + at + length - sizeWidth;
        next = sizeWidth == 2 ? le16(nextField) : le32(nextField);
        at += length;
    }
    uint16_t storedCrc = 0;
    if (Status s = checkHeaderCrc(offset, raw, info, storedCrc); !s.ok())
        return s;
    if (info.packed64)
        entry.packedSize = *info.packed64;
    if (info.original64)
        entry.originalSize = *info.original64;
    entry.dataOffset = offset + total;
    entry.headerChecked = info.headerCrcAt.has_value();
    return Status::success();
}

// A method field "-xxx-" at offset 2: where a header starts, or was meant to.
bool hasMethodShape(const uint8_t *p)
{
    return p[2] == '-' && p[6] == '-';
}

// A method id as LHA tools write them: "-lh5-", "-lzs-", "-pm2-", "-lhd-".
bool hasMethodId(const uint8_t *p)
{
    const auto plain = [](uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    return hasMethodShape(p) && plain(p[3]) && plain(p[4]) && plain(p[5]);
}

// Whether a header that the stub scan may take starts at offset: one whose
// own check (checksum or header CRC) is there and holds, so that program
// code, strings such as "-lh5-" or a header left half-written in a stub
// are passed over.
bool checkedHeaderAt(ByteSource &source, uint64_t offset, const uint8_t *base)
{
    if (!hasMethodId(base) || base[20] > 3)
        return false;
    EntryHeader probe;
    return readHeader(source, offset, probe).ok() && probe.headerChecked;
}

// Amiga LhA stores a folder in its level-0/1 archives as an empty stored
// entry whose name ends in "/". Such a name, at any level, can only be a
// folder's: no file can be extracted under it.
bool isFolderAsEmptyFile(const EntryHeader &entry)
{
    if (entry.method != "-lh0-" || entry.originalSize != 0 || entry.packedSize != 0)
        return false;
    const std::string name = listedName(entry.rawDir, entry.rawFile, entry.osId);
    return !name.empty() && name.back() == '/';
}

} // namespace

bool EntryHeader::isSymlink() const
{
    if (unixMode && (*unixMode & 0170000) == 0120000)
        return true;
    return method == "-lhd-" && rawFile.find('|') != std::string::npos;
}

Status readHeader(ByteSource &source, uint64_t offset, EntryHeader &entry)
{
    entry = EntryHeader{};
    entry.headerOffset = offset;
    uint8_t base[21];
    if (!source.read(offset, base, sizeof base))
        return damaged(offset, "header cut off");
    if (base[2] != '-' || base[6] != '-')
        return damaged(offset, "no LZH header");
    entry.method.assign(reinterpret_cast<const char *>(base + 2), 5);
    entry.level = base[20];
    Status read;
    switch (entry.level) {
    case 0:
        read = readLevel0(source, offset, base, entry);
        break;
    case 1:
        read = readLevel1(source, offset, base, entry);
        break;
    case 2:
    case 3:
        read = readLevel2or3(source, offset, base, entry);
        break;
    default:
        return damaged(offset, "unknown header level " + std::to_string(entry.level));
    }
    if (read.ok())
        entry.folderAsEmptyFile = isFolderAsEmptyFile(entry);
    return read;
}

Status findArchiveStart(ByteSource &source, ArchiveStart &start)
{
    // An LZH archive is [stub] {header data}* 0x00. A self-extractor's stub
    // may hold any bytes, zeros and header-like strings among them, so the
    // rule (see the header) is the same for every reader of ours and for
    // every rewrite, which keeps the stub's bytes and writes its first header
    // (or end byte) where the stub ends; the rewrite then reads its result
    // back by this rule, so that nothing hidden in the stub or after the end
    // byte ever turns into an entry. lhasa takes the first "-lh?-" within
    // 256 KiB unchecked; LHa for UNIX wants a level-0/1 checksum too.
    start = ArchiveStart{};
    const uint64_t size = source.size();
    if (size == 0)
        return Status::failure(Code::Damaged, "not an LZH archive: the file is empty");
    uint8_t first[kBaseSize] = {};
    if (!source.read(0, first, std::min<uint64_t>(size, sizeof first)))
        return Status::failure(Code::CannotOpen, "the archive cannot be read");
    // As far as the file goes, the dashes of a method field: a header, or
    // one cut short (reported as such). A PMarc self-extractor's program
    // carries "-pms-" there and its archive after it.
    const bool pmarcStub = size >= 7 && std::memcmp(first + 2, "-pms-", 5) == 0;
    if (size > 2 && first[2] == '-' && (size <= 6 || first[6] == '-') && !pmarcStub)
        return Status::success();

    // A stub, also one that starts with 0x00 as an Amiga program does: the
    // first checked header after it.
    const uint64_t scan = std::min<uint64_t>(size, kMaxStubSize + kBaseSize);
    std::vector<uint8_t> head(static_cast<std::size_t>(scan));
    if (!source.read(0, head.data(), head.size()))
        return Status::failure(Code::CannotOpen, "the archive cannot be read");
    for (std::size_t i = 1; i + kBaseSize <= head.size(); ++i) {
        if (checkedHeaderAt(source, i, head.data() + i)) {
            start.offset = i;
            return Status::success();
        }
    }
    // None: the end byte of an archive without entries, whatever follows,
    // unless the 0x00 begins an Amiga program (a self-extractor emptied).
    const bool amigaProgram = size >= 4 && std::memcmp(first, "\x00\x00\x03\xF3", 4) == 0;
    if (first[0] == 0 && !amigaProgram) {
        start.empty = true;
        return Status::success();
    }
    // A stub and the end byte. One byte and a 0 are rather the start of a
    // header cut short (a level-2 header's size is below 256).
    if (size >= 3 && size <= kMaxStubSize + 1 && head[static_cast<std::size_t>(size - 1)] == 0) {
        start.offset = size - 1;
        start.empty = true;
        return Status::success();
    }
    return Status::failure(Code::Damaged, "not an LZH archive: no header found");
}

Status readArchive(ByteSource &source, ArchiveLayout &layout, const EntryVisitor &visit)
{
    layout = ArchiveLayout{};
    ArchiveStart start;
    if (Status s = findArchiveStart(source, start); !s.ok())
        return s;
    layout.firstHeader = start.offset;
    const uint64_t size = source.size();

    uint64_t at = layout.firstHeader;
    for (;;) {
        if (at == size) {
            // Many writers end the list with the file; accept it.
            layout.endOffset = at;
            return Status::success();
        }
        uint8_t first = 0;
        if (!source.read(at, &first, 1))
            return Status::failure(Code::CannotOpen, "the archive cannot be read");
        if (first == 0) {
            layout.endOffset = at;
            layout.hasEndMarker = true;
            return Status::success();
        }
        EntryHeader entry;
        if (Status s = readHeader(source, at, entry); !s.ok()) {
            layout.endOffset = at;
            return s;
        }
        if (!source.contains(entry.dataOffset, entry.packedSize)) {
            layout.endOffset = at;
            return damaged(at, "data of \"" + listedName(entry.rawDir, entry.rawFile, entry.osId) + "\" cut off");
        }
        at = entry.endOffset();
        if (visit)
            visit(entry);
        else
            layout.entries.push_back(std::move(entry));
    }
}

} // namespace gravlin::lha
