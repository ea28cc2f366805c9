// The archiver's commands on real archives in temporary folders: extract,
// delete and add, their refusals, and their behaviour when the disk is full
// or the folder is read-only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/lib/archive_ops.h"
#include "archiver/lib/byte_source.h"
#include "archiver/lib/crc16.h"
#include "archiver/lib/file_io.h"
#include "archiver/lib/header_reader.h"
#include "archiver/lib/listing.h"
#include "archiver/lib/name_codec.h"
#include "common/hex_text.h"
#include "lha_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace gravlin::lha;
using gravlin::test::FixtureEntry;
using gravlin::test::randomBytes;
using gravlin::test::readFile;
using gravlin::test::someText;
using gravlin::test::TempDir;

namespace {

// The samples folder is compiled in through GRAVLIN_SAMPLES_DIR, so the tests do not depend on the
// working directory. Tests that only read an archive use this path directly; those that change one
// go through copySample.
std::string sample(const char *name)
{
    return std::string(GRAVLIN_SAMPLES_DIR) + "/" + name;
}

// Puts a private copy of a sample into the test's folder and returns its path, so that a delete or
// add never touches the sample itself, which other tests read too.
std::string copySample(const TempDir &dir, const char *name)
{
    return dir.write(name, readFile(sample(name)));
}

// Reads the whole file into memory and parses it from there. The source points into `bytes`, which
// is gone on return, so the layout must not keep pointers into it. Without `status` a read error
// goes unreported and the caller sees just the entries that the layout holds.
ArchiveLayout layoutOf(const std::string &path, Status *status = nullptr)
{
    const std::string bytes = readFile(path);
    MemorySource source(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    ArchiveLayout layout;
    const Status s = readArchive(source, layout);
    if (status)
        *status = s;
    return layout;
}

// Names in archive order, made from one entry at a time. Two entries that share a stored name
// therefore give the same string here, without the "\#2" that the archive commands use to tell
// them apart.
std::vector<std::string> namesIn(const std::string &path)
{
    std::vector<std::string> names;
    for (const EntryHeader &e : layoutOf(path).entries)
        names.push_back(listedName(e.rawDir, e.rawFile, e.osId));
    return names;
}

// The bytes of each entry (header and data) by name, as stored.
std::map<std::string, std::string> entryBytes(const std::string &path)
{
    // The offsets in the layout count from the start of the file, stub included, so they cut
    // straight from these bytes. An entry runs from headerOffset up to, not including,
    // endOffset(). Entries of the same name would overwrite each other in the map, so callers need
    // archives whose names differ.
    const std::string bytes = readFile(path);
    std::map<std::string, std::string> entries;
    for (const EntryHeader &e : layoutOf(path).entries)
        entries[listedName(e.rawDir, e.rawFile, e.osId)] = bytes.substr(e.headerOffset, e.endOffset() - e.headerOffset);
    return entries;
}


// Text of exactly n bytes that is the same on each call, so tests can compare against a second
// call instead of keeping a copy. The line number wraps after 977 lines and the last line is cut
// to fit. A shorter text is the beginning of a longer one: compressible(5000) is the first 5000
// bytes of compressible(7000).
std::string compressible(std::size_t n)
{
    std::string text;
    for (int i = 0; text.size() < n; ++i)
        text += "line " + std::to_string(i % 977) + " of a file that repeats itself\n";
    text.resize(n);
    return text;
}

// Files in a folder, without the ones the test put there itself.
std::vector<std::string> leftovers(const fs::path &dir)
{
    // Picks just the names that begin with ".gravlin-"; rfind with position 0 can match nowhere
    // but at the start. Subfolders are not searched, so a test has to pass the folder in which a
    // temporary file would lie.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".gravlin-", 0) == 0)
            names.push_back(e.path().filename().string());
    return names;
}

// Extracts one entry and returns the data of the file it became, read under the name that
// extractEntry reported. Without `status` a failure fails the test; with it the caller judges the
// result. A failure returns an empty string, which looks the same as an empty entry, so tests that
// expect failure must check the status.
std::string extracted(const std::string &archive, const std::string &name, const TempDir &dir, Status *status = nullptr)
{
    ExtractedEntry written;
    const Status s = extractEntry(archive, name, dir.folder(), &written);
    if (status)
        *status = s;
    EXPECT_TRUE(s.ok() || status) << s.message();
    return s.ok() ? readFile(dir.folder() + written.file) : std::string();
}

} // namespace

TEST(Extract, FixtureEntriesComeOutWithTheirCrcAndTime)
{
    struct Case {
        const char *file;
        const char *name;
        uint64_t size;
        // CRC-16 of the unpacked data. It is 0 for zero.txt, because the CRC of no bytes is its
        // start value, 0.
        uint16_t crc;
        const char *time;   // TZ=UTC
    } cases[] = {
        {"s1_level0_lh5.lzh", "letter.txt", 6000, 0x1d50, "2002-02-02 14:30:00"},
        {"s1_level0_lh5.lzh", "data.csv", 3155, 0x8e9e, "2002-02-02 14:30:00"},
        {"s2_level1_sjis_dir.lzh", "フォルダ/list.txt", 17, 0x8965, "2011-11-11 11:11:10"},
        {"s2_level1_sjis_dir.lzh", "フォルダ/メモ.txt", 420, 0x3a05, "2011-11-11 11:11:10"},
        {"s3_level2_stored_empty_lh5.lzh", "photo.raw", 3000, 0x3543, "2015-03-04 22:10:44"},
        {"s3_level2_stored_empty_lh5.lzh", "zero.txt", 0, 0, "2015-03-04 22:10:44"},
        {"s3_level2_stored_empty_lh5.lzh", "log.txt", 12000, 0x0cb2, "2015-03-04 22:10:44"},
        {"s4_level2_windows_style.lzh", "作業/表計算.csv", 1500, 0xda80, "2004-08-09 10:11:14"},
        {"s5_level1_bad_crc.lzh", "GOOD.TXT", 18, 0xdc63, "1995-06-07 08:09:10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.name);
        // A new folder for each case: the names may repeat between archives, and extraction
        // refuses a target that exists.
        TempDir target;
        const std::string data = extracted(sample(c.file), c.name, target);
        EXPECT_EQ(data.size(), c.size);
        EXPECT_EQ(crc16(data.data(), data.size()), c.crc);
        struct stat st {};
        // The path is built from the listed name, so for "フォルダ/list.txt" this also shows that the
        // folder was made below the target.
        ASSERT_EQ(stat((target.folder() + c.name).c_str(), &st), 0);
        char when[32];
        // gmtime prints the file time as UTC, so the table holds for times that a header keeps as
        // local time just when the tests run with TZ=UTC.
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::gmtime(&st.st_mtime));
        EXPECT_STREQ(when, c.time);
        EXPECT_TRUE(leftovers(target.path()).empty());
    }
}

// Whether a CRC fits is known only after all the data is unpacked, so by the time of the failure
// there may be output to take back. An empty folder afterwards covers the file itself, any
// temporary file and any folder made for it.
TEST(Extract, CrcMismatchLeavesNoFileAndNoFolder)
{
    TempDir target;
    Status s;
    extracted(sample("s5_level1_bad_crc.lzh"), "BROKEN.TXT", target, &s);
    EXPECT_EQ(s.code(), Code::CrcError);
    EXPECT_NE(s.message().find("CRC"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(target.path()));

    // A damaged entry in a folder: the folders made for it go again.
    FixtureEntry bad{.name = "f.txt", .dir = "made\xFFhere\xFF", .data = "data", .crc = 0x1234};
    // The entry records 0x1234 in place of the CRC of "data". Each 0xFF in its folder field ends
    // one folder, so it is listed as "made/here/f.txt".
    const std::string archive = target.write("bad.lzh", gravlin::test::archiveOf({gravlin::test::level2Entry(bad)}));
    // A second folder is needed because `target` now holds bad.lzh and could not be checked for
    // being empty.
    TempDir inner;
    extracted(archive, "made/here/f.txt", inner, &s);
    EXPECT_EQ(s.code(), Code::CrcError);
    EXPECT_TRUE(fs::is_empty(inner.path()));
}

TEST(Extract, NeverReplacesAFile)
{
    TempDir target;
    target.write("letter.txt", "mine");
    Status s;
    extracted(sample("s1_level0_lh5.lzh"), "letter.txt", target, &s);
    EXPECT_EQ(s.code(), Code::TargetExists);
    EXPECT_EQ(readFile(target.folder() + "letter.txt"), "mine");
    EXPECT_TRUE(leftovers(target.path()).empty());

    // Not through a dangling symbolic link either.
    fs::create_symlink(target.path() / "nowhere", target.path() / "data.csv");
    // A check that follows links would find no file behind data.csv, and creating the file would
    // then make "nowhere" through the link. The link itself has to count as an existing target.
    extracted(sample("s1_level0_lh5.lzh"), "data.csv", target, &s);
    EXPECT_EQ(s.code(), Code::TargetExists);
    EXPECT_FALSE(fs::exists(target.path() / "nowhere"));
}

TEST(Extract, RefusesNamesThatLeaveTheFolderAndLinks)
{
    TempDir work;
    const fs::path outside = work.path() / "outside";
    fs::create_directory(outside);
    std::string symlinkMode = "\xFF\xA1";   // 0120777
    // Absolute names point into the test's own folder: a fault shows there
    // and touches nothing else on the machine.
    const std::string absolute = (outside / "escape.txt").string();
    std::string backslashed = absolute;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    struct Case {
        const char *what;
        FixtureEntry entry;
        std::string name;
        Code code;
        const char *why = "";   ///< in the message
    } cases[] = {
        {"parent in name", {.name = "../escape.txt", .data = "x"}, "../escape.txt", Code::UnsafeName, "leave"},
        {"parent in folder", {.name = "escape.txt", .dir = "a\xFF..\xFF..\xFF", .data = "x"}, "a/../../escape.txt", Code::UnsafeName},
        {"absolute", {.name = absolute, .data = "x"}, absolute, Code::UnsafeName},
        {"backslash absolute", {.name = backslashed, .data = "x"}, absolute, Code::UnsafeName},
        {"symbolic link", {.name = "link", .data = "/etc/passwd", .extensions = {gravlin::test::extension(0x50, symlinkMode)}}, "link", Code::UnsafeName},
        {"directory entry", {.name = "", .dir = "dir\xFF", .method = "-lhd-"}, "dir/", Code::NotFound},
        {"unknown method", {.name = "odd.bin", .data = "x", .method = "-zz9-"}, "odd.bin", Code::Unsupported},
        {"NUL in a level-2 name", {.name = std::string("m.txt\0c", 7), .data = "x"}, "m.txt\\x00c", Code::UnsafeName, "NUL"},
        {"empty folder in the name", {.name = "f.txt", .dir = "a\xFF\xFF", .data = "x"}, "a//f.txt", Code::UnsafeName, "names no file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir target;
        const std::string archive = work.write("a.lzh", gravlin::test::archiveOf({gravlin::test::level2Entry(c.entry)}));
        const Status s = extractEntry(archive, c.name, (target.path() / "sub").string() + "/");
        // The target folder does not even exist: nothing may be made outside.
        fs::create_directory(target.path() / "sub");
        const Status again = extractEntry(archive, c.name, (target.path() / "sub").string() + "/");
        EXPECT_EQ(again.code(), c.code) << again.message();
        EXPECT_NE(again.message().find(c.why), std::string::npos) << again.message();
        EXPECT_FALSE(s.ok());
        EXPECT_TRUE(fs::is_empty(target.path() / "sub"));
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(target.path() / "escape.txt"));
        EXPECT_FALSE(fs::exists(absolute));
    }

    // A folder of the name that is a symbolic link in the target folder.
    TempDir target;
    fs::create_directory_symlink(outside, target.path() / "sub");
    FixtureEntry through{.name = "x.txt", .dir = "sub\xFF", .data = "x"};
    const std::string archive = work.write("b.lzh", gravlin::test::archiveOf({gravlin::test::level2Entry(through)}));
    EXPECT_EQ(extractEntry(archive, "sub/x.txt", target.folder()).code(), Code::UnsafeName);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST(Extract, FindsEntriesByTheListedNameOnly)
{
    // One folder serves all three lookups because each of them must fail and leave it empty.
    TempDir target;
    Status s;
    extracted(sample("s5_level1_bad_crc.lzh"), "good.txt", target, &s);   // the name is GOOD.TXT
    EXPECT_EQ(s.code(), Code::NotFound);
    extracted(sample("s5_level1_bad_crc.lzh"), "*.TXT", target, &s);      // no wildcards
    EXPECT_EQ(s.code(), Code::NotFound);
    extracted(sample("s2_level1_sjis_dir.lzh"), "list.txt", target, &s);  // the folder is part of the name
    EXPECT_EQ(s.code(), Code::NotFound);
    EXPECT_TRUE(fs::is_empty(target.path()));
}

// Entries whose names differ only in bytes that are no text, and entries
// that share one stored name, at every header level: each is listed under a
// name of its own, and extraction and deletion take exactly that entry.
TEST(EntryNames, EveryEntryIsReachedByItsOwnListedName)
{
    using gravlin::test::archiveOf;
    // `stored` is what the header holds and `listed` is what the user types. A byte that is no
    // text is shown as "\x" and two hex digits, and the second entry of one name gets "\#2" added.
    // The tab stays as it is.
    struct Case {
        std::string stored;   // as stored (level 0: the whole path)
        std::string listed;
        std::string data;
    };
    const std::vector<Case> entries = {
        {"caf\xE9.txt", "caf\\xE9.txt", "first"},
        {"caf\xE8.txt", "caf\\xE8.txt", "second"},
        {"same.txt", "same.txt", "third"},
        {"same.txt", "same.txt\\#2", "fourth"},
        {"a\tb.txt", "a\tb.txt", "fifth"},
    };
    for (int level = 0; level <= 2; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::vector<std::string> parts;
        for (const Case &c : entries) {
            FixtureEntry e{.name = c.stored, .data = c.data};
            parts.push_back(level == 0 ? gravlin::test::level0Entry(e)
                            : level == 1 ? gravlin::test::level1Entry(e)
                                         : gravlin::test::level2Entry(e));
        }
        TempDir dir;
        const std::string archive = dir.write("names.lzh", archiveOf(parts));
        std::string listing;
        // Each name must stand on a line of its own. The line breaks around the searched text keep
        // "same.txt" from being found inside "same.txt\#2".
        ASSERT_TRUE(listArchive(archive, "*", listing).ok());
        for (const Case &c : entries)
            EXPECT_NE(listing.find("\n" + c.listed + "\n"), std::string::npos) << c.listed << "\n" << listing;

        // Each comes out under its own bytes with its own data.
        for (const Case &c : entries) {
            // The second "same.txt" has its own check below, which shows that the suffix serves to
            // find the entry and does not become part of the file name.
            if (c.listed.find("\\#") != std::string::npos)
                continue;
            TempDir out;
            ExtractedEntry written;
            ASSERT_TRUE(extractEntry(archive, c.listed, out.folder(), &written).ok()) << c.listed;
            // Compared as hex text, so that a failure prints readable digits instead of bytes that
            // are no valid text.
            EXPECT_EQ(gravlin::hexText(written.file), gravlin::hexText(c.stored));
            EXPECT_EQ(gravlin::hexText(written.stored), gravlin::hexText(c.stored));
            EXPECT_EQ(readFile(out.folder() + c.stored), c.data);
        }
        TempDir out;
        ExtractedEntry written;
        ASSERT_TRUE(extractEntry(archive, "same.txt\\#2", out.folder(), &written).ok());
        EXPECT_EQ(written.file, "same.txt");
        EXPECT_EQ(readFile(out.folder() + "same.txt"), "fourth");

        // Deleting the second of two alike names keeps the first.
        ASSERT_TRUE(deleteEntry(archive, "caf\\xE8.txt").ok());
        // Of the five entries the second and the fourth are now gone, so the three left are the
        // first "caf" name, "same.txt" and the one with the tab.
        ASSERT_TRUE(deleteEntry(archive, "same.txt\\#2").ok());
        const ArchiveLayout left = layoutOf(archive);
        ASSERT_EQ(left.entries.size(), 3u);
        EXPECT_EQ(gravlin::hexText(left.entries[0].rawFile), gravlin::hexText("caf\xE9.txt"));
        EXPECT_EQ(left.entries[1].rawFile, "same.txt");
        // The name cannot tell which "same.txt" survived, but the CRC can: it must be that of
        // "third", the data of the first one.
        EXPECT_EQ(left.entries[1].crc, gravlin::test::plainCrc16("third"));
        EXPECT_EQ(left.entries[2].rawFile, "a\tb.txt");
        // With a single "same.txt" left there is no second one to number, so the old listed name
        // finds nothing.
        EXPECT_EQ(deleteEntry(archive, "same.txt\\#2").code(), Code::NotFound);
    }
}

// Runs over header levels 0, 1 and 2. The comparison covers header and packed data, so a delete
// that packed an entry again or rewrote its header would fail even if the contents came out right.
// The sample with the wrong CRC must pass as well: a delete does not depend on the data being
// intact.
TEST(Delete, RemovesOneEntryAndCopiesTheOthersByteForByte)
{
    for (const char *file : {"s1_level0_lh5.lzh", "s2_level1_sjis_dir.lzh", "s3_level2_stored_empty_lh5.lzh",
                             "s4_level2_windows_style.lzh", "s5_level1_bad_crc.lzh"}) {
        SCOPED_TRACE(file);
        TempDir dir;
        const std::string archive = copySample(dir, file);
        const auto before = entryBytes(archive);
        std::vector<std::string> names = namesIn(archive);
        // The last entry, so the new archive must be ended correctly right after the entry before
        // it.
        const std::string doomed = names.back();
        ASSERT_TRUE(deleteEntry(archive, doomed).ok());
        auto after = entryBytes(archive);
        EXPECT_EQ(after.count(doomed), 0u);
        EXPECT_EQ(after.size(), before.size() - 1);
        for (const auto &[name, bytes] : after)
            EXPECT_EQ(bytes, before.at(name)) << name;
        Status read;
        layoutOf(archive, &read);
        EXPECT_TRUE(read.ok());
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

TEST(Delete, LeavesTheArchiveAloneWhenItCannot)
{
    TempDir dir;
    const std::string archive = copySample(dir, "s3_level2_stored_empty_lh5.lzh");
    const std::string original = readFile(archive);
    // A name that is not in the archive and an empty name give different codes: the first is a
    // failed lookup, the second a wrong call.
    EXPECT_EQ(deleteEntry(archive, "missing.txt").code(), Code::NotFound);
    EXPECT_EQ(deleteEntry(archive, "").code(), Code::BadArguments);

    // A truncated archive is not rewritten: what lay beyond the damage would be lost.
    const std::string cut = dir.write("cut.lzh", original.substr(0, original.size() - 100));
    const Status s = deleteEntry(cut, "photo.raw");
    EXPECT_EQ(s.code(), Code::Damaged);
    // The message has to tell the user that the archive is as it was, not just that it is damaged.
    EXPECT_NE(s.message().find("not changed"), std::string::npos);
    EXPECT_EQ(readFile(cut), original.substr(0, original.size() - 100));
    EXPECT_EQ(readFile(archive), original);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// Several names in one delete are all resolved against the archive as it is
// before anything is written ("x.txt\#3" stays the third x.txt, whichever
// others go), and leave it in one rewrite; a call with a name that is empty,
// given twice or found nowhere changes nothing.
TEST(Delete, SeveralNamesAreResolvedTogetherAndRemovedInOneRewrite)
{
    using gravlin::test::archiveOf;
    using gravlin::test::level2Entry;
    const std::vector<std::string> data = {"AAAA", "BBBB", "CCCC", "y"};
    const std::string bytes = archiveOf({level2Entry(FixtureEntry{.name = "x.txt", .data = data[0]}),
                                         level2Entry(FixtureEntry{.name = "x.txt", .data = data[1]}),
                                         level2Entry(FixtureEntry{.name = "y.txt", .data = data[3]}),
                                         level2Entry(FixtureEntry{.name = "x.txt", .data = data[2]})});
    const struct {
        std::vector<std::string> names;
        Code code;
        std::vector<std::string> left;   // the data of the entries left, in order
    } cases[] = {
        {{"x.txt", "x.txt\\#2"}, Code::Ok, {"y", "CCCC"}},
        {{"x.txt\\#3", "x.txt"}, Code::Ok, {"BBBB", "y"}},
        {{"x.txt\\#2", "x.txt\\#3"}, Code::Ok, {"AAAA", "y"}},
        {{"x.txt\\#2", "y.txt", "x.txt\\#3", "x.txt"}, Code::Ok, {}},
        {{"x.txt\\#2"}, Code::Ok, {"AAAA", "y", "CCCC"}},
        {{"x.txt", "x.txt"}, Code::BadArguments, {}},
        {{"x.txt", ""}, Code::BadArguments, {}},
        {{}, Code::BadArguments, {}},
        {{"x.txt", "x.txt\\#4"}, Code::NotFound, {}},
        {{"x.txt\\#2", "X.TXT"}, Code::NotFound, {}},
    };
    for (const auto &c : cases) {
        std::string what;
        for (const std::string &name : c.names)
            what += "[" + name + "]";
        SCOPED_TRACE(what);
        TempDir dir;
        const std::string archive = dir.write("three.lzh", bytes);
        const Status status = deleteEntries(archive, c.names);
        EXPECT_EQ(status.code(), c.code) << status.message();
        if (!status.ok()) {
            EXPECT_EQ(readFile(archive), bytes);
            continue;
        }
        std::vector<std::string> left;
        const ArchiveLayout layout = layoutOf(archive);
        for (const EntryHeader &entry : layout.entries)
            for (const std::string &d : data)
                if (entry.crc == gravlin::test::plainCrc16(d))
                    left.push_back(d);
        EXPECT_EQ(left, c.left);
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

// Layout of the archive: stub, a.txt (level 2), b.txt (level 1), the end byte 0x00, then a
// trailer. Deleting a.txt must take out exactly its bytes and join what lies on either side.
TEST(Delete, KeepsStubTrailerPermissionsAndLinks)
{
    TempDir dir;
    const std::string a = gravlin::test::level2Entry({.name = "a.txt", .data = "first"});
    const std::string b = gravlin::test::level1Entry({.name = "b.txt", .data = "second"});
    const std::string stub = "MZ self-extractor stub";
    const std::string archive = dir.write("sfx.lzh", stub + a + b + std::string(1, '\0') + "signature");
    ::chmod(archive.c_str(), 0640);
    fs::create_symlink(archive, dir.path() / "link.lzh");
    // The delete goes through the link. A rewrite that put its new file in the link's place would
    // turn the link into a regular file and leave the real archive unchanged, so the link has to
    // be followed first.
    ASSERT_TRUE(deleteEntry((dir.path() / "link.lzh").string(), "a.txt").ok());
    EXPECT_EQ(readFile(archive), stub + b + std::string(1, '\0') + "signature");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.lzh"));
    // 0640 is owner read and write, group read. A newly created file would get its mode from the
    // process defaults, so the mode must be carried over.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(Delete, TheLastEntryLeavesAnEmptyArchiveWhateverFollowsItsEnd)
{
    // Bytes after the end byte are kept; once no entry is left before them
    // they must not be read as entries (or as damage) of the archive. A
    // checked header among them would be (a 0x00 at the start may be a
    // program's stub): that delete is refused.
    std::string badSum = gravlin::test::level0Entry({.name = "fake.txt", .data = "no entry"});
    badSum[1] = static_cast<char>(badSum[1] ^ 0x55);
    const struct {
        const char *what;
        std::string tail;
        bool deleted;
    } cases[] = {
        {"a checked header", gravlin::test::level2Entry({.name = "hidden.txt", .data = "after the end"}), false},
        {"a header whose checksum fails", badSum, true},
        {"text", "signature", true},
        {"zeros", std::string(127, '\0'), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string a = gravlin::test::level2Entry({.name = "a.txt", .data = "only entry"});
        const std::string bytes = a + std::string(1, '\0') + c.tail;
        const std::string archive = dir.write("tail.lzh", bytes);
        ASSERT_EQ(namesIn(archive), std::vector<std::string>{"a.txt"});
        const Status deleted = deleteEntry(archive, "a.txt");
        if (c.deleted) {
            ASSERT_TRUE(deleted.ok()) << deleted.message();
            EXPECT_EQ(readFile(archive), std::string(1, '\0') + c.tail);
            Status read;
            EXPECT_TRUE(layoutOf(archive, &read).entries.empty());
            EXPECT_TRUE(read.ok()) << read.message();
        } else {
            EXPECT_EQ(deleted.code(), Code::Unsupported) << deleted.message();
            EXPECT_EQ(readFile(archive), bytes);
        }
        const std::string file = dir.write("f.txt", "new");
        ASSERT_TRUE(addFile(archive, file, dir.folder()).ok());
        const std::vector<std::string> expected = c.deleted ? std::vector<std::string>{"f.txt"}
                                                            : std::vector<std::string>{"a.txt", "f.txt"};
        EXPECT_EQ(namesIn(archive), expected);
    }
}

namespace {

// The only entry of each header level, to put after each kind of stub.
std::vector<std::pair<std::string, std::string>> onlyEntries()
{
    // The same name and data at each level, so a difference between the runs can come only from
    // the header format or the stub.
    const FixtureEntry only{.name = "only.txt", .data = "the only entry"};
    return {{"level 0", gravlin::test::level0Entry(only)},
            {"level 1", gravlin::test::level1Entry(only)},
            {"level 2", gravlin::test::level2Entry(only)}};
}

} // namespace

// Tries each stub with each header level. Once the last entry is gone no header marks where the
// stub ends, yet the file must still read as an empty archive, and a following add must place its
// entry at the same offset.
TEST(SelfExtractor, DeletingTheLastEntryLeavesAnEmptyArchiveThatTakesAnAdd)
{
    for (const gravlin::test::Stub &stub : gravlin::test::selfExtractorStubs()) {
        for (const auto &[level, entry] : onlyEntries()) {
            SCOPED_TRACE(stub.what + ", " + level);
            TempDir dir;
            const std::string archive = dir.write("sfx.lzh", stub.bytes + entry + std::string(1, '\0'));
            ASSERT_EQ(namesIn(archive), std::vector<std::string>{"only.txt"});
            // The first header has to be found right behind the stub. A smaller offset would mean
            // that part of the program was taken for an entry.
            ASSERT_EQ(layoutOf(archive).firstHeader, stub.bytes.size());

            const Status deleted = deleteEntry(archive, "only.txt");
            ASSERT_TRUE(deleted.ok()) << deleted.message();
            // The stub stays byte for byte, and a single 0x00 after it marks the empty archive.
            EXPECT_EQ(readFile(archive), stub.bytes + std::string(1, '\0'));
            std::string listing;
            const Status listed = listArchive(archive, "*.*", listing);
            EXPECT_TRUE(listed.ok()) << listed.message();
            // The count of line breaks equals that of the heading and the footer alone, so no
            // entry is listed.
            EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), kListingHeaderLines + kListingFooterLines)
                << listing;

            const std::string file = dir.write("src/f.txt", "added after the stub");
            const Status added = addFile(archive, file, dir.folder() + "src/");
            ASSERT_TRUE(added.ok()) << added.message();
            EXPECT_EQ(readFile(archive).substr(0, stub.bytes.size()), stub.bytes);
            Status read;
            // Reading the archive again finds the new entry at the offset of the deleted one, so
            // the add left nothing between stub and header.
            EXPECT_EQ(layoutOf(archive, &read).firstHeader, stub.bytes.size());
            EXPECT_TRUE(read.ok()) << read.message();
            EXPECT_EQ(namesIn(archive), std::vector<std::string>{"f.txt"});
            TempDir out;
            EXPECT_EQ(extracted(archive, "f.txt", out), "added after the stub");
        }
    }
}

TEST(SelfExtractor, WhatTheStubOrTheBytesAfterTheEndHideNeverBecomeAnEntry)
{
    using gravlin::test::level0Entry;
    using gravlin::test::level2Entry;
    const std::string stub = gravlin::test::programStub() + "more stub";
    const std::string first = level2Entry({.name = "first.txt", .data = "first entry"});
    const std::string second = level2Entry({.name = "second.txt", .data = "second entry"});
    const std::string end(1, '\0');
    const std::string hidden = level2Entry({.name = "hidden.txt", .data = "after the end"});
    // A level-0 header for no data whose last byte (its CRC's high byte, 0)
    // is left out: the stub ends with it, so it checks only when a 0x00
    // follows the stub, as after deleting the last entry.
    const std::string halfHeader = level0Entry({.name = "hidden.txt", .data = ""});
    // While first.txt follows, the byte after the stub is the start of its header and the cut
    // header stays incomplete. After a delete the end byte would follow, and the stub would seem
    // to hold hidden.txt.
    const std::string stubEndingInAHeader = "MZ stub " + halfHeader.substr(0, halfHeader.size() - 1);
    struct Case {
        const char *what;
        std::string bytes;
        const char *doomed;
        std::vector<std::string> left;   ///< empty: the delete is refused
    } cases[] = {
        {"entries after the end byte, the first of two deleted", stub + first + second + end + hidden, "first.txt",
         {"second.txt"}},
        {"entries after the end byte, the last one deleted", stub + first + end + hidden, "first.txt", {}},
        {"a header completed by the end byte", stubEndingInAHeader + first + end, "first.txt", {}},
    };
    // In the first case second.txt remains and the end byte behind it keeps hidden.txt out. In the
    // second, stub, end byte and hidden.txt would be left, and a search for the first header
    // behind the stub could reach the hidden one. Without a stub the same tail is harmless, as the
    // file then begins with its end byte.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string archive = dir.write("sfx.lzh", c.bytes);
        const std::vector<std::string> listed = namesIn(archive);
        ASSERT_EQ(listed.front(), "first.txt");
        const Status deleted = deleteEntry(archive, c.doomed);
        if (c.left.empty()) {
            // No archive can be written that reads as empty here: refused.
            EXPECT_EQ(deleted.code(), Code::Unsupported) << deleted.message();
            EXPECT_NE(deleted.message().find("not changed"), std::string::npos) << deleted.message();
            // Refused means untouched: the archive still holds first.txt, byte for byte.
            EXPECT_EQ(readFile(archive), c.bytes);
            EXPECT_TRUE(leftovers(dir.path()).empty());
        } else {
            ASSERT_TRUE(deleted.ok()) << deleted.message();
            EXPECT_EQ(namesIn(archive), c.left);
        }
        // An add keeps what the stub and the end hide hidden.
        const std::string file = dir.write("src/f.txt", "added");
        ASSERT_TRUE(addFile(archive, file, dir.folder() + "src/").ok());
        // After a refused delete the old entries are all still there, so the second case expects
        // first.txt and f.txt. After a delete that worked, the first case expects second.txt and
        // f.txt.
        std::vector<std::string> expected = c.left.empty() ? listed : c.left;
        expected.push_back("f.txt");
        EXPECT_EQ(namesIn(archive), expected);
    }
}

// Amiga LhA's archives: a folder stored as an empty file named "folder/",
// and file comments after a NUL in the name. The folder entry is one, not a
// file to extract or delete; an entry is found by its name's bytes (and its
// place among those that share them), never by the comment; a rewrite
// copies every entry it keeps byte for byte, comment and folder included.
TEST(AmigaArchive, FoldersAndCommentsSurviveExtractDeleteAndAdd)
{
    for (int level = 0; level <= 1; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto entry = [level](FixtureEntry e) {
            e.os = 'A';
            return level == 0 ? gravlin::test::level0Entry(e) : gravlin::test::level1Entry(e);
        };
        const std::string folder = entry({.name = "amiga/"});
        const std::string inFolder = level == 0 ? entry({.name = "amiga/f.txt", .data = "in the folder"})
                                                : entry({.name = "f.txt", .dir = "amiga\xFF", .data = "in the folder"});
        const std::string first = entry({.name = std::string("metadata.txt\0first comment", 26), .data = "first"});
        const std::string second = entry({.name = std::string("metadata.txt\0second comment", 27), .data = "second"});
        const std::string other = entry({.name = "other.txt", .data = "other"});
        using gravlin::test::archiveOf;
        TempDir dir;
        const std::string archive = dir.write("amiga.lha", archiveOf({folder, inFolder, first, second, other}));

        std::string listing;
        ASSERT_TRUE(listArchive(archive, "*", listing).ok());
        for (const char *name : {"amiga/f.txt", "metadata.txt", "metadata.txt\\#2", "other.txt"})
            EXPECT_NE(listing.find(std::string("\n") + name + "\n"), std::string::npos) << name << "\n" << listing;
        EXPECT_EQ(listing.find("\namiga/\n"), std::string::npos) << listing;
        EXPECT_NE(listing.find(" 4 files\n"), std::string::npos) << listing;

        // The folder is no file; each comment's entry comes out under the name.
        TempDir out;
        EXPECT_EQ(extractEntry(archive, "amiga/", out.folder()).code(), Code::NotFound);
        EXPECT_TRUE(fs::is_empty(out.path()));
        ExtractedEntry written;
        ASSERT_TRUE(extractEntry(archive, "metadata.txt\\#2", out.folder(), &written).ok());
        EXPECT_EQ(written.file, "metadata.txt");
        EXPECT_EQ(written.stored, "metadata.txt");
        EXPECT_EQ(readFile(out.folder() + "metadata.txt"), "second");
        EXPECT_EQ(extracted(archive, "amiga/f.txt", out), "in the folder");

        // Deletes take exactly the entries named and copy the rest as stored.
        const std::string original = readFile(archive);
        EXPECT_EQ(deleteEntry(archive, "amiga/").code(), Code::NotFound);
        EXPECT_EQ(readFile(archive), original);
        ASSERT_TRUE(deleteEntries(archive, {"other.txt", "metadata.txt"}).ok());
        EXPECT_EQ(readFile(archive), archiveOf({folder, inFolder, second}));
        ASSERT_TRUE(deleteEntry(archive, "amiga/f.txt").ok());
        EXPECT_EQ(readFile(archive), archiveOf({folder, second}));

        // An add keeps them too; a file of the commented entry's name
        // replaces that entry (an update of the file).
        const std::string added = dir.write("src/new.txt", "new file");
        ASSERT_TRUE(addFile(archive, added, dir.folder() + "src/").ok());
        EXPECT_EQ(readFile(archive).substr(0, folder.size() + second.size()), folder + second);
        EXPECT_EQ(namesIn(archive), (std::vector<std::string>{"amiga/", "metadata.txt", "new.txt"}));
        const std::string update = dir.write("src/metadata.txt", "updated");
        ASSERT_TRUE(addFile(archive, update, dir.folder() + "src/").ok());
        EXPECT_EQ(readFile(archive).substr(0, folder.size()), folder);
        EXPECT_EQ(namesIn(archive), (std::vector<std::string>{"amiga/", "new.txt", "metadata.txt"}));
        TempDir again;
        EXPECT_EQ(extracted(archive, "metadata.txt", again), "updated");
        Status read;
        layoutOf(archive, &read);
        EXPECT_TRUE(read.ok()) << read.message();
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

TEST(Add, CreatesReplacesAndKeepsTheOthers)
{
    TempDir dir;
    const std::string archive = dir.folder() + "new.lzh";
    const std::string src = dir.folder() + "src/";
    const std::string first = dir.write("src/notes.txt", compressible(5000));
    // The archive does not exist yet and the add creates it. With src as base folder the entry is
    // stored as "notes.txt", without the path before it.
    ASSERT_TRUE(addFile(archive, first, src).ok());
    EXPECT_EQ(namesIn(archive), std::vector<std::string>{"notes.txt"});

    // An existing empty file (made by a save dialog, say) becomes the archive.
    const std::string empty = dir.write("empty.lzh", "");
    ASSERT_TRUE(addFile(empty, first, src).ok());
    EXPECT_EQ(namesIn(empty), std::vector<std::string>{"notes.txt"});

    const std::string second = dir.write("src/other.bin", randomBytes(3000, 1));
    ASSERT_TRUE(addFile(archive, second, src).ok());
    // Taken before the replacement, to show that the other entry is copied as it is and not packed
    // again.
    const auto before = entryBytes(archive);

    // Same name again: replaced (moved to the end), the other entry unchanged.
    dir.write("src/notes.txt", compressible(7000));
    ASSERT_TRUE(addFile(archive, first, src).ok());
    EXPECT_EQ(namesIn(archive), (std::vector<std::string>{"other.bin", "notes.txt"}));
    EXPECT_EQ(entryBytes(archive).at("other.bin"), before.at("other.bin"));
    TempDir out;
    // The old text is the beginning of the new one, so the full comparison with 7000 bytes is what
    // shows that the new data was stored.
    EXPECT_EQ(extracted(archive, "notes.txt", out), compressible(7000));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(Add, RoundTripsAllKindsOfFiles)
{
    TempDir dir;
    // `method` is the expected choice: "-lh5-" where packing makes the data smaller, "-lh0-" where
    // it does not, as with very short, empty or random data. The names test the encoding: in
    // Shift-JIS "ソ" and "表" end in 0x5C, the code of the backslash, and "ア" and "イ" end in the
    // codes of the letters A and C, so handling them byte by byte would break them.
    struct Case {
        std::string name;
        std::string data;
        const char *method;
    } cases[] = {
        {"with blanks and \"quotes\" and 'apostrophes'.txt", "quoted", "-lh0-"},
        {"  leading and trailing blanks  ", compressible(2000), "-lh5-"},
        {"表計算.csv", compressible(1500), "-lh5-"},
        {"ソ表アイ.TXT", "sjis with 0x5C and letter trail bytes", "-lh0-"},
        {"über.txt", "not shift-jis", "-lh0-"},
        {"empty.txt", "", "-lh0-"},
        {"compressible.bin", compressible(1 << 20), "-lh5-"},
        {"random.bin", randomBytes(1 << 20, 2), "-lh0-"},
    };
    const std::string archive = dir.folder() + "all.lzh";
    for (const Case &c : cases)
        ASSERT_TRUE(addFile(archive, dir.write("src/" + c.name, c.data), dir.folder() + "src/").ok()) << c.name;
    const ArchiveLayout layout = layoutOf(archive);
    // Must hold before the loop, which pairs entry i with case i; the archive keeps the order in
    // which files were added.
    ASSERT_EQ(layout.entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const EntryHeader &e = layout.entries[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listedName(e.rawDir, e.rawFile, e.osId), c.name);
        EXPECT_EQ(e.method, c.method);
        EXPECT_EQ(e.level, 2);
        // Shift-JIS names say Windows; a name that is UTF-8 only says Unix,
        // so that it reads back as UTF-8.
        EXPECT_EQ(e.osId, c.name == "über.txt" ? 'U' : 'W');
        EXPECT_EQ(e.originalSize, c.data.size());
        struct stat st {};
        ASSERT_EQ(::stat((dir.folder() + "src/" + c.name).c_str(), &st), 0);
        // An entry without a time gives -1 here, which fails the comparison instead of being
        // skipped.
        EXPECT_EQ(e.unixTime.value_or(-1), st.st_mtime);
        TempDir out;
        // The comparison is made inside EXPECT_TRUE so that a failure does not print up to a
        // megabyte of data.
        EXPECT_TRUE(extracted(archive, c.name, out) == c.data);
    }
    EXPECT_EQ(layout.entries[2].rawFile, "\x95\x5C\x8C\x76\x8E\x5A.csv");   // Shift-JIS on disk
    // Entry 6 is compressible.bin. It must shrink below a quarter of its size, 262144 of 1048576
    // bytes, so choosing the method without really packing would not pass.
    EXPECT_LT(layout.entries[6].packedSize, (1u << 20) / 4);
}

TEST(Add, HundredsOfEntriesListExtractAndDelete)
{
    TempDir dir;
    const std::string archive = dir.folder() + "many.lzh";
    const int count = 300;
    // Each file has a size of its own, from 100 bytes for file0.txt to 2193 for file299.txt, so
    // data taken from a neighbouring entry cannot pass for the right one.
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(addFile(archive, dir.write("src/file" + std::to_string(i) + ".txt", compressible(100 + i * 7)),
                            dir.folder() + "src/")
                        .ok());
    std::string listing;
    ASSERT_TRUE(listArchive(archive, "*.*", listing).ok());
    // Two lines for each entry and 8 for heading and footer: 608 line breaks for 300 entries.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 8 + 2 * count);
    // Removes 0, 3, 6 and so on up to 297, which is 100 entries, each by a rewrite of its own. The
    // loop below extracts the neighbours 1, 4, 7 up to 298, whose offsets have moved.
    for (int i = 0; i < count; i += 3)
        ASSERT_TRUE(deleteEntry(archive, "file" + std::to_string(i) + ".txt").ok());
    const auto names = namesIn(archive);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(count - 100));
    TempDir out;
    for (int i = 1; i < count; i += 3)
        EXPECT_EQ(extracted(archive, "file" + std::to_string(i) + ".txt", out), compressible(100 + i * 7));
}

TEST(Add, StoredNamesKeepTheFolders)
{
    // Relative to the base folder when there is one, else the whole path
    // less its leading "/", as tar stores it.
    const struct {
        const char *path;
        // The base matches by whole folders, with or without a "/" at its end. "/a/b" is thus no
        // base of "/a/bc/d.txt", although the text begins alike. A path that leaves no file name
        // below the base is refused, as is one with "..".
        const char *base;
        const char *stored;   // nullptr: refused
    } cases[] = {
        {"/a/b/c.txt", "", "a/b/c.txt"},
        {"//a//./b/c.txt", "", "a/b/c.txt"},
        {"rel/x.txt", "", "rel/x.txt"},
        {"/a/b/c.txt", "/", "a/b/c.txt"},
        {"/a/b/c.txt", "/a/", "b/c.txt"},
        {"/a/b/c.txt", "/a", "b/c.txt"},
        {"/a/b/c.txt", "/a/b/", "c.txt"},
        {"/a/bc/d.txt", "/a/b", nullptr},
        {"/x/y.txt", "/a/", nullptr},
        {"/a/../etc/passwd", "", nullptr},
        {"/a/b/", "", nullptr},
        {"/", "", nullptr},
        {"/a/b", "/a/b/", nullptr},
    };
    for (const auto &c : cases) {
        std::string stored;
        const bool ok = gravlin::lha::storedNameFor(c.path, c.base, stored);
        EXPECT_EQ(ok, c.stored != nullptr) << c.path << " in " << c.base;
        // A wrong result does not stop the loop, so the null pointer of a refused case must not
        // reach the comparison below.
        if (ok && c.stored) {
            EXPECT_EQ(stored, c.stored) << c.path << " in " << c.base;
        }
    }

    TempDir dir;
    const std::string archive = dir.folder() + "paths.lzh";
    const std::string a = dir.write("a/x.txt", "from a");
    // Two files called x.txt in different folders: the stored folder is all that keeps them apart.
    const std::string b = dir.write("b/x.txt", compressible(4000));
    const std::string sjis = dir.write("表計算/ソ表/メモ.txt", "in Shift-JIS folders");
    for (const std::string &file : {a, b, sjis})
        ASSERT_TRUE(addFile(archive, file).ok()) << file;
    // The folder without its leading "/", which is how a path is stored when no base is given.
    const std::string root = dir.folder().substr(1);
    EXPECT_EQ(namesIn(archive), (std::vector<std::string>{root + "a/x.txt", root + "b/x.txt",
                                                          root + "表計算/ソ表/メモ.txt"}));
    // The folders go into the folder field, each ended by 0xFF.
    const ArchiveLayout layout = layoutOf(archive);
    EXPECT_EQ(layout.entries[0].rawFile, "x.txt");
    std::string dirBytes = root + "a/";
    std::replace(dirBytes.begin(), dirBytes.end(), '/', '\xFF');
    EXPECT_EQ(layout.entries[0].rawDir, dirBytes);
    // The bytes of "表計算/ソ表/". The 0x5C bytes are second halves of characters and must stay; just
    // the real separators become 0xFF. The text is searched for because the path of the temporary
    // folder comes before it.
    EXPECT_NE(layout.entries[2].rawDir.find("\x95\x5C\x8C\x76\x8E\x5A\xFF\x83\x5C\x95\x5C\xFF"), std::string::npos);
    TempDir out;
    EXPECT_EQ(extracted(archive, root + "a/x.txt", out), "from a");
    EXPECT_EQ(extracted(archive, root + "b/x.txt", out), compressible(4000));
    EXPECT_EQ(extracted(archive, root + "表計算/ソ表/メモ.txt", out), "in Shift-JIS folders");

    // The same file again replaces only its own entry.
    dir.write("a/x.txt", "changed");
    ASSERT_TRUE(addFile(archive, a).ok());
    EXPECT_EQ(namesIn(archive).size(), 3u);
    // A new folder, because a/x.txt was already extracted into `out` and extraction does not
    // replace files.
    TempDir again;
    EXPECT_EQ(extracted(archive, root + "a/x.txt", again), "changed");
    // Replacing goes by the whole stored name; going by the file name alone would have removed
    // this entry too.
    EXPECT_EQ(extracted(archive, root + "b/x.txt", again), compressible(4000));

    // A file outside its base folder, or a path with "..", is refused.
    EXPECT_EQ(addFile(archive, a, dir.folder() + "b/").code(), Code::BadArguments);
    // The path leads to an existing file, so the refusal is due to the ".." and not to a missing
    // file.
    EXPECT_EQ(addFile(archive, dir.folder() + "a/../b/x.txt").code(), Code::BadArguments);
    EXPECT_EQ(namesIn(archive).size(), 3u);
}

TEST(Add, RefusesWhatItCannotAdd)
{
    TempDir dir;
    const std::string archive = copySample(dir, "s1_level0_lh5.lzh");
    const std::string original = readFile(archive);
    EXPECT_EQ(addFile(archive, dir.folder() + "missing.txt").code(), Code::CannotOpen);
    EXPECT_EQ(addFile(archive, dir.folder()).code(), Code::BadArguments);          // a folder
    EXPECT_EQ(addFile(archive, "").code(), Code::BadArguments);
    // Cut in the middle, the archive cannot be read to its end. An add that went ahead would drop
    // the part it could not read.
    const std::string damaged = dir.write("damaged.lzh", original.substr(0, 2000));
    const std::string file = dir.write("f.txt", "x");
    EXPECT_EQ(addFile(damaged, file).code(), Code::Damaged);
    EXPECT_EQ(readFile(damaged), original.substr(0, 2000));
    // Missing folders are not created for a new archive; the failure is reported as one of
    // writing.
    EXPECT_EQ(addFile(dir.folder() + "no/such/folder/a.lzh", file).code(), Code::WriteFailed);
    EXPECT_EQ(readFile(archive), original);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

namespace {

// Runs `command` while making sure that a blocking open of the named pipe
// cannot hang the test: if the command has not returned after a while, the
// pipe is opened from here as well (which lets a blocked open go on) and the
// test is told so. A command that never blocks finishes at once and the
// guard leaves without waiting.
bool returnsWithoutHanging(const std::string &fifo, const std::function<void()> &command)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool hung = false;
    std::thread guard([&] {
        std::unique_lock lock(mutex);
        // The condition is tested before the first wait and after each wake-up, so a command that
        // finished before this thread started, or a wake-up without cause, does no harm. wait_for
        // gives false only if `done` is still false after 20 seconds.
        if (!finished.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
            hung = true;
            // Opening for reading and writing gives the pipe both a reader and a writer, so a
            // blocked open goes on whichever side it was waiting for. O_NONBLOCK keeps this call
            // from blocking itself.
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            // The descriptor stays open until the command has returned, so the pipe does not lose
            // its other end while the command is still using it.
            finished.wait(lock, [&] { return done; });
            ::close(fd);
        }
    });
    command();
    {
        // Set under the mutex, so the change cannot fall between the guard's test of `done` and
        // its going to sleep, where the notification would be lost.
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    // The guard uses the locals of this function by reference, so it must end before they go. The
    // join also makes it safe to read `hung` without the lock.
    guard.join();
    return !hung;
}

} // namespace

TEST(Refuse, NamedPipesAsArchiveOrAsFileToAdd)
{
    TempDir dir;
    const std::string fifo = dir.folder() + "pipe.lzh";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string file = dir.write("f.txt", "some text");
    const std::string archive = copySample(dir, "s1_level0_lh5.lzh");
    const std::string original = readFile(archive);
    TempDir out;

    // The pipe takes each role in turn: archive to read, archive to rewrite, and file to add. Each
    // run has to be refused by file type, since simply opening a pipe for reading waits for a
    // writer.
    const struct {
        const char *what;
        std::function<Status()> run;
        Code code;
    } cases[] = {
        {"list", [&] { std::string text; return listArchive(fifo, "", text); }, Code::CannotOpen},
        {"extract", [&] { return extractEntry(fifo, "a.txt", out.folder()); }, Code::CannotOpen},
        {"delete", [&] { return deleteEntry(fifo, "a.txt"); }, Code::CannotOpen},
        {"add to", [&] { return addFile(fifo, file); }, Code::CannotOpen},
        {"add a pipe", [&] { return addFile(archive, fifo); }, Code::CannotOpen},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Status status;
        EXPECT_TRUE(returnsWithoutHanging(fifo, [&] { status = c.run(); }));
        EXPECT_EQ(status.code(), c.code);
        EXPECT_NE(status.message().find("not a regular file"), std::string::npos) << status.message();
    }
    // lstat looks at the name itself. The pipe must still be a pipe, not a regular file put in its
    // place by a rewrite.
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(readFile(archive), original);
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(Refuse, AnArchiveWhoseModeDeniesWritingIsNotRewritten)
{
    // The owner took away every write permission: delete and add leave the
    // archive alone, also when root runs them (root may write any file).
    TempDir dir;
    const std::string archive = copySample(dir, "s1_level0_lh5.lzh");
    ASSERT_EQ(::chmod(archive.c_str(), 0444), 0);
    const std::string original = readFile(archive);
    const std::string entry = namesIn(archive).front();
    const std::string file = dir.write("f.txt", "new entry");
    // Both commands run, delete first, while the list is being built; the loop then checks their
    // results. The permission bits have to be looked at explicitly, because root would get no
    // error from opening the file for writing.
    for (const Status &status : {deleteEntry(archive, entry), addFile(archive, file)}) {
        EXPECT_EQ(status.code(), Code::WriteFailed);
        EXPECT_NE(status.message().find("read-only"), std::string::npos) << status.message();
    }
    EXPECT_EQ(readFile(archive), original);
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(leftovers(dir.path()).empty());
    // Reading it is fine.
    TempDir out;
    EXPECT_TRUE(extractEntry(archive, entry, out.folder()).ok());
}

namespace {

// A small file system of its own, so that the disk can really fill up or be
// read-only. Needs root (tests run as root here); otherwise the test skips.
class ScratchMount {
public:
    explicit ScratchMount(const std::string &options)
    {
        // The mount covers the temporary folder, so the same path now leads to the small file
        // system. Without the rights for it the call fails and m_ok stays false, which the tests
        // must check before they use the folder.
        m_ok = ::mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
        // errno is read right after the mount, before another call can change it.
        m_error = m_ok ? std::string() : std::strerror(errno);
    }
    // The body runs before the members are destroyed, so the file system is gone before m_dir
    // cleans up its folder. MNT_DETACH takes the mount away at once, even if something in it is
    // still open.
    ~ScratchMount()
    {
        if (m_ok)
            ::umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    bool ok() const { return m_ok; }
    const std::string &error() const { return m_error; }
    std::string folder() const { return m_dir.folder(); }
    bool makeReadOnly()
    {
        // MS_REMOUNT changes the existing mount and keeps its files, so the archive must be
        // written before this call.
        return ::mount("tmpfs", m_dir.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    TempDir m_dir;
    bool m_ok = false;
    std::string m_error;
};

} // namespace

TEST(Rewrite, DiskFullLeavesTheArchiveIntact)
{
    ScratchMount disk("size=256k");
    if (!disk.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs to fill up (" << disk.error() << "; needs root)";
    TempDir elsewhere;
    // Random data does not shrink, so 400 KiB cannot fit on the disk of 256 KiB, whichever method
    // is chosen. The file lies elsewhere because it must itself exist in full.
    const std::string big = elsewhere.write("random.bin", randomBytes(400 * 1024, 3));
    const std::string archive = disk.folder() + "a.lzh";
    {
        // The stream is a temporary object and closes at the end of the statement, so the archive
        // is complete on disk before it is read back.
        std::ofstream(archive, std::ios::binary) << readFile(sample("s3_level2_stored_empty_lh5.lzh"));
    }
    const std::string original = readFile(archive);

    const Status added = addFile(archive, big);
    EXPECT_EQ(added.code(), Code::WriteFailed);
    EXPECT_NE(added.message().find("No space left"), std::string::npos) << added.message();
    EXPECT_EQ(readFile(archive), original);
    EXPECT_TRUE(leftovers(disk.folder()).empty());

    // Fill the disk, then delete: the new copy cannot be written either.
    {
        std::ofstream filler(disk.folder() + "filler", std::ios::binary);
        const std::string chunk(4096, 'f');
        // Writes blocks of 4 KiB until the disk refuses one; the failed stream ends the loop.
        while (filler.write(chunk.data(), chunk.size()))
            ;
    }
    // The result would be smaller than the archive, but the old file must stay until the new one
    // is complete, so even a delete needs free space.
    const Status deleted = deleteEntry(archive, "photo.raw");
    EXPECT_EQ(deleted.code(), Code::WriteFailed) << deleted.message();
    EXPECT_EQ(readFile(archive), original);
    EXPECT_TRUE(leftovers(disk.folder()).empty());

    // Extraction into the full disk leaves no partial file.
    const Status extracted = extractEntry(archive, "log.txt", disk.folder());
    EXPECT_EQ(extracted.code(), Code::WriteFailed);
    EXPECT_FALSE(fs::exists(disk.folder() + "log.txt"));
    EXPECT_TRUE(leftovers(disk.folder()).empty());
}

TEST(Rewrite, ReadOnlyFolderLeavesTheArchiveIntact)
{
    ScratchMount disk("size=1m");
    if (!disk.ok())
        GTEST_SKIP() << "cannot mount a tmpfs to make read-only (" << disk.error() << "; needs root)";
    const std::string archive = disk.folder() + "a.lzh";
    {
        std::ofstream(archive, std::ios::binary) << readFile(sample("s1_level0_lh5.lzh"));
    }
    const std::string original = readFile(archive);
    // Done after the archive was written and read. Unlike permission bits, a read-only file system
    // stops root as well, so the failure is real for tests that run as root.
    if (!disk.makeReadOnly())
        GTEST_SKIP() << "cannot remount the tmpfs read-only: " << std::strerror(errno);
    // The file to add must come from another folder, since nothing can be written to the disk any
    // more.
    TempDir elsewhere;
    const std::string file = elsewhere.write("f.txt", "new entry");
    EXPECT_EQ(addFile(archive, file).code(), Code::WriteFailed);
    EXPECT_EQ(deleteEntry(archive, "letter.txt").code(), Code::WriteFailed);
    // Creating a new archive must fail in the same way as rewriting one, and leave no file behind.
    EXPECT_EQ(addFile(disk.folder() + "new.lzh", file).code(), Code::WriteFailed);
    EXPECT_EQ(readFile(archive), original);
    EXPECT_FALSE(fs::exists(disk.folder() + "new.lzh"));
}
