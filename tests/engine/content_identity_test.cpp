// Content identity on real files: which found files hold the same bytes,
// files on disk and archive entries alike, and what is never grouped.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <functional>
#include <new>
#include <system_error>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "archiver/archiver_library.h"
#include "lha_fixtures.h"
#include "selection/content_identity.h"
#include "test_support.h"

namespace fs = std::filesystem;
using gravlin::CandidateSets;
using gravlin::ContentResult;
using gravlin::ContentSettings;
using gravlin::RunOutcome;
using gravlin::test::FixtureEntry;
using gravlin::test::randomBytes;
using gravlin::test::TempDir;

namespace {

// A found-file list built from files in a temporary folder.
class Found {
public:
    explicit Found(const TempDir &dir) : m_dir(dir) {}

    /// Writes a file and lists it.
    void file(const std::string &relative, const std::string &content)
    {
        m_dir.write(relative, content);
        add(relative, static_cast<int64_t>(content.size()));
    }
    /// Lists a path as it is on disk now.
    void add(const std::string &relative, int64_t size)
    {
        const fs::path full = m_dir.path() / relative;
        list.AddFile(full.filename().string(), full.parent_path().string() + "/", size, 0x5A6B2A4D);
        m_labels.push_back(relative);
    }
    /// Lists an archive entry.
    void entry(const std::string &archive, const std::string &name, int64_t size)
    {
        list.AddFile(name, m_dir.folder() + archive, size, 0x5A6B2A4D);
        m_labels.push_back(archive + ":" + name);
    }

    /// The groups as sets of labels, each group in list order.
    std::set<std::vector<std::string>> groups(const ContentResult &result) const
    {
        std::map<int, std::vector<std::string>> byNumber;
        for (std::size_t i = 0; i < result.group.size(); ++i)
            if (result.group[i] != 0)
                byNumber[result.group[i]].push_back(m_labels[i]);
        std::set<std::vector<std::string>> out;
        for (auto &entry : byNumber)
            out.insert(entry.second);
        return out;
    }

    TFile list;

private:
    const TempDir &m_dir;
    std::vector<std::string> m_labels;
};

using Groups = std::set<std::vector<std::string>>;
using gravlin::test::kArchiverLibrary;

ContentSettings withThreads(int threads)
{
    ContentSettings settings;
    settings.threads = threads;
    return settings;
}

// Every hash the comparison computes made equal: only the bytes can tell
// files apart then.
ContentSettings equalHashes(ContentSettings settings = {})
{
    settings.hooks.alterHash = [](const gravlin::Hash128 &) { return gravlin::Hash128{42, 42}; };
    return settings;
}

} // namespace

