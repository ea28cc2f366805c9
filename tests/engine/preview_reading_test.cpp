// The reading of the preview beside the result list: what a file's head is
// (picture, text in one of three codings, bytes), its facts, a file that is
// gone or replaced, a picture too large to take whole, an archive entry
// decoded in memory with nothing written anywhere, and the members of a
// content group with the file the keep choice keeps.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/archiver_library.h"
#include "lha_fixtures.h"
#include "results/preview_reading.h"
#include "search/found_file_list.h"
#include "selection/content_reader.h"
#include "selection/keep_choice.h"
#include "test_support.h"

namespace fs = std::filesystem;
using gravlin::Preview;
using gravlin::PreviewKind;
using gravlin::PreviewProblem;
using gravlin::PreviewTarget;
using gravlin::TextCoding;
using gravlin::test::TempDir;

namespace {

// A real PNG of 2 x 1 red pixels.
const std::string kPng("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00"
                       "\x01\x08\x02\x00\x00\x00\x7B\x40\xE8\xDD\x00\x00\x00\x0D\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF"
                       "\xC0\x00\x44\x00\x08\xFE\x01\xFF\xC6\x9E\x79\xF7\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60"
                       "\x82",
                       70);
// "日本語のテキストです。\n二行目\n" in CP932 and in EUC-JP.
const std::string kCp932Text("\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xC5\x82\xB7\x81\x42"
                             "\x0A\x93\xF1\x8D\x73\x96\xDA\x0A");
const std::string kEucJpText("\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8\xA4\xC7\xA4\xB9\xA1\xA3"
                             "\x0A\xC6\xF3\xB9\xD4\xCC\xDC\x0A");
const QString kJapaneseText = QString::fromUtf8("日本語のテキストです。\n二行目\n");

PreviewTarget onDisk(const TempDir &dir, const std::string &name)
{
    PreviewTarget target;
    target.path = dir.folder();
    target.name = name;
    return target;
}

std::string manyLines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

} // namespace

// Each kind of head is told and read as it should be shown.
TEST(PreviewReading, KindsOfHeads)
{
    std::string binary;
    for (int i = 0; i < 600; ++i)
        binary.push_back(static_cast<char>(i % 256));
    struct Case {
        const char *name;
        std::string content;
        PreviewKind kind;
        QByteArray format;
        TextCoding coding;
        QString lines; // the start of what is shown
        bool cut;
    };
    const Case cases[] = {
        {"red.png", kPng, PreviewKind::Picture, "png", TextCoding::Utf8, {}, false},
        {"photo.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "rest", PreviewKind::Picture, "jpeg",
         TextCoding::Utf8, {}, false},
        {"anim.gif", "GIF89a\x01\x00\x01\x00", PreviewKind::Picture, "gif", TextCoding::Utf8, {}, false},
        {"pic.webp", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), PreviewKind::Picture, "webp", TextCoding::Utf8,
         {}, false},
        {"draw.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n", PreviewKind::Picture,
         "svg", TextCoding::Utf8, {}, false},
        {"utf8.txt", "日本語のテキストです。\n二行目\n", PreviewKind::Text, {}, TextCoding::Utf8, kJapaneseText, false},
        {"sjis.txt", kCp932Text, PreviewKind::Text, {}, TextCoding::Cp932, kJapaneseText, false},
        {"euc.txt", kEucJpText, PreviewKind::Text, {}, TextCoding::EucJp, kJapaneseText, false},
        // Hiragana in EUC-JP are also half-width katakana in CP932, without
        // an error: the kana tell.
        {"euc_kana.txt", "\xA4\xA2\xA4\xA4\xA4\xA6\xA4\xA8\xA4\xAA\n", PreviewKind::Text, {}, TextCoding::EucJp,
         QString::fromUtf8("あいうえお\n"), false},
        // CP932's own characters (NEC and IBM extensions, its wave dash).
        {"cp932.txt", "\x87\x40\x81\x60\xFA\x40\n", PreviewKind::Text, {}, TextCoding::Cp932,
         QString::fromUtf8("①～ⅰ\n"), false},
        {"crlf.txt", "one\r\ntwo\r\n", PreviewKind::Text, {}, TextCoding::Utf8, QStringLiteral("one\ntwo\n"), false},
        {"forty.txt", manyLines(40), PreviewKind::Text, {}, TextCoding::Utf8, QString::fromStdString(manyLines(40)),
         false},
        {"long.txt", manyLines(100), PreviewKind::Text, {}, TextCoding::Utf8, QString::fromStdString(manyLines(40)),
         true},
        {"data.bin", binary, PreviewKind::Bytes, {}, TextCoding::Utf8,
         QStringLiteral("00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  |................|\n"
                        "00000010  "),
         true},
        {"empty.txt", "", PreviewKind::Text, {}, TextCoding::Utf8, {}, false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.content);
        const Preview preview = gravlin::readPreview(onDisk(dir, c.name), nullptr);
        EXPECT_EQ(preview.problem, PreviewProblem::None);
        ASSERT_EQ(preview.kind, c.kind);
        if (c.kind == PreviewKind::Picture) {
            EXPECT_EQ(preview.format, c.format);
            EXPECT_EQ(preview.bytes.toStdString(), c.content);
            continue;
        }
        if (c.kind == PreviewKind::Text) {
            EXPECT_EQ(preview.coding, c.coding);
            EXPECT_EQ(preview.lines, c.lines);
        } else {
            EXPECT_TRUE(preview.lines.startsWith(c.lines)) << preview.lines.left(200).toStdString();
            // The head only: 512 bytes, 32 lines of 16.
            EXPECT_EQ(preview.lines.count(QLatin1Char('\n')), 32);
        }
        EXPECT_EQ(preview.cut, c.cut);
    }
}

