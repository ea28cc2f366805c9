/*
 * Turns one row's file or archive entry into a Preview, and works out the rows and the kept file
 * of its content group. readPreview hands one Preview to readFile or readEntry, which take the
 * facts first, then fetch a head and read on for a picture within the limit; classify then picks
 * picture, text or dump from those bytes. A failure or a stop returns early and leaves kind at
 * Nothing. For the groups the order is groupRows over the list, groupMembersOf for one row, then
 * keptMember on the copies made there.
 */
#include "results/preview_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringDecoder>

#include "archiver/lib/gravlin_lha.h"
#include "common/long_path.h"
#include "common/unique_fd.h"
#include "search/found_file_list.h"
#include "selection/content_reader.h"
#include "selection/content_rules.h"

namespace gravlin {

namespace {

int64_t nanoseconds(const timespec &t)
{
    // The cast comes before the product so that it is computed in 64 bits whatever the width of
    // time_t; 2 s and 5 ns give 2'000'000'005.
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The _r call fills the local buffer instead of static storage, so previews can be read on several
// threads at once. No such user, a failed lookup and a record too long for the buffer all give an
// empty name. The returned string is a copy, made before the buffer goes away.
std::string ownerName(uid_t uid)
{
    passwd entry {};
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name)
        return {};
    return found->pw_name;
}

// Works as ownerName does, on the group database. A group whose member list does not fit the
// buffer fails the call and is shown without a name.
std::string groupName(gid_t gid)
{
    group entry {};
    group *found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->gr_name)
        return {};
    return found->gr_name;
}

PreviewFacts factsOf(const struct stat &st)
{
    PreviewFacts facts;
    facts.known = true;
    facts.size = st.st_size;
    facts.modifiedNs = nanoseconds(st.st_mtim);
    facts.changedNs = nanoseconds(st.st_ctim);
    facts.uid = st.st_uid;
    facts.gid = st.st_gid;
    facts.owner = ownerName(st.st_uid);
    facts.group = groupName(st.st_gid);
    facts.mode = st.st_mode;
    facts.links = st.st_nlink;
    return facts;
}

/// Opens a regular file for reading without following a symbolic link at
/// its last name (nor hanging on a FIFO put in its place) and gives its
/// facts.
UniqueFd openRegular(const std::string &path, PreviewFacts &facts, PreviewProblem &problem)
{
    const PathAt at(path);
    UniqueFd fd(at.folder() == -1 ? -1 : ::openat(at.folder(), at.name(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0) {
        // Must be taken before fstatat below, which may overwrite errno.
        const int error = at.error() ? at.error() : errno;
        // ELOOP counts as gone because O_NOFOLLOW gives it when a symbolic link stands in the
        // file's place.
        problem = error == ENOENT || error == ENOTDIR || error == ELOOP ? PreviewProblem::Gone
                                                                        : PreviewProblem::Unreadable;
        // A file that may not be opened can often still be looked at, so its owner and mode reach
        // the caller even without its content.
        if (::fstatat(at.folder(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            facts = factsOf(st);
        return UniqueFd();
    }
    // Asks the open descriptor, not the path, so the facts and the type check belong to the very
    // file that is read, even if the name is given to another one meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        problem = PreviewProblem::Unreadable;
        return UniqueFd();
    }
    facts = factsOf(st);
    if (!S_ISREG(st.st_mode)) {
        problem = PreviewProblem::Gone;
        return UniqueFd();
    }
    return fd;
}

/// Reads up to @p length bytes from the start; false on a read error.
bool readHead(int fd, std::size_t length, QByteArray &bytes, const Tick &stillWanted)
{
    bytes.resize(static_cast<qsizetype>(length));
    std::size_t got = 0;
    while (got < length) {
        if (!stillWanted())
            return false;
        // Pieces of at most 1 MiB, so that stillWanted is asked again between them while a large
        // picture is read.
        const std::size_t piece = std::min<std::size_t>(length - got, 1 << 20);
        // pread takes its own offset, so each call of readHead starts at the file's first byte,
        // whatever was read from fd before.
        const ssize_t n = ::pread(fd, bytes.data() + got, piece, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // The file ended before length, for example because it shrank after fstat. This is no
        // error: bytes is trimmed to what came.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(static_cast<qsizetype>(got));
    return true;
}

bool startsWith(const QByteArray &bytes, const char *prefix, qsizetype at = 0)
{
    // The prefix is measured with strlen, so it must hold no NUL byte. The size is compared first,
    // which keeps memcmp inside the buffer; a head that is too short just does not match.
    return bytes.size() >= at + static_cast<qsizetype>(std::strlen(prefix))
           && std::memcmp(bytes.constData() + at, prefix, std::strlen(prefix)) == 0;
}

/// What the head holds, the picture or text read as the kind says.
void classify(Preview &preview, QByteArray head, int64_t wholeSize, bool wholeRead)
{
    const QByteArray format = pictureFormatOf(head);
    if (!format.isEmpty()) {
        if (wholeRead) {
            preview.kind = PreviewKind::Picture;
            preview.format = format;
            preview.bytes = std::move(head);
            return;
        }
        // No return here: the head goes on to the dump. As format is not empty, the text test
        // below is skipped, even for a large SVG, which is text.
        preview.problem = PreviewProblem::TooLarge;
    }
    if (head.size() > static_cast<qsizetype>(kPreviewHeadSize))
        head.truncate(static_cast<qsizetype>(kPreviewHeadSize));
    const bool cut = wholeSize > head.size();
    bool moreLines = false;
    if (format.isEmpty() && decodePreviewText(head, cut, preview.lines, preview.coding, &moreLines)) {
        preview.kind = PreviewKind::Text;
        preview.cut = cut || moreLines;
        return;
    }
    preview.kind = PreviewKind::Bytes;
    preview.lines = hexDump(head);
    // Compared with the dump's 512 bytes, not with the head: a file of 600 bytes is read whole,
    // yet its dump is cut.
    preview.cut = wholeSize > static_cast<int64_t>(kPreviewDumpSize);
}

/// Whether a file of @p size whose head is @p head is read whole: a picture
/// that is not too large.
bool wantsWhole(const QByteArray &head, int64_t size)
{
    return !pictureFormatOf(head).isEmpty() && size <= kPreviewPictureLimit;
}

void readFile(Preview &preview, const Tick &stillWanted)
{
    const std::string path = preview.target.path + preview.target.name;
    const UniqueFd fd = openRegular(path, preview.facts, preview.problem);
    if (fd.get() < 0)
        return;
    const int64_t size = preview.facts.size;
    QByteArray head;
    if (!readHead(fd.get(), std::min<std::size_t>(kPreviewHeadSize, static_cast<std::size_t>(size)), head,
                  stillWanted)) {
        // readHead answers false both for a read error and for a stop, so stillWanted is asked
        // once more to tell them apart. A stop is no problem to report.
        preview.problem = stillWanted() ? PreviewProblem::Unreadable : PreviewProblem::None;
        return;
    }
    // True at once for a file of up to 16 KiB; only a longer one may need the second read.
    bool whole = head.size() >= size;
    if (!whole && wantsWhole(head, size)) {
        // Reads again from the start and replaces the head, so head holds the picture from its
        // first byte.
        if (!readHead(fd.get(), static_cast<std::size_t>(size), head, stillWanted)) {
            preview.problem = stillWanted() ? PreviewProblem::Unreadable : PreviewProblem::None;
            return;
        }
        whole = true;
    }
    classify(preview, std::move(head), size, whole);
}

void readEntry(Preview &preview, const EntryAccess *entries, const Tick &stillWanted)
{
    const std::string &archive = preview.target.path;
    {
        PreviewProblem problem = PreviewProblem::None;
        // The facts are the archive's; nothing of it is written anywhere.
        const UniqueFd fd = openRegular(archive, preview.facts, problem);
        if (fd.get() < 0) {
            preview.problem = problem;
            return;
        }
    }
    // Tested only after the archive's facts are taken, so they are there even when the entry
    // cannot be decoded.
    if (!entries) {
        preview.problem = PreviewProblem::Unreadable;
        return;
    }
    // The entry's size as the list has it; preview.facts.size is the size of the whole archive and
    // must not be used here.
    const int64_t size = preview.target.size;
    QByteArray bytes;
    // A negative size is raised to 0 first, as the cast would turn it into a huge length.
    std::size_t want = std::min<std::size_t>(kPreviewHeadSize, static_cast<std::size_t>(std::max<int64_t>(size, 0)));
    bool decided = false;
    bool stopped = false;
    // The entry is decoded into memory only: its head first, and on to the
    // end for a picture that may be taken whole.
    const int result = entries->decode(archive, preview.target.name, [&](const uint8_t *data, std::size_t length) {
        if (!stillWanted()) {
            // The callback also returns false once it has enough bytes; the flag marks the case
            // where the preview is no longer wanted.
            stopped = true;
            return false;
        }
        const std::size_t room = want - std::min<std::size_t>(want, static_cast<std::size_t>(bytes.size()));
        bytes.append(reinterpret_cast<const char *>(data), static_cast<qsizetype>(std::min(room, length)));
        if (!decided && static_cast<std::size_t>(bytes.size()) >= want) {
            decided = true;
            if (wantsWhole(bytes, size))
                want = static_cast<std::size_t>(size);
        }
        // An entry taken whole is decoded to its end, where its CRC is
        // checked.
        return static_cast<std::size_t>(bytes.size()) < want || static_cast<int64_t>(want) >= size;
    });
    if (stopped)
        return;
    // GRAVLIN_LHA_STOPPED is no failure here, since the callback itself ends the decoding when the
    // head is enough.
    if (result != 0 && result != GRAVLIN_LHA_STOPPED) {
        preview.problem = PreviewProblem::Unreadable;
        return;
    }
    classify(preview, std::move(bytes), size, result == 0 || static_cast<int64_t>(want) >= size);
}

/// The share of half-width katakana among the characters above ASCII: high
/// for EUC-JP bytes read as CP932.
bool mostlyHalfWidthKana(const QString &text)
{
    int high = 0;
    int kana = 0;
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            continue;
        ++high;
        if (c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F)
            ++kana;
    }
    // More than half, in whole numbers: 4 of 6 give 8 > 6 and count as mostly kana, 3 of 6 give 6
    // > 6 and do not. Plain ASCII leaves high at 0 and answers false.
    return high > 0 && kana * 2 > high;
}

bool decodes(const char *coding, const QByteArray &bytes, QString &text)
{
    QStringDecoder decoder(coding);
    // The decoder is invalid when Qt does not know the coding; the caller then just goes on to the
    // next one.
    if (!decoder.isValid())
        return false;
    // The text is set even when the decoding has errors, so a caller may use it only after true.
    text = decoder.decode(bytes);
    // A cut head may end inside a character: the decoder keeps those bytes
    // for later without an error.
    return !decoder.hasError();
}

} // namespace

QByteArray pictureFormatOf(const QByteArray &head)
{
    if (startsWith(head, "\xFF\xD8\xFF"))
        return "jpeg";
    if (startsWith(head, "\x89PNG\r\n\x1A\n"))
        return "png";
    if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a"))
        return "gif";
    if (startsWith(head, "BM") && head.size() >= 26)
        return "bmp";
    // RIFF is a container that other formats such as WAV use too, so the name at byte 8 is needed
    // as well.
    if (startsWith(head, "RIFF") && startsWith(head, "WEBP", 8))
        return "webp";
    // An SVG is XML text: its root element names it within the head.
    const QByteArray start = head.left(1024).trimmed();
    // An XML declaration alone is not enough: without "<svg" in these first 1024 bytes the file is
    // left to the text test.
    if ((start.startsWith("<?xml") || start.startsWith("<svg") || start.startsWith("<!DOCTYPE svg"))
        && start.contains("<svg"))
        return "svg";
    return {};
}

bool decodePreviewText(const QByteArray &bytes, bool cut, QString &lines, TextCoding &coding, bool *moreLines)
{
    // A text holds no NUL and few control characters besides the line ends,
    // tabs, form feeds and escapes.
    int controls = 0;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0)
            return false;
        if (u < 0x20 && u != '\n' && u != '\r' && u != '\t' && u != '\f' && u != 0x1B)
            ++controls;
    }
    // One control character in a hundred bytes is tolerated: a head of 16384 bytes may hold 163,
    // and 164 make it no text. Empty input passes and ends as an empty UTF-8 text.
    if (controls * 100 > bytes.size())
        return false;
    // Only whole lines of a cut head: the last one may end inside a character.
    QByteArray head = bytes;
    if (cut) {
        // A head without a line end, or with its only one at the very start, is kept as it is;
        // decodes accepts an incomplete last character.
        const qsizetype end = head.lastIndexOf('\n');
        if (end > 0)
            head.truncate(end + 1);
    }
    QString text;
    QString cp932;
    // The order matters: UTF-8 is strict and seldom accepts Japanese text in another coding, while
    // CP932 accepts many EUC-JP bytes as half-width katakana.
    if (decodes("UTF-8", head, text)) {
        coding = TextCoding::Utf8;
    } else if (decodes("CP932", head, cp932) && !mostlyHalfWidthKana(cp932)) {
        text = cp932;
        coding = TextCoding::Cp932;
    } else if (decodes("EUC-JP", head, text)) {
        coding = TextCoding::EucJp;
    } else if (!cp932.isEmpty() && decodes("CP932", head, text)) {
        // Reached when EUC-JP failed too, so a text that really is mostly half-width katakana is
        // still shown. It is decoded again because cp932 is also filled by a decoding with errors.
        coding = TextCoding::Cp932;
    } else {
        return false;
    }
    // Done before the lines are counted, as it shifts the positions that at refers to.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The first lines only.
    qsizetype at = 0;
    for (int line = 0; line < kPreviewLines && at >= 0; ++line) {
        // After the loop, at is the place just past the 40th line end, or -1 when there are fewer.
        // "a\nb" gives 2, then -1, and the text stays whole.
        at = text.indexOf(QLatin1Char('\n'), at);
        if (at >= 0)
            ++at;
    }
    // A text that ends exactly with its 40th line end has at equal to its size, so no lines
    // follow.
    if (moreLines)
        *moreLines = at > 0 && at < text.size();
    if (at > 0)
        text.truncate(at);
    lines = text;
    return true;
}

QString hexDump(const QByteArray &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    const qsizetype length = std::min<qsizetype>(bytes.size(), static_cast<qsizetype>(kPreviewDumpSize));
    QString dump;
    for (qsizetype row = 0; row < length; row += 16) {
        QString line = QStringLiteral("%1 ").arg(row, 8, 16, QLatin1Char('0')).toUpper();
        QString ascii;
        for (qsizetype i = row; i < row + 16; ++i) {
            if (i == row + 8)
                line += QLatin1Char(' ');
            if (i < length) {
                // Plain char may be signed; without the cast a byte from 0x80 up could give a
                // negative index into digits.
                const auto u = static_cast<unsigned char>(bytes[i]);
                line += QLatin1Char(' ');
                line += QLatin1Char(digits[u >> 4]);
                line += QLatin1Char(digits[u & 15]);
                ascii += u >= 0x20 && u < 0x7F ? QLatin1Char(static_cast<char>(u)) : QLatin1Char('.');
            } else {
                // As wide as one byte's space and two digits, so the ASCII column of a short last
                // row stays in line.
                line += QStringLiteral("   ");
            }
        }
        dump += line + QStringLiteral("  |") + ascii + QStringLiteral("|\n");
    }
    return dump;
}

QString permissionText(mode_t mode)
{
    QString text(10, QLatin1Char('-'));
    if (S_ISDIR(mode))
        text[0] = QLatin1Char('d');
    else if (S_ISLNK(mode))
        text[0] = QLatin1Char('l');
    else if (S_ISFIFO(mode))
        text[0] = QLatin1Char('p');
    else if (S_ISSOCK(mode))
        text[0] = QLatin1Char('s');
    else if (S_ISCHR(mode))
        text[0] = QLatin1Char('c');
    else if (S_ISBLK(mode))
        text[0] = QLatin1Char('b');
    const char *letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        // 0400 shifted right by 0 to 8 runs from the owner's read bit to the others' execute bit,
        // the same order as letters.
        if (mode & (0400 >> i))
            text[i + 1] = QLatin1Char(letters[i]);
    }
    // Must run after the loop above, because it reads the x already set there: 04755 gives
    // "-rwsr-xr-x (4755)", while 04644 gives "-rwSr--r-- (4644)".
    const auto special = [&](mode_t bit, int at, char withX, char withoutX) {
        if (mode & bit)
            text[at] = QLatin1Char(text[at] == QLatin1Char('-') ? withoutX : withX);
    };
    special(S_ISUID, 3, 's', 'S');
    special(S_ISGID, 6, 's', 'S');
    special(S_ISVTX, 9, 't', 'T');
    return text + QStringLiteral(" (%1)").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

Preview readPreview(const PreviewTarget &target, const EntryAccess *entries, const Tick &stillWanted)
{
    Preview preview;
    // Must come first: both readers take the path and the name from preview.target.
    preview.target = target;
    if (target.archiveEntry)
        readEntry(preview, entries, stillWanted);
    else
        readFile(preview, stillWanted);
    return preview;
}

GroupRows groupRows(const TFile &list)
{
    // Counted first, then each row put at its group's next place.
    GroupRows index;
    std::vector<int> &start = index.start;
    for (const TAFile &file : list) {
        if (file.ContentGroup == 0)
            continue;
        // Group g needs the places g and g + 1 in start, hence a size of g + 2.
        if (file.ContentGroup + 2 > start.size())
            start.resize(static_cast<std::size_t>(file.ContentGroup) + 2, 0);
        // Counted one place further on, so that the sums below turn the counts into starts. Rows
        // of groups 1, 2, 1 give the counts 0, 0, 2, 1, then the starts 0, 0, 2, 3 and the rows 0,
        // 2, 1.
        ++start[file.ContentGroup + 1];
    }
    for (std::size_t g = 1; g < start.size(); ++g)
        start[g] += start[g - 1];
    index.rows.resize(start.empty() ? 0 : static_cast<std::size_t>(start.back()));
    // A copy to move forward while the rows are put in place; start itself must keep the bounds of
    // the groups.
    std::vector<int> next(start.begin(), start.end());
    int at = 0;
    for (const TAFile &file : list) {
        if (file.ContentGroup != 0)
            index.rows[static_cast<std::size_t>(next[file.ContentGroup]++)] = at;
        ++at;
    }
    return index;
}

GroupMembers groupMembersOf(const TFile &list, int row, const GroupRows &index)
{
    GroupMembers members;
    if (row < 0 || row >= list.Count())
        return members;
    // Group 0 means no group, and a group beyond the index has no known rows. The index must come
    // from this same list as it is now, or its rows would point at other files.
    const uint32_t group = list.Items(row).ContentGroup;
    if (group == 0 || group + 1 >= index.start.size())
        return members;
    members.rows.assign(index.rows.begin() + index.start[group], index.rows.begin() + index.start[group + 1]);
    members.files = std::make_shared<TFile>();
    for (const int at : members.rows) {
        const TAFile &file = list.Items(at);
        members.files->AddFile(file.Name, file.Path, file.Size, file.Date);
        TAFile &copy = members.files->Items(members.files->Count() - 1);
        // The copies form a list with a single group, numbered 1 whatever its number was;
        // keptMember relies on that.
        copy.ContentGroup = 1;
        if (const FileIdentity *identity = list.IdentityOf(file))
            members.files->SetIdentity(members.files->Count() - 1, *identity);
    }
    members.files->HasContentGroups = true;
    return members;
}

int keptMember(const GroupMembers &members, const KeepChoice &choice)
{
    if (!members.files || members.files->Count() == 0)
        return -1;
    // The result is looked up by group number, so the answer for the copies' only group is at 1.
    // The copies are in the order of members.rows, so the index fits both.
    const std::vector<int> kept = keptOfEachContent(*members.files, choice);
    return kept.size() > 1 ? kept[1] : -1;
}

} // namespace gravlin