// Files on disk, each case with one and with several reader threads.
TEST(ContentIdentity, FilesOnDisk)
{
    const std::string big = randomBytes(3 * 1024 * 1024 + 17, 1);     // many blocks
    const std::string mid = randomBytes(10000, 2);
    const std::string head = randomBytes(4096, 3);
    const std::string small = randomBytes(100, 4);
    std::string lastByte = mid;
    lastByte.back() = static_cast<char>(lastByte.back() ^ 1);
    std::string bigLast = big;
    bigLast.back() = static_cast<char>(bigLast.back() ^ 1);
    std::string smallFirst = small;
    smallFirst.front() = static_cast<char>(smallFirst.front() ^ 1);
    std::string bigMiddle = big;
    bigMiddle[big.size() / 2] = static_cast<char>(bigMiddle[big.size() / 2] ^ 1);
    const std::string large = randomBytes(100000, 24);   // above the head stage
    const auto changedAt = [](std::string text, std::size_t at) {
        text[at] = static_cast<char>(text[at] ^ 0x80);
        return text;
    };
    // More files of one size than are read side by side: four contents, the
    // later ones differing from the first in one byte only.
    std::vector<std::pair<std::string, std::string>> many, manyLarge;
    Groups manyGroups, manyLargeGroups;
    {
        const std::string variants[] = {mid, changedAt(mid, 0), changedAt(mid, 5000), changedAt(mid, 9999)};
        const std::string largeVariants[] = {large, changedAt(large, 70000), changedAt(large, 99999)};
        std::map<int, std::vector<std::string>> members, largeMembers;
        for (int i = 0; i < 70; ++i) {
            const std::string name = "m/" + std::to_string(100 + i);
            many.emplace_back(name, variants[i % 4]);
            members[i % 4].push_back(name);
        }
        for (int i = 0; i < 40; ++i) {
            const std::string name = "l/" + std::to_string(100 + i);
            manyLarge.emplace_back(name, largeVariants[i % 3]);
            largeMembers[i % 3].push_back(name);
        }
        for (auto &[variant, names] : members)
            manyGroups.insert(names);
        for (auto &[variant, names] : largeMembers)
            manyLargeGroups.insert(names);
    }

    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;
        Groups expected;
    } cases[] = {
        {"identical pair", {{"a/x", mid}, {"b/y", mid}}, {{"a/x", "b/y"}}},
        {"identical large pair", {{"a/x", big}, {"b/x", big}, {"c/x", bigLast}}, {{"a/x", "b/x"}}},
        {"only the last byte differs", {{"a/x", mid}, {"b/x", lastByte}}, {}},
        {"the first byte differs", {{"a/x", small}, {"b/x", smallFirst}}, {}},
        {"same first 4 KiB, differing later",
         {{"a/x", head + "one"}, {"b/x", head + "two"}, {"c/x", head + "one"}},
         {{"a/x", "c/x"}}},
        {"exactly 4 KiB", {{"a/x", head}, {"b/x", head}}, {{"a/x", "b/x"}}},
        {"empty files never", {{"a/x", ""}, {"b/x", ""}}, {}},
        {"two groups of one size",
         {{"1", mid}, {"2", lastByte}, {"3", mid}, {"4", lastByte}, {"5", small}},
         {{"1", "3"}, {"2", "4"}}},
        {"large, one byte in the middle differs",
         {{"a/x", big}, {"b/x", bigMiddle}, {"c/x", bigMiddle}, {"d/x", big}},
         {{"a/x", "d/x"}, {"b/x", "c/x"}}},
        {"more of one size than are read side by side", many, manyGroups},
        {"more of one size and head than are read side by side", manyLarge, manyLargeGroups},
    };
    for (const bool sameHashes : {false, true}) {
        for (const int threads : {1, 3}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads)
                             + (sameHashes ? ", every hash equal" : ""));
                TempDir dir;
                Found found(dir);
                for (const auto &[name, content] : c.files)
                    found.file(name, content);
                const ContentSettings settings = sameHashes ? equalHashes(withThreads(threads)) : withThreads(threads);
                const ContentResult result =
                    gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list), settings);
                EXPECT_EQ(found.groups(result), c.expected);
                EXPECT_EQ(result.unreadable, 0);
                EXPECT_EQ(result.outcome, RunOutcome::Complete);
            }
        }
    }
}

// Each candidate is read at most once in full; files told apart by their
// first 4 KiB are not read further.
TEST(ContentIdentity, ReadsLittle)
{
    TempDir dir;
    Found found(dir);
    const std::string a = randomBytes(1 << 20, 5);
    const std::string b = randomBytes(1 << 20, 6);
    found.file("a", a);
    found.file("b", b);
    found.file("c", a);
    const ContentResult result = gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list));
    EXPECT_EQ(found.groups(result), (Groups{{"a", "c"}}));
    EXPECT_EQ(result.candidateBytes, 3u << 20);
    EXPECT_EQ(result.bytesRead, 3 * 4096u + (2u << 20));
}