// Path, size, times, owner, permissions and link count come from the file
// as it is when read.
TEST(PreviewReading, FactsOfTheFile)
{
    TempDir dir;
    const std::string path = dir.write("a.txt", "hello\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::link(path.c_str(), (dir.folder() + "b.txt").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);

    const Preview preview = gravlin::readPreview(onDisk(dir, "a.txt"), nullptr);
    ASSERT_TRUE(preview.facts.known);
    EXPECT_EQ(preview.facts.size, 6);
    EXPECT_EQ(preview.facts.links, 2u);
    EXPECT_EQ(preview.facts.uid, st.st_uid);
    EXPECT_EQ(preview.facts.modifiedNs, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
    EXPECT_EQ(preview.facts.changedNs, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
    if (st.st_uid == 0) {
        EXPECT_EQ(preview.facts.owner, "root");
    }
    EXPECT_EQ(gravlin::permissionText(preview.facts.mode), QStringLiteral("-rw-r----- (0640)"));
    EXPECT_EQ(gravlin::permissionText(S_IFREG | 04755), QStringLiteral("-rwsr-xr-x (4755)"));
    EXPECT_EQ(gravlin::permissionText(S_IFDIR | 01777), QStringLiteral("drwxrwxrwt (1777)"));
}

// A file that went, or whose name now holds a link, a FIFO or a folder, is
// told as gone: no link is followed and no read waits on a FIFO.
TEST(PreviewReading, VanishedOrReplaced)
{
    TempDir dir;
    const std::string target = dir.write("elsewhere.txt", "not this\n");
    dir.write("gone.txt", "soon gone\n");
    fs::remove(dir.folder() + "gone.txt");
    ASSERT_EQ(::symlink(target.c_str(), (dir.folder() + "link.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir.folder() + "fifo.txt").c_str(), 0600), 0);
    fs::create_directory(dir.folder() + "folder.txt");
    for (const char *name : {"gone.txt", "link.txt", "fifo.txt", "folder.txt"}) {
        SCOPED_TRACE(name);
        const Preview preview = gravlin::readPreview(onDisk(dir, name), nullptr);
        EXPECT_EQ(preview.kind, PreviewKind::Nothing);
        EXPECT_EQ(preview.problem, PreviewProblem::Gone);
        EXPECT_TRUE(preview.lines.isEmpty());
    }
    // A file it may not read is no text of another file either.
    if (::geteuid() == 0)
        return;
    const std::string locked = dir.write("locked.txt", "secret\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(gravlin::readPreview(onDisk(dir, "locked.txt"), nullptr).problem, PreviewProblem::Unreadable);
}

// A picture beyond the limit is not read whole: its head is dumped.
TEST(PreviewReading, HugePictureIsDumped)
{
    TempDir dir;
    const std::string path = dir.write("huge.png", kPng);
    // Sparse: the disk holds only the head.
    ASSERT_EQ(::truncate(path.c_str(), gravlin::kPreviewPictureLimit + 1), 0);
    const Preview preview = gravlin::readPreview(onDisk(dir, "huge.png"), nullptr);
    EXPECT_EQ(preview.kind, PreviewKind::Bytes);
    EXPECT_EQ(preview.problem, PreviewProblem::TooLarge);
    EXPECT_TRUE(preview.bytes.isEmpty());
    EXPECT_TRUE(preview.lines.startsWith(QStringLiteral("00000000  89 50 4E 47")));
    EXPECT_TRUE(preview.cut);
    EXPECT_EQ(preview.facts.size, gravlin::kPreviewPictureLimit + 1);

    // One byte less is taken whole.
    ASSERT_EQ(::truncate(path.c_str(), gravlin::kPreviewPictureLimit), 0);
    const Preview whole = gravlin::readPreview(onDisk(dir, "huge.png"), nullptr);
    EXPECT_EQ(whole.kind, PreviewKind::Picture);
    EXPECT_EQ(whole.bytes.size(), gravlin::kPreviewPictureLimit);
}

// A reading that is no longer wanted stops and gives nothing.
TEST(PreviewReading, StopsWhenNoLongerWanted)
{
    TempDir dir;
    dir.write("a.txt", "text\n");
    const Preview preview = gravlin::readPreview(onDisk(dir, "a.txt"), nullptr, [] { return false; });
    EXPECT_EQ(preview.kind, PreviewKind::Nothing);
    EXPECT_EQ(preview.problem, PreviewProblem::None);
}

// Archive entries are decoded into memory: the text and the picture of an
// archive show as files on disk would, a damaged entry is unreadable, a gone
// archive is gone; no file appears in the temporary or the cache folder and
// the archive stays as it was.
TEST(PreviewReading, ArchiveEntryInMemory)
{
    gravlin::setArchiverLibraryPath(gravlin::test::kArchiverLibrary);
    TempDir dir;
    TempDir temp;
    TempDir cache;
    const gravlin::test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
    const gravlin::test::ScopedEnv xdgCache("XDG_CACHE_HOME", cache.path().string());
    gravlin::test::FixtureEntry text{.name = "readme.txt", .data = kCp932Text};
    gravlin::test::FixtureEntry picture{.name = "red.png", .data = kPng};
    gravlin::test::FixtureEntry damaged{.name = "bad.txt", .data = "some text\n", .crc = 0x1234};
    const std::string bytes = gravlin::test::archiveOf(
        {gravlin::test::level2Entry(text), gravlin::test::level2Entry(picture), gravlin::test::level2Entry(damaged)});
    const std::string archive = dir.write("pack.lzh", bytes);
    const std::shared_ptr<const gravlin::EntryAccess> access = gravlin::archiverEntryAccess();

    const auto entry = [&](const std::string &name, int64_t size) {
        PreviewTarget target;
        target.path = archive;
        target.name = name;
        target.archiveEntry = true;
        target.size = size;
        return gravlin::readPreview(target, access.get());
    };
    const Preview readme = entry("readme.txt", static_cast<int64_t>(kCp932Text.size()));
    ASSERT_EQ(readme.kind, PreviewKind::Text);
    EXPECT_EQ(readme.coding, TextCoding::Cp932);
    EXPECT_EQ(readme.lines, kJapaneseText);
    // The facts are the archive's.
    EXPECT_EQ(readme.facts.size, static_cast<int64_t>(bytes.size()));

    const Preview red = entry("red.png", static_cast<int64_t>(kPng.size()));
    ASSERT_EQ(red.kind, PreviewKind::Picture);
    EXPECT_EQ(red.bytes.toStdString(), kPng);

    const Preview bad = entry("bad.txt", 10);
    EXPECT_EQ(bad.kind, PreviewKind::Nothing);
    EXPECT_EQ(bad.problem, PreviewProblem::Unreadable);

    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_TRUE(fs::is_empty(cache.path()));
    EXPECT_EQ(gravlin::test::readFile(archive), bytes);
    std::vector<std::string> names;
    for (const auto &item : fs::directory_iterator(dir.path()))
        names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"pack.lzh"});

    fs::remove(archive);
    EXPECT_EQ(entry("readme.txt", 10).problem, PreviewProblem::Gone);
    gravlin::setArchiverLibraryPath({});
}

// The members of a row's group, in the list's order, and the one the keep
// choice keeps among them, as "keep one of each" would keep it.
TEST(PreviewReading, GroupMembersAndTheKeptOne)
{
    TFile list;
    list.AddFile("a.txt", "/data/deep/folder/", 5, 0x50000000);
    list.AddFile("other.txt", "/data/", 9, 0x50000000);
    list.AddFile("a - コピー.txt", "/x/", 5, 0x40000000);
    list.AddFile("a.txt", "/data/b/", 5, 0x60000000);
    list.Items(0).ContentGroup = 1;
    list.Items(2).ContentGroup = 1;
    list.Items(3).ContentGroup = 1;
    list.Items(1).ContentGroup = 2;
    list.HasContentGroups = true;
    const gravlin::GroupRows index = gravlin::groupRows(list);

    EXPECT_TRUE(gravlin::groupMembersOf(list, 2, gravlin::GroupRows{}).rows.empty());
    EXPECT_EQ(gravlin::groupMembersOf(list, 1, index).rows, std::vector<int>{1});
    const gravlin::GroupMembers members = gravlin::groupMembersOf(list, 2, index);
    ASSERT_EQ(members.rows, (std::vector<int>{0, 2, 3}));
    ASSERT_EQ(members.files->Count(), 3);
    EXPECT_EQ(std::string(members.files->Items(1).Name), "a - コピー.txt");

    struct Case {
        gravlin::KeepCriterion criterion;
        int kept; // index into members.rows
    };
    const Case cases[] = {
        {gravlin::KeepCriterion::ShortestPath, 2},
        {gravlin::KeepCriterion::LongestPath, 0},
        {gravlin::KeepCriterion::OldestModified, 1},
        {gravlin::KeepCriterion::NewestModified, 2},
        {gravlin::KeepCriterion::NotCopyName, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(gravlin::keepCriterionKey(c.criterion)));
        gravlin::KeepChoice choice;
        choice.criteria = {c.criterion};
        EXPECT_EQ(gravlin::keptMember(members, choice), c.kept);
    }
    // No criteria: the first of the group in the list's order.
    EXPECT_EQ(gravlin::keptMember(members, {}), 0);
    EXPECT_EQ(gravlin::keptMember(gravlin::GroupMembers{}, {}), -1);
}
