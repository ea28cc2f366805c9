#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include <QString>

#include "common/progress.h"

class TFile;

namespace gravlin {

class EntryAccess;
struct KeepChoice;

// What the preview beside the result list shows of one row, read beside the
// windows' thread: a picture's bytes (the windows decode them), the first
// lines of a text, or a hex and text dump of the head; then the facts of the
// file. An archive entry is decoded in memory, never written anywhere.
// Everything here may run on any thread and reads only what it is given.

/// What the head of a file holds.
enum class PreviewKind : uint8_t {
    /// A picture of one of the formats the windows decode: bytes holds the
    /// whole file, format its name for the image reader.
    Picture,
    /// Text: lines holds its first lines.
    Text,
    /// Anything else (and a picture that is too large to take whole):
    /// lines holds a hex and text dump of the head.
    Bytes,
    /// Nothing could be read: problem says why.
    Nothing,
};

/// Why a preview shows less than its kind.
enum class PreviewProblem : uint8_t {
    None,
    /// The file (an archive entry: its archive) is gone, or is no regular
    /// file any more.
    Gone,
    /// It cannot be opened or read (permissions, I/O), or the entry does not
    /// decode (a damaged archive).
    Unreadable,
    /// A picture too large to read whole: its head is dumped instead.
    TooLarge,
};

/// The coding a text was read in.
enum class TextCoding : uint8_t { Utf8, Cp932, EucJp };

/// Bytes of a picture read at most; a larger one is shown as a dump.
inline constexpr int64_t kPreviewPictureLimit = 64 * 1024 * 1024;
/// Bytes of the head read for a text or a dump.
inline constexpr std::size_t kPreviewHeadSize = 16 * 1024;
/// Lines of a text shown at most.
inline constexpr int kPreviewLines = 40;
/// Bytes of the head a dump shows.
inline constexpr std::size_t kPreviewDumpSize = 512;

/// The file a preview is asked for, copied from the list on the windows'
/// thread.
struct PreviewTarget {
    /// TAFile::Path: the folder (ending in "/") or, for an archive entry,
    /// the archive's full file name.
    std::string path;
    /// TAFile::Name: the file's name, or the entry's name as its archive
    /// lists it.
    std::string name;
    bool archiveEntry = false;
    /// The list's size and DOS date of the entry.
    int64_t size = 0;
    uint32_t date = 0;
};

/// The facts of a file on disk (for an entry: of its archive), as lstat
/// gave them when it was read.
struct PreviewFacts {
    bool known = false;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    /// The owner's and the group's names; empty when the system has none.
    std::string owner;
    std::string group;
    mode_t mode = 0;
    uint64_t links = 0;
};

/// One preview.
struct Preview {
    PreviewTarget target;
    PreviewKind kind = PreviewKind::Nothing;
    PreviewProblem problem = PreviewProblem::None;
    /// Picture: its name for the image reader ("png", "jpeg", "gif", "bmp",
    /// "webp", "svg").
    QByteArray format;
    /// Picture: the whole file.
    QByteArray bytes;
    /// Text: the first lines; Bytes: the dump, one line per 16 bytes.
    QString lines;
    TextCoding coding = TextCoding::Utf8;
    /// Text or dump: more of the file follows what is shown.
    bool cut = false;
    PreviewFacts facts;
};

/// Reads the preview of @p target. @p entries decodes archive entries (may
/// be null: an entry is then Unreadable). Stops early, with kind Nothing,
/// once @p stillWanted answers false.
Preview readPreview(const PreviewTarget &target, const EntryAccess *entries, const Tick &stillWanted = noTick);

/// The picture format the first bytes show, or empty when they show none
/// of those the preview decodes.
QByteArray pictureFormatOf(const QByteArray &head);

/// The first lines of @p bytes when they are text: UTF-8, else CP932, else
/// EUC-JP, whichever decodes without an error (the bytes of both Japanese
/// codings read as CP932 mostly as half-width katakana: EUC-JP then wins).
/// @param cut       more bytes follow in the file (an incomplete character
///                  at the end is no error then)
/// @param moreLines receives whether lines follow those given
/// @return false when they are no text in any of the three
bool decodePreviewText(const QByteArray &bytes, bool cut, QString &lines, TextCoding &coding,
                       bool *moreLines = nullptr);

/// A hex and text dump of at most kPreviewDumpSize bytes: offset, sixteen
/// bytes in hex, and those bytes as ASCII with "." for the others.
QString hexDump(const QByteArray &bytes);

/// "-rw-r--r--" and the like for the file mode's type and permission bits.
QString permissionText(mode_t mode);

/// The other members of @p row's content group, in the list's order, and
/// which of the group the keep choice keeps. Made on the windows' thread
/// from the list as it is; chooses aside (keptIndex).
struct GroupMembers {
    /// The rows of the group, @p row among them, in the list's order.
    std::vector<int> rows;
    /// The group's files copied from the list (with their recorded
    /// identities), in the same order: what the choice is made on.
    std::shared_ptr<TFile> files;
};

/// The rows of each content group of a list, in the list's order: group
/// g's are rows[start[g]] up to rows[start[g + 1]]. Made in two passes over
/// the list, without an allocation per group.
struct GroupRows {
    std::vector<int> start;
    std::vector<int> rows;
};

/// The rows of each content group of @p list.
GroupRows groupRows(const TFile &list);

/// Collects the group of @p row of @p list (none when the row is in no
/// content group); @p index lists the rows of each group (groupRows).
GroupMembers groupMembersOf(const TFile &list, int row, const GroupRows &index);

/// Which of @p members.files the keep choice keeps ("各グループで1つを
/// 残して選択"), as an index into members.rows; -1 when there is none.
int keptMember(const GroupMembers &members, const KeepChoice &choice);

} // namespace gravlin