// Hard links to one inode are one copy: never a group by themselves, and
// read once; with another copy of equal bytes every link joins its group.
TEST(ContentIdentity, HardLinks)
{
    const std::string content = randomBytes(200000, 7);
    std::string other = content;
    other[150000] ^= 1;
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;   // content, or "=name" for a link to name
        Groups expected;
        uint64_t bytesRead;
    } cases[] = {
        {"two links alone", {{"a", content}, {"b", "=a"}}, {}, 0},
        {"two links and a copy", {{"a", content}, {"b", "=a"}, {"c", content}},
         {{"a", "b", "c"}}, 2 * 4096u + 2 * content.size()},
        {"two links and a file that differs", {{"a", content}, {"b", "=a"}, {"c", other}},
         {}, 2 * 4096u + 2 * content.size()},
        {"two pairs of links", {{"a", content}, {"b", "=a"}, {"c", content}, {"d", "=c"}},
         {{"a", "b", "c", "d"}}, 2 * 4096u + 2 * content.size()},
    };
    for (const bool sameHashes : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (sameHashes ? ", every hash equal" : ""));
            TempDir dir;
            Found found(dir);
            for (const auto &[name, what] : c.files) {
                if (what.starts_with("=")) {
                    ASSERT_EQ(::link((dir.folder() + what.substr(1)).c_str(), (dir.folder() + name).c_str()), 0);
                    found.add(name, static_cast<int64_t>(content.size()));
                } else {
                    found.file(name, what);
                }
            }
            const ContentResult result = gravlin::compareContents(
                found.list, gravlin::sameSizeCandidates(found.list), sameHashes ? equalHashes() : ContentSettings{});
            EXPECT_EQ(found.groups(result), c.expected);
            EXPECT_EQ(result.bytesRead, c.bytesRead);
            EXPECT_EQ(result.unreadable, 0);
        }
    }

    // The same path listed twice is one file, not a copy of itself.
    TempDir dir3;
    Found twice(dir3);
    twice.file("a", content);
    twice.add("a", static_cast<int64_t>(content.size()));
    EXPECT_EQ(twice.groups(gravlin::compareContents(twice.list, gravlin::sameSizeCandidates(twice.list))), Groups{});
}

// Each grouped file comes with what its bytes were read from: the file's
// device, inode, size and times as they were (links share them), an
// archive entry its archive's.
TEST(ContentIdentity, ReportsWhatWasRead)
{
    TempDir dir;
    Found found(dir);
    const std::string content = randomBytes(70000, 25);
    found.file("a", content);
    ASSERT_EQ(::link((dir.folder() + "a").c_str(), (dir.folder() + "b").c_str()), 0);
    found.add("b", static_cast<int64_t>(content.size()));
    found.file("c", content);
    found.file("d", randomBytes(70000, 26));
    const ContentResult result = gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list));
    EXPECT_EQ(found.groups(result), (Groups{{"a", "b", "c"}}));
    ASSERT_EQ(result.compared.size(), 3u);
    const char *names[] = {"a", "b", "c"};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(result.compared[k].index, static_cast<int>(k));
        const std::optional<gravlin::FileIdentity> now = gravlin::identityAt(dir.folder() + names[k]);
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(result.compared[k].identity, *now);
    }
    EXPECT_TRUE(result.compared[0].identity.sameFile(result.compared[1].identity));
    EXPECT_FALSE(result.compared[0].identity.sameFile(result.compared[2].identity));
}

// Files that cannot be read or are no longer what the list says are never
// grouped, and are counted.
TEST(ContentIdentity, UnreadableFiles)
{
    const std::string content = randomBytes(9000, 8);
    struct Case {
        const char *what;
        std::function<void(const TempDir &)> spoil;   // before the comparison
        bool openFails = false;                       // vanishes right before it is opened
    } cases[] = {
        {"vanished before the comparison", [](const TempDir &d) { fs::remove(d.path() / "b"); }},
        {"vanished before it is opened", {}, true},
        {"grew since the search", [](const TempDir &d) { d.write("b", std::string(9001, 'x')); }},
        {"replaced by a symbolic link",
         [](const TempDir &d) {
             fs::remove(d.path() / "b");
             fs::create_symlink(d.path() / "a", d.path() / "b");
         }},
        {"replaced by a FIFO",
         [](const TempDir &d) {
             fs::remove(d.path() / "b");
             ASSERT_EQ(::mkfifo((d.folder() + "b").c_str(), 0600), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Found found(dir);
        found.file("a", content);
        found.file("b", content);
        found.file("c", content);
        if (c.spoil)
            c.spoil(dir);
        ContentSettings settings;
        if (c.openFails)
            settings.hooks.beforeOpen = [](const std::string &path) {
                if (path.ends_with("/b"))
                    ::unlink(path.c_str());
            };
        const ContentResult result =
            gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list), settings);
        EXPECT_EQ(found.groups(result), (Groups{{"a", "c"}}));
        EXPECT_EQ(result.unreadable, 1);
    }
}

// Without read permission (root reads everything, so this needs a user).
TEST(ContentIdentity, NoPermission)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may read any file; the vanished file stands in for it above";
    TempDir dir;
    Found found(dir);
    const std::string content = randomBytes(5000, 9);
    found.file("a", content);
    found.file("b", content);
    fs::permissions(dir.path() / "b", fs::perms::none);
    const ContentResult result = gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list));
    EXPECT_EQ(found.groups(result), Groups{});
    EXPECT_EQ(result.unreadable, 1);
}

