#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archiver/lib/byte_source.h"
#include "archiver/lib/status.h"

namespace gravlin::lha {

/// One entry of an archive as its header describes it. Parsed from the header
/// bytes by our own code, so the stored name is kept exactly.
struct EntryHeader {
    uint64_t headerOffset = 0; ///< where the header starts in the archive
    uint64_t dataOffset = 0;   ///< where the packed data starts (end of all header bytes)
    uint64_t packedSize = 0;
    uint64_t originalSize = 0;
    std::string method;        ///< five characters, e.g. "-lh5-"
    int level = 0;             ///< header level 0..3
    uint16_t crc = 0;          ///< CRC-16 of the original data
    uint8_t osId = 0;          ///< 0 when the header has none
    uint8_t attribute = 0;     ///< MS-DOS attribute byte
    std::string rawDir;        ///< directory bytes as stored (ext 0x02), may be empty
    std::string rawFile;       ///< file name bytes as stored (level 0: the whole path), up to a NUL
    std::string comment;       ///< levels 0/1: the bytes after a NUL in the name field (Amiga LhA's file comment)
    uint32_t dosTime = 0;      ///< level 0/1: DOS date-time (writer's wall clock), else 0
    std::optional<int64_t> unixTime;   ///< level 2/3, or a Unix extension of level 0/1
    std::optional<uint16_t> unixMode;  ///< from ext 0x50 or the level-0 Unix extension
    bool headerChecked = false; ///< the level's own check held: checksum (0/1) or header CRC (2/3, when present)
    bool folderAsEmptyFile = false; ///< a stored empty entry whose name ends in "/": a folder (Amiga LhA)

    /// End of the entry: the next header starts here.
    uint64_t endOffset() const { return dataOffset + packedSize; }
    /// A directory entry: "-lhd-" (also used for symbolic links), or a
    /// folder written as an empty stored file named "folder/".
    bool isDirectory() const { return method == "-lhd-" || folderAsEmptyFile; }
    /// A symbolic link: Unix mode says so, or a "-lhd-" name holding "|target".
    bool isSymlink() const;
};

/// Where an archive's list of entries starts; the bytes before it are a
/// self-extractor's stub. See findArchiveStart.
struct ArchiveStart {
    uint64_t offset = 0;   ///< the first header, or the end byte of an archive without entries
    bool empty = false;    ///< offset holds the end byte: the archive has no entries
};

/// The largest stub before the first header: a header is looked for at the
/// offsets 1 to this one, 256 KiB, as far as lhasa looks (its 0.3 versions
/// stopped at 65,543).
inline constexpr uint64_t kMaxStubSize = 256 * 1024;

/// The one rule for where an archive's first header is, used by listing and
/// by every rewrite alike (a rewrite keeps the bytes before it as they are):
/// - offset 0 holds the dashes of a method field ("-xxx-" at 2), as far as
///   the file goes, other than "-pms-" (which marks a PMarc self-extractor's
///   program, its archive following it): the first header is there, even
///   when it is damaged or cut short (reported, never skipped);
/// - else the first offset from 1 to kMaxStubSize at which a checked header
///   starts: method "-xxx-" of lower-case letters or digits, level 0 to 3,
///   the whole header readable and its own check present and matching (the
///   checksum of levels 0/1, the ext 0x00 header CRC of levels 2/3); so
///   also after a stub that begins with 0x00 (an Amiga program's);
/// - else, when offset 0 holds 0x00 and the file is no Amiga program (whose
///   first bytes are 00 00 03 F3): the end byte of an archive without
///   entries, whatever follows it;
/// - else, when the file is 3 to kMaxStubSize + 1 bytes long and its last
///   byte is 0x00: a stub and the end byte of an archive without entries
///   (what deleting the last entry of a self-extractor leaves);
/// - else the file is no LZH archive (Damaged).
Status findArchiveStart(ByteSource &source, ArchiveStart &start);

/// The whole layout of an archive: what precedes the first header (a
/// self-extractor's stub), the entries, and where the list ends.
struct ArchiveLayout {
    uint64_t firstHeader = 0;   ///< size of the stub before the first header
    std::vector<EntryHeader> entries;
    uint64_t endOffset = 0;     ///< offset of the end byte 0x00, or the file size without one
    bool hasEndMarker = false;  ///< a 0x00 byte ends the list (else the file just ends)
};

/// Parses the header that starts at offset.
/// @return Damaged with a message when the bytes are no valid header or run
///         past the end of the source
Status readHeader(ByteSource &source, uint64_t offset, EntryHeader &entry);

/// Receives each entry as it is read.
using EntryVisitor = std::function<void(const EntryHeader &entry)>;

/// Reads every header of an archive from where findArchiveStart says it
/// starts, skipping the packed data. Stops at the first damaged or truncated
/// header; the entries read before it stay in layout. Work and memory are
/// bounded by the size of the source.
/// @param visit  when given, each entry goes to it instead of into
///               layout.entries (a listing need not hold them all)
Status readArchive(ByteSource &source, ArchiveLayout &layout, const EntryVisitor &visit = {});

} // namespace gravlin::lha