// A file that changes while it is read is never grouped, whether its size or
// only its modification time changes.
TEST(ContentIdentity, ChangedWhileRead)
{
    const std::string content = randomBytes(1 << 20, 10);
    // A change in place with the modification time put back shows in the
    // change time only.
    {
        SCOPED_TRACE("same size and time, changed in place");
        TempDir dir;
        Found found(dir);
        found.file("a", content);
        found.file("b", content);
        found.file("c", content);
        ContentSettings settings = equalHashes();
        bool changed = false;
        settings.hooks.afterBlock = [&](const std::string &path, uint64_t) {
            if (changed || !path.ends_with("/b"))
                return;
            changed = true;
            struct stat before {};
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "x", 1, 10), 1);
            ::close(fd);
            const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        };
        const ContentResult result =
            gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list), settings);
        EXPECT_TRUE(changed);
        EXPECT_EQ(found.groups(result), (Groups{{"a", "c"}}));
        EXPECT_EQ(result.unreadable, 1);
    }
    for (const bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "grows" : "new time");
        TempDir dir;
        Found found(dir);
        found.file("a", content);
        found.file("b", content);
        found.file("c", content);
        ContentSettings settings;
        bool changed = false;
        settings.hooks.afterBlock = [&](const std::string &path, uint64_t) {
            if (changed || !path.ends_with("/b"))
                return;
            changed = true;
            if (grow) {
                dir.write("b", content + "more");
            } else {
                const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
                ::utimensat(AT_FDCWD, path.c_str(), times, 0);
            }
        };
        const ContentResult result =
            gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list), settings);
        EXPECT_TRUE(changed);
        EXPECT_EQ(found.groups(result), (Groups{{"a", "c"}}));
        EXPECT_EQ(result.unreadable, 1);
    }
}

class ArchiveContent : public ::testing::Test {
protected:
    void SetUp() override { gravlin::setArchiverLibraryPath(kArchiverLibrary); }
    void TearDown() override { gravlin::setArchiverLibraryPath({}); }

    static std::string archive(const TempDir &dir, const std::string &name, const std::vector<FixtureEntry> &entries)
    {
        std::vector<std::string> bytes;
        for (const FixtureEntry &e : entries)
            bytes.push_back(gravlin::test::level2Entry(e));
        return dir.write(name, gravlin::test::archiveOf(bytes));
    }
};

// Entries are compared with files on disk and with entries of other archives;
// a damaged entry is counted and never grouped.
TEST_F(ArchiveContent, EntriesAndFiles)
{
    TempDir dir;
    Found found(dir);
    const std::string large = randomBytes(20000, 11);
    const std::string small = randomBytes(300, 12);
    std::string largeOther = large;
    largeOther[19999] ^= 1;
    archive(dir, "one.lzh",
            {{.name = "large.bin", .data = large}, {.name = "small.bin", .data = small},
             {.name = "other.bin", .data = largeOther}});
    archive(dir, "two.LZH",
            {{.name = "copy.bin", .data = large},
             {.name = "broken.bin", .data = small, .crc = static_cast<uint16_t>(gravlin::test::plainCrc16(small) ^ 1)}});
    found.entry("one.lzh", "large.bin", 20000);
    found.file("disk/large.bin", large);
    found.entry("one.lzh", "small.bin", 300);
    found.entry("two.LZH", "copy.bin", 20000);
    found.entry("two.LZH", "broken.bin", 300);
    found.entry("one.lzh", "other.bin", 20000);
    found.file("disk/small.bin", small);

    for (const bool sameHashes : {false, true}) {
        SCOPED_TRACE(sameHashes ? "every hash equal" : "hashes");
        const ContentResult result = gravlin::compareContents(
            found.list, gravlin::sameSizeCandidates(found.list), sameHashes ? equalHashes() : ContentSettings{});
        EXPECT_EQ(found.groups(result), (Groups{{"one.lzh:large.bin", "disk/large.bin", "two.LZH:copy.bin"},
                                                {"one.lzh:small.bin", "disk/small.bin"}}));
        EXPECT_EQ(result.unreadable, 1);
        EXPECT_EQ(result.group, (std::vector<int>{1, 1, 2, 1, 0, 0, 2}));
        // An entry's bytes were read from its archive.
        const auto one = gravlin::identityAt(dir.folder() + "one.lzh");
        const auto two = gravlin::identityAt(dir.folder() + "two.LZH");
        const auto disk = gravlin::identityAt(dir.folder() + "disk/large.bin");
        ASSERT_TRUE(one && two && disk);
        std::map<int, gravlin::FileIdentity> compared;
        for (const gravlin::ComparedFile &c : result.compared)
            compared[c.index] = c.identity;
        EXPECT_EQ(compared.size(), 5u);
        EXPECT_EQ(compared[0], *one);
        EXPECT_EQ(compared[1], *disk);
        EXPECT_EQ(compared[3], *two);
    }
}

// Entries of one size whose heads are equal, large ones among them, differing
// in one byte: with every hash equal, only their bytes part them; an entry
// is also compared with entries of its own archive.
TEST_F(ArchiveContent, EntriesDifferingInOneByte)
{
    TempDir dir;
    Found found(dir);
    const std::string big = randomBytes(300000, 27);
    std::string bigOther = big;
    bigOther[299999] ^= 1;
    const std::string mid = randomBytes(20000, 28);
    std::string midOther = mid;
    midOther[10000] ^= 1;
    archive(dir, "one.lzh", {{.name = "big", .data = big}, {.name = "mid", .data = mid}, {.name = "big2", .data = big}});
    archive(dir, "two.lzh", {{.name = "big", .data = bigOther}, {.name = "mid", .data = midOther},
                             {.name = "mid2", .data = mid}});
    found.entry("one.lzh", "big", 300000);
    found.entry("one.lzh", "mid", 20000);
    found.entry("one.lzh", "big2", 300000);
    found.entry("two.lzh", "big", 300000);
    found.entry("two.lzh", "mid", 20000);
    found.entry("two.lzh", "mid2", 20000);
    found.file("disk/big", bigOther);
    for (const bool sameHashes : {false, true}) {
        SCOPED_TRACE(sameHashes ? "every hash equal" : "hashes");
        const ContentResult result = gravlin::compareContents(
            found.list, gravlin::sameSizeCandidates(found.list), sameHashes ? equalHashes() : ContentSettings{});
        EXPECT_EQ(found.groups(result), (Groups{{"one.lzh:big", "one.lzh:big2"}, {"one.lzh:mid", "two.lzh:mid2"},
                                                {"two.lzh:big", "disk/big"}}));
        EXPECT_EQ(result.unreadable, 0);
    }
}

// Among entries alone, their stored sizes and CRCs rule out pairs before
// anything is decoded; a damaged entry with a twin's CRC is decoded and fails.
TEST_F(ArchiveContent, CrcPreFilter)
{
    TempDir dir;
    Found found(dir);
    const std::string a = randomBytes(10000, 13);
    const std::string b = randomBytes(10000, 14);
    archive(dir, "one.lzh", {{.name = "a", .data = a}, {.name = "b1", .data = b}});
    // "fake" begins as b does and claims b's CRC, but its last byte differs.
    std::string fake = b;
    fake.back() = static_cast<char>(fake.back() ^ 1);
    archive(dir, "two.lzh", {{.name = "b", .data = b}, {.name = "fake", .data = fake, .crc = gravlin::test::plainCrc16(b)}});
    found.entry("one.lzh", "a", 10000);
    found.entry("two.lzh", "b", 10000);
    ContentResult result = gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list));
    EXPECT_EQ(found.groups(result), Groups{});
    EXPECT_EQ(result.bytesRead, 0u);

    found.entry("one.lzh", "b1", 10000);
    found.entry("two.lzh", "fake", 10000);
    result = gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list));
    EXPECT_EQ(found.groups(result), (Groups{{"two.lzh:b", "one.lzh:b1"}}));
    EXPECT_EQ(result.unreadable, 1);
}

// Without the archiver library the entries cannot be compared: they are
// counted, and the files on disk are compared all the same.
TEST_F(ArchiveContent, WithoutTheLibrary)
{
    gravlin::setArchiverLibraryPath("/nonexistent/libgravlin_lha.so");
    TempDir dir;
    Found found(dir);
    const std::string data = randomBytes(5000, 23);
    archive(dir, "one.lzh", {{.name = "a", .data = data}});
    found.entry("one.lzh", "a", 5000);
    found.file("a", data);
    found.file("b", data);
    const ContentResult result = gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list));
    EXPECT_EQ(found.groups(result), (Groups{{"a", "b"}}));
    EXPECT_EQ(result.unreadable, 1);
}

// "＆同一内容": the same-name groups are split by content; a file of another
// name is never compared with them.
TEST(ContentIdentity, WithinSameNameGroups)
{
    TempDir dir;
    Found found(dir);
    const std::string one = randomBytes(6000, 15);
    const std::string two = randomBytes(6000, 16);
    found.file("a/report.doc", one);
    found.file("b/REPORT.DOC", one);
    found.file("c/report.doc", two);
    found.file("d/other.doc", one);
    found.file("e/other.doc", two);
    const ContentResult result =
        gravlin::compareContents(found.list, gravlin::sameNameCandidates(found.list, false, false));
    EXPECT_EQ(found.groups(result), (Groups{{"a/report.doc", "b/REPORT.DOC"}}));
    // "同一内容" alone groups across names.
    const ContentResult all = gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list));
    EXPECT_EQ(found.groups(all), (Groups{{"a/report.doc", "b/REPORT.DOC", "d/other.doc"},
                                         {"c/report.doc", "e/other.doc"}}));
}

TEST(ContentCandidates, SameNameGroupsAsTheNameRule)
{
    TFile list;
    list.AddFile("a.txt", "/1/", 10, 100);   // 0
    list.AddFile("A.TXT", "/2/", 10, 100);   // 1
    list.AddFile("a.txt", "/3/", 20, 100);   // 2
    list.AddFile("a.txt", "/4/", 10, 200);   // 3
    list.AddFile("b.txt", "/1/", 0, 100);    // 4 empty
    list.AddFile("b.txt", "/2/", 5, 100);    // 5
    list.AddFile("c.txt", "/1/", 5, 0);      // 6 unknown date
    list.AddFile("c.txt", "/2/", 5, 0);      // 7 unknown date
    list.AddFile("b.txt", "/3/", 5, 100);    // 8
    struct Case {
        bool andSize, andDate;
        CandidateSets expected;
    } cases[] = {
        {false, false, {{0, 1, 2, 3}, {5, 8}, {6, 7}}},
        {true, false, {{0, 1, 3}, {5, 8}, {6, 7}}},
        {false, true, {{0, 1, 2}, {5, 8}}},
        {true, true, {{0, 1}, {5, 8}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.andSize) + std::to_string(c.andDate));
        EXPECT_EQ(gravlin::sameNameCandidates(list, c.andSize, c.andDate), c.expected);
    }
    EXPECT_EQ(gravlin::sameSizeCandidates(list), (CandidateSets{{0, 1, 3}, {5, 6, 7, 8}}));
}

// Groups are numbered in the order in which they first appear in the list.
TEST(ContentIdentity, GroupNumbers)
{
    TempDir dir;
    Found found(dir);
    const std::string x = randomBytes(5000, 17), y = randomBytes(5000, 18), z = randomBytes(7000, 19);
    for (const auto &[name, content] : std::vector<std::pair<std::string, std::string>>{
             {"1", z}, {"2", y}, {"3", x}, {"4", z}, {"5", x}, {"6", y}, {"7", randomBytes(5000, 20)}})
        found.file(name, content);
    const ContentResult result = gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list));
    EXPECT_EQ(result.group, (std::vector<int>{1, 2, 3, 1, 3, 2, 0}));
}

// Memory or threads that run out during a comparison make it fail, which is
// neither an abort nor a comparison that found nothing; no file has a group,
// whether the reading runs on the comparison's own thread or on readers.
TEST(ContentIdentity, RunningOutOfMemoryOrThreadsFails)
{
    const struct {
        const char *what;
        std::function<void()> fail;
    } failures[] = {
        {"out of memory", [] { throw std::bad_alloc(); }},
        {"no thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }},
    };
    for (const auto &failure : failures) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::string(failure.what) + ", threads " + std::to_string(threads));
            TempDir dir;
            Found found(dir);
            const std::string content = randomBytes(5000, 23);
            found.file("a", content);
            found.file("b", content);
            found.file("c", randomBytes(200000, 24));
            found.file("d", randomBytes(200000, 25));
            ContentSettings settings;
            settings.threads = threads;
            settings.hooks.beforeOpen = [&](const std::string &path) {
                if (path.ends_with("/b") || path.ends_with("/d"))
                    failure.fail();
            };
            const ContentResult result =
                gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list), settings);
            EXPECT_EQ(result.outcome, RunOutcome::Failed);
            EXPECT_EQ(result.group, (std::vector<int>{0, 0, 0, 0}));
            EXPECT_TRUE(result.compared.empty());
        }
    }
}

// An abort during the whole-content reading stops it between two blocks and
// leaves no group; the progress counts what was done.
TEST(ContentIdentity, AbortWhileReading)
{
    TempDir dir;
    Found found(dir);
    const std::string content = randomBytes(4 << 20, 21);
    found.file("a", content);
    found.file("b", content);

    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false, released = false;
    int blocksAfterRelease = 0;
    ContentSettings settings;
    settings.threads = 2;
    settings.hooks.afterBlock = [&](const std::string &, uint64_t) {
        std::unique_lock lock(mutex);
        if (released) {
            ++blocksAfterRelease;
            return;
        }
        reached = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    gravlin::ContentComparison comparison(found.list, gravlin::sameSizeCandidates(found.list), settings);
    comparison.start();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reached; });
    }
    const gravlin::ContentProgress progress = comparison.progress();
    EXPECT_EQ(progress.filesTotal, 2u);
    EXPECT_EQ(progress.bytesTotal, 2 * content.size());
    EXPECT_GT(progress.bytesDone, 0u);
    EXPECT_LT(progress.bytesDone, progress.bytesTotal);
    comparison.abort();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    const ContentResult result = comparison.result();
    EXPECT_EQ(result.outcome, RunOutcome::Aborted);
    EXPECT_EQ(result.group, (std::vector<int>{0, 0}));
    // Each of the two readers finishes at most the block it was in.
    EXPECT_LE(blocksAfterRelease, 1);
    EXPECT_LT(result.bytesRead, 2 * content.size());
}

// An abort already set when the comparison starts: it ends before any file
// is looked at or read, with no group and nothing reported as compared.
TEST(ContentIdentity, AbortBeforeStart)
{
    TempDir dir;
    Found found(dir);
    const std::string content = randomBytes(100000, 23);
    found.file("a", content);
    found.file("b", content);
    found.file("c", randomBytes(100000, 24));
    ContentSettings settings;
    settings.abort = std::make_shared<std::atomic<bool>>(true);
    settings.hooks.beforeOpen = [](const std::string &path) { ADD_FAILURE() << "opened " << path; };
    const ContentResult result = gravlin::compareContents(found.list, gravlin::sameSizeCandidates(found.list), settings);
    EXPECT_EQ(result.outcome, RunOutcome::Aborted);
    EXPECT_EQ(result.group, (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(result.compared.empty());
    EXPECT_EQ(result.bytesRead, 0u);
}

// The tick of the waiting thread aborts too; the progress report runs.
TEST(ContentIdentity, TickAborts)
{
    TempDir dir;
    Found found(dir);
    const std::string content = randomBytes(1 << 20, 22);
    found.file("a", content);
    found.file("b", content);
    std::atomic<bool> ticked{false};
    ContentSettings settings;
    settings.abort = std::make_shared<std::atomic<bool>>(false);
    // The reading waits until the tick answered and the abort flag is set,
    // so the abort comes before the reading ends.
    settings.hooks.beforeOpen = [&](const std::string &) {
        while (!*settings.abort)
            std::this_thread::yield();
    };
    int reports = 0;
    // The report waits for the files to be counted, which on a busy machine
    // may take longer than the first tick: the tick aborts after the first
    // report.
    const ContentResult result = gravlin::compareContents(
        found.list, gravlin::sameSizeCandidates(found.list), settings,
        [&] {
            ticked = true;
            return reports == 0;
        },
        [&](const gravlin::ContentProgress &) { ++reports; });
    EXPECT_TRUE(ticked);
    EXPECT_EQ(result.outcome, RunOutcome::Aborted);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(result.group, (std::vector<int>{0, 0}));
}
