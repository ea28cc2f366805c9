// The content cache on real files: a second comparison of unchanged files
// reads nothing, every change the identity shows is read again and grouped
// by its bytes, file systems that do not show every change are never
// cached, and a cache that is damaged, foreign, locked or over its bounds
// never gives a wrong group.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/archiver_library.h"
#include "common/file_identity.h"
#include "fileops_support.h"
#include "lha_fixtures.h"
#include "selection/content_cache.h"
#include "selection/content_identity.h"
#include "search/folder_scan.h"
#include "search/scan_looks.h"
#include "selection/messages.h"
#include "session/result_session.h"
#include "test_support.h"

namespace fs = std::filesystem;
using gravlin::CacheOpen;
using gravlin::ContentCache;
using gravlin::ContentResult;
using gravlin::ContentSettings;
using gravlin::test::randomBytes;
using gravlin::test::TempDir;

namespace {

using Groups = std::set<std::set<std::string>>;

// A list of files (and archive entries) under one folder, compared as
// "同一内容" compares them; labels are the paths below the folder.
class Tree {
public:
    explicit Tree(std::string folder) : m_folder(std::move(folder)) {}

    std::string write(const std::string &relative, const std::string &content) const
    {
        const std::string path = m_folder + relative;
        fs::create_directories(fs::path(path).parent_path());
        gravlin::test::writeBytes(path, content);
        return path;
    }
    void file(const std::string &relative) { m_files.push_back(relative); }
    void entry(const std::string &archive, const std::string &name) { m_entries.emplace_back(archive, name); }

    struct Outcome {
        Groups groups;
        ContentResult result;
    };
    /// By "同一内容"'s sets (one per size), or by the name-bound rule's (one
    /// per name).
    Outcome compare(const ContentSettings &settings, bool byName = false) const
    {
        TFile list;
        std::vector<std::string> labels;
        for (const std::string &f : m_files) {
            struct stat st {};
            if (::lstat((m_folder + f).c_str(), &st) != 0)
                continue;
            const fs::path full = m_folder + f;
            list.AddFile(full.filename().string(), full.parent_path().string() + "/", st.st_size, 0x5A6B2A4D);
            labels.push_back(f);
        }
        for (const auto &[archive, name] : m_entries) {
            const std::string data = entryData(archive, name);
            list.AddFile(name, m_folder + archive, static_cast<int64_t>(data.size()), 0x5A6B2A4D);
            labels.push_back(archive + ":" + name);
        }
        Outcome outcome;
        outcome.result = gravlin::compareContents(
            list, byName ? gravlin::sameNameCandidates(list, false, false) : gravlin::sameSizeCandidates(list), settings);
        std::map<int, std::set<std::string>> byNumber;
        for (std::size_t i = 0; i < outcome.result.group.size(); ++i)
            if (outcome.result.group[i] != 0)
                byNumber[outcome.result.group[i]].insert(labels[i]);
        for (auto &[number, members] : byNumber)
            outcome.groups.insert(members);
        return outcome;
    }

    // The entries' contents, as the test wrote them.
    std::map<std::pair<std::string, std::string>, std::string> entries;

private:
    std::string entryData(const std::string &archive, const std::string &name) const
    {
        const auto it = entries.find({archive, name});
        return it == entries.end() ? std::string() : it->second;
    }

    std::string m_folder;
    std::vector<std::string> m_files;
    std::vector<std::pair<std::string, std::string>> m_entries;
};

// A cache on a folder of the test's, recording what it read at once (a
// test's files are all younger than the usual settling time).
std::shared_ptr<ContentCache> cacheIn(const std::string &folder, ContentCache::Options options = {})
{
    options.settleNs = 0;
    return std::make_shared<ContentCache>(folder, std::move(options));
}

ContentSettings with(std::shared_ptr<ContentCache> cache)
{
    ContentSettings settings;
    settings.cache = std::move(cache);
    return settings;
}

// Waits for the clock to move past the change times of the files, so that
// a change a test makes shows in them, as any later change does.
void afterTheTimesOf(const std::vector<std::string> &paths)
{
    int64_t latest = 0;
    for (const std::string &path : paths)
        if (const auto id = gravlin::identityAt(path))
            latest = std::max({latest, id->changedNs, id->modifiedNs});
    while (gravlin::test::coarseNow() <= latest) {
    }
}

// Writes @p content over the file in place and puts its modification time
// back, as rsync -t or touch -r would.
void rewriteKeepingTimes(const std::string &path, const std::string &content)
{
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    ::close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Puts another file of the same size and times in the file's place.
void replaceKeepingTimes(const std::string &path, const std::string &content)
{
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string fresh = path + ".new";
    gravlin::test::writeBytes(fresh, content);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), times, 0), 0);
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
}

std::string withLast(std::string bytes, char last)
{
    bytes.back() = last;
    return bytes;
}

} // namespace

// A tree of copies and of files that differ (in their last byte, or in
// their heads), small and above 64 KiB: a second comparison, by the same
// cache or one opened again on its folder, reads nothing and finds the same
// groups, also with every hash made equal.
TEST(ContentCache, UnchangedFilesAreNotReadAgain)
{
    TempDir dir;
    Tree tree(dir.folder() + "tree/");
    const std::string small = randomBytes(3000, 1);
    const std::string large = randomBytes(300000, 2);
    for (const auto &[name, content] : std::vector<std::pair<std::string, std::string>>{
             {"s1", small}, {"s2", small}, {"s3", small}, {"s-last", withLast(small, 'x')},
             {"s-other", randomBytes(3000, 3)},
             {"l1", large}, {"l2", large}, {"l-last", withLast(large, 'x')}, {"l-head", randomBytes(300000, 4)},
             {"l-head2", randomBytes(300000, 5)}}) {
        tree.write(name, content);
        tree.file(name);
    }
    const Groups expected{{"s1", "s2", "s3"}, {"l1", "l2"}};
    const std::string cacheFolder = dir.folder() + "cache";
    {
        auto cache = cacheIn(cacheFolder);
        const Tree::Outcome first = tree.compare(with(cache));
        EXPECT_EQ(first.groups, expected);
        EXPECT_GT(first.result.bytesRead, 0u);
        EXPECT_EQ(first.result.knownFromCache, 0u);
        const Tree::Outcome second = tree.compare(with(cache));
        EXPECT_EQ(second.groups, expected);
        EXPECT_EQ(second.result.bytesRead, 0u);
        EXPECT_EQ(second.result.knownFromCache, 10u);
        EXPECT_TRUE(cache->flush());
    }
    for (const bool equalHashes : {false, true}) {
        SCOPED_TRACE(equalHashes ? "every hash equal" : "hashes");
        auto cache = cacheIn(cacheFolder);
        EXPECT_EQ(cache->opened(), CacheOpen::Opened);
        ContentSettings settings = with(cache);
        if (equalHashes)
            settings.hooks.alterHash = [](const gravlin::Hash128 &) { return gravlin::Hash128{7, 7}; };
        const Tree::Outcome again = tree.compare(settings);
        EXPECT_EQ(again.groups, expected);
        EXPECT_EQ(again.result.knownFromCache, 10u);
        // Equal hashes tell nothing apart: the copies not taken through
        // their class are read; without that seam nothing is.
        if (equalHashes)
            EXPECT_GT(again.result.bytesRead, 0u);
        else
            EXPECT_EQ(again.result.bytesRead, 0u);
    }
}

// Every hash made equal, with the cache filled under that seam and without
// it: the groups are exactly those of a comparison without a cache.
TEST(ContentCache, EqualHashesLeaveTheGroupsAsWithoutCache)
{
    TempDir dir;
    Tree tree(dir.folder() + "tree/");
    const std::string a = randomBytes(5000, 10);
    const std::string b = randomBytes(90000, 11);
    for (const auto &[name, content] : std::vector<std::pair<std::string, std::string>>{
             {"a1", a}, {"a2", a}, {"a-x", withLast(a, 'x')}, {"a-y", withLast(a, 'y')}, {"a-y2", withLast(a, 'y')},
             {"b1", b}, {"b2", b}, {"b-x", withLast(b, 'x')}, {"b-other", randomBytes(90000, 12)}}) {
        tree.write(name, content);
        tree.file(name);
    }
    ContentSettings plain;
    const Groups without = tree.compare(plain).groups;
    ASSERT_EQ(without, (Groups{{"a1", "a2"}, {"a-y", "a-y2"}, {"b1", "b2"}}));
    const auto equal = [](const gravlin::Hash128 &) { return gravlin::Hash128{1, 2}; };
    for (const bool fillEqual : {false, true}) {
        SCOPED_TRACE(fillEqual ? "filled with equal hashes" : "filled with true hashes");
        TempDir cacheDir;
        auto cache = cacheIn(cacheDir.folder());
        ContentSettings fill = with(cache);
        if (fillEqual)
            fill.hooks.alterHash = equal;
        EXPECT_EQ(tree.compare(fill).groups, without);
        ContentSettings again = with(cache);
        again.hooks.alterHash = equal;
        EXPECT_EQ(tree.compare(again).groups, without);
        // A file changed since: its hash is equal to all, its bytes decide.
        afterTheTimesOf({dir.folder() + "tree/a-x"});
        rewriteKeepingTimes(dir.folder() + "tree/a-x", a);
        const Tree::Outcome changed = tree.compare(again);
        EXPECT_EQ(changed.groups, (Groups{{"a1", "a2", "a-x"}, {"a-y", "a-y2"}, {"b1", "b2"}}));
        EXPECT_GT(changed.result.bytesRead, 0u);
        rewriteKeepingTimes(dir.folder() + "tree/a-x", withLast(a, 'x'));
    }
}

// Copies of one cached class in several candidate sets (the name-bound
// rule's, one per name): each set's copies are taken equal among themselves
// only, however the sets and their members lie in the list.
TEST(ContentCache, ACachedClassStaysWithinEachSet)
{
    TempDir dir;
    Tree tree(dir.folder() + "tree/");
    const std::string same = randomBytes(4000, 20);
    for (const std::string name : {"d/y", "a/x", "e/z", "c/y", "b/x", "f/y"}) {
        tree.write(name, same);
        tree.file(name);
    }
    auto cache = cacheIn(dir.folder() + "cache");
    const Tree::Outcome first = tree.compare(with(cache));
    EXPECT_EQ(first.groups, (Groups{{"a/x", "b/x", "c/y", "d/y", "e/z", "f/y"}}));
    const Tree::Outcome byName = tree.compare(with(cache), true);
    EXPECT_EQ(byName.groups, (Groups{{"a/x", "b/x"}, {"c/y", "d/y", "f/y"}}));
    EXPECT_EQ(byName.result.bytesRead, 0u);
    EXPECT_EQ(byName.result.knownFromCache, 5u);
}

// A file written in place with its modification time put back, and one
// replaced by another file of the same size and times: their identities
// differ (change time, inode), so they are read again and grouped by their
// bytes; small files and those above 64 KiB alike.
TEST(ContentCache, ChangedFilesAreReadAgain)
{
    for (const std::size_t size : {std::size_t{2000}, std::size_t{200000}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        TempDir dir;
        Tree tree(dir.folder() + "tree/");
        const std::string a = randomBytes(size, 20);
        const std::string b = withLast(a, 'b');
        const std::string c = randomBytes(size, 21);
        const std::string pa1 = tree.write("a1", a), pa2 = tree.write("a2", a), pb = tree.write("b", b),
                          pc = tree.write("c", c);
        for (const char *name : {"a1", "a2", "b", "c"})
            tree.file(name);
        auto cache = cacheIn(dir.folder() + "cache");
        EXPECT_EQ(tree.compare(with(cache)).groups, (Groups{{"a1", "a2"}}));
        afterTheTimesOf({pa1, pa2, pb, pc});

        // b now holds a's bytes, its times as before.
        rewriteKeepingTimes(pb, a);
        Tree::Outcome outcome = tree.compare(with(cache));
        EXPECT_EQ(outcome.groups, (Groups{{"a1", "a2", "b"}}));
        EXPECT_GT(outcome.result.bytesRead, 0u);

        // a2 replaced by c's bytes under the same size and times.
        afterTheTimesOf({pb});
        replaceKeepingTimes(pa2, c);
        outcome = tree.compare(with(cache));
        EXPECT_EQ(outcome.groups, (Groups{{"a1", "b"}, {"a2", "c"}}));
        EXPECT_GT(outcome.result.bytesRead, 0u);

        // a1 written to differ from b, its times put back: b stays alone,
        // though both were of one class.
        afterTheTimesOf({pa2});
        rewriteKeepingTimes(pa1, withLast(a, 'z'));
        outcome = tree.compare(with(cache));
        EXPECT_EQ(outcome.groups, (Groups{{"a2", "c"}}));
        EXPECT_GT(outcome.result.bytesRead, 0u);

        // Nothing changed since: nothing is read.
        outcome = tree.compare(with(cache));
        EXPECT_EQ(outcome.groups, (Groups{{"a2", "c"}}));
        EXPECT_EQ(outcome.result.bytesRead, 0u);
    }
}

namespace {

// A folder scanned as a search with a content rule scans it: the scan keeps
// its looks, which the comparison then takes.
struct Scanned {
    TFile list;
    std::shared_ptr<gravlin::ScanLooks> looks = std::make_shared<gravlin::ScanLooks>();
};

std::unique_ptr<Scanned> scanKeepingLooks(const std::string &folder)
{
    auto scanned = std::make_unique<Scanned>();
    gravlin::FolderScanner scanner(scanned->list, {.threads = 1, .looks = scanned->looks.get()});
    EXPECT_TRUE(scanner.scan(folder));
    scanned->looks->close(static_cast<std::size_t>(scanned->list.Count()));
    return scanned;
}

// The groups of a comparison by file name, and whether each grouped file
// is reported as what it is now.
struct Compared {
    Groups groups;
    std::set<std::string> reportedAsNow;
    ContentResult result;
};

Compared compareScanned(const Scanned &scanned, ContentSettings settings)
{
    settings.looks = scanned.looks;
    Compared out;
    out.result = gravlin::compareContents(scanned.list, gravlin::sameSizeCandidates(scanned.list), settings);
    std::map<int, std::set<std::string>> byNumber;
    for (const gravlin::ComparedFile &f : out.result.compared) {
        const TAFile &file = scanned.list.Items(f.index);
        byNumber[out.result.group[static_cast<std::size_t>(f.index)]].insert(file.Name);
        if (gravlin::identityAt(file.Path + file.Name) == std::optional(f.identity))
            out.reportedAsNow.insert(file.Name);
    }
    for (auto &[number, members] : byNumber)
        out.groups.insert(members);
    return out;
}

// Among the members of each group that are still what the comparison
// reported, every two hold the same bytes now: a group never claims two
// files equal that a command would take as unchanged and that differ.
void expectGroupsHoldNow(const Compared &compared, const std::string &folder)
{
    for (const std::set<std::string> &group : compared.groups) {
        std::optional<std::string> bytes;
        for (const std::string &name : group) {
            if (!compared.reportedAsNow.count(name))
                continue;
            const std::string now = gravlin::test::readFile(folder + name);
            if (bytes) {
                EXPECT_EQ(now, *bytes) << name << " is grouped as unchanged with a file of other bytes";
            }
            bytes = now;
        }
    }
}

} // namespace

// Files changed between the scan and the comparison, which takes the scan's
// looks for its own: one written in place with the bytes of two others
// (its times put back) is read as it is now and grouped with them, reported
// as what it is now; one that grew, and one whose path now names another
// file, are not what the list says any more: never grouped, counted.
TEST(ContentCache, FilesChangedAfterTheScanAreReadAsTheyAreNow)
{
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "with a cache" : "without a cache");
        TempDir dir;
        const std::string folder = dir.folder() + "tree/";
        Tree tree(folder);
        const std::string a = randomBytes(3000, 40);
        for (const char *name : {"a1", "a2"})
            tree.write(name, a);
        tree.write("b", withLast(a, 'b'));
        tree.write("grown", withLast(a, 'g'));
        tree.write("swapped", withLast(a, 's'));
        const auto cache = cached ? cacheIn(dir.folder() + "cache") : nullptr;
        const std::unique_ptr<Scanned> scanned = scanKeepingLooks(folder);
        afterTheTimesOf({folder + "b", folder + "grown", folder + "swapped"});
        rewriteKeepingTimes(folder + "b", a);
        gravlin::test::writeBytes(folder + "grown", withLast(a, 'g') + "more");
        replaceKeepingTimes(folder + "swapped", a);

        const Compared compared = compareScanned(*scanned, with(cache));
        EXPECT_EQ(compared.groups, (Groups{{"a1", "a2", "b"}}));
        EXPECT_EQ(compared.reportedAsNow, (std::set<std::string>{"a1", "a2", "b"}));
        EXPECT_EQ(compared.result.unreadable, 2);
        EXPECT_EQ(compared.result.knownFromCache, 0u);
        expectGroupsHoldNow(compared, folder);
    }
}

// Copies the cache knows as one class, and a new copy of theirs, changed
// after the scan (written in place, times put back): the cache's proof
// holds for the scan's look alone. A known copy read for the new one is
// read only while it is still what the scan saw, else it drops out; one
// taken equal unread is reported as what the scan saw, which a command
// finds changed. Whatever changed, no group claims files that are still
// what was reported to be equal while their bytes differ.
TEST(ContentCache, KnownCopiesChangedAfterTheScanNeverMakeAWrongGroup)
{
    const std::string a = randomBytes(3000, 41);
    const std::string other = withLast(a, 'o');
    // Where the groups depend on which known copy stands for the class,
    // only the rule below is checked.
    struct Case {
        std::vector<std::string> changed;
        std::optional<Groups> groups;
    };
    const std::vector<Case> cases = {
        {{}, Groups{{"a1", "a2", "x"}}},
        {{"x"}, Groups{{"a1", "a2"}}},
        {{"a1"}, std::nullopt},
        {{"a2"}, std::nullopt},
        {{"a1", "a2"}, Groups{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "changed: " << testing::PrintToString(c.changed));
        TempDir dir;
        const std::string folder = dir.folder() + "tree/";
        Tree tree(folder);
        tree.write("a1", a);
        tree.write("a2", a);
        const auto cache = cacheIn(dir.folder() + "cache");
        {
            const std::unique_ptr<Scanned> first = scanKeepingLooks(folder);
            EXPECT_EQ(compareScanned(*first, with(cache)).groups, (Groups{{"a1", "a2"}}));
        }
        tree.write("x", a);
        const std::unique_ptr<Scanned> scanned = scanKeepingLooks(folder);
        std::vector<std::string> paths;
        for (const std::string &name : c.changed)
            paths.push_back(folder + name);
        afterTheTimesOf(paths);
        for (const std::string &path : paths)
            rewriteKeepingTimes(path, other);

        const Compared compared = compareScanned(*scanned, with(cache));
        EXPECT_EQ(compared.result.knownFromCache, 2u);
        expectGroupsHoldNow(compared, folder);
        for (const std::string &name : c.changed)
            EXPECT_FALSE(compared.reportedAsNow.count(name)) << name << " changed, yet reported as it is now";
        if (c.groups) {
            EXPECT_EQ(compared.groups, *c.groups);
        }
    }
}

// Two file systems whose first files have the same inode number: a file of
// the second is never taken for the cached one of the first, though its
// size and modification time are the same.
TEST(ContentCache, SameInodeOnAnotherDevice)
{
    TempDir dir;
    gravlin::test::TmpfsMount one(dir, "one"), two(dir, "two");
    if (!one.ok() || !two.ok())
        GTEST_SKIP() << (one.ok() ? two.why() : one.why());
    const std::string a = randomBytes(4000, 30);
    const std::string b = randomBytes(4000, 31);
    // The first two files made in each fresh file system.
    Tree first(one.folder()), second(two.folder());
    const std::string x1 = first.write("x", a), y1 = first.write("y", a);
    const std::string x2 = second.write("x", a), y2 = second.write("y", b);
    const auto ix1 = gravlin::identityAt(x1), iy1 = gravlin::identityAt(y1);
    const auto ix2 = gravlin::identityAt(x2), iy2 = gravlin::identityAt(y2);
    ASSERT_TRUE(ix1 && iy1 && ix2 && iy2);
    if (ix1->inode != ix2->inode || iy1->inode != iy2->inode)
        GTEST_SKIP() << "the two tmpfs mounts gave their first files different inode numbers";
    ASSERT_NE(ix1->device, ix2->device);
    for (const auto &[from, to] : {std::pair{x1, x2}, std::pair{y1, y2}}) {
        struct stat st {};
        ASSERT_EQ(::stat(from.c_str(), &st), 0);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
    }
    first.file("x");
    first.file("y");
    second.file("x");
    second.file("y");
    auto cache = cacheIn(dir.folder() + "cache");
    EXPECT_EQ(first.compare(with(cache)).groups, (Groups{{"x", "y"}}));
    const Tree::Outcome other = second.compare(with(cache));
    EXPECT_EQ(other.groups, Groups{});
    EXPECT_EQ(other.result.knownFromCache, 0u);
    EXPECT_GT(other.result.bytesRead, 0u);
}

// A FAT file system keeps no change time: a file rewritten with its times
// put back looks as before, so nothing on it is ever taken from the cache.
TEST(ContentCache, FatIsNeverCached)
{
    TempDir dir;
    const std::string image = dir.folder() + "fat.img";
    const std::string mountPoint = dir.folder() + "fat";
    std::string output;
    if (gravlin::test::shell("truncate -s 16M '" + image + "' && mkfs.vfat '" + image + "'", output) != 0)
        GTEST_SKIP() << "cannot make a FAT image (mkfs.vfat of dosfstools): " << output;
    ::mkdir(mountPoint.c_str(), 0755);
    // The kernel's vfat where it has one, else FAT through FUSE (fusefat).
    std::string fuseOutput;
    if (gravlin::test::shell("mount -o loop '" + image + "' '" + mountPoint + "'", output) != 0
        && gravlin::test::shell("fusefat -o rw+ '" + image + "' '" + mountPoint + "'", fuseOutput) != 0)
        GTEST_SKIP() << "cannot mount a FAT image, neither loop-mounted (needs root, loop devices and vfat: " << output
                     << ") nor through fusefat (" << fuseOutput << ")";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    Tree tree(mountPoint + "/");
    const std::string a = randomBytes(6000, 40);
    tree.write("a1", a);
    tree.write("a2", a);
    const std::string pb = tree.write("b", withLast(a, 'b'));
    for (const char *name : {"a1", "a2", "b"})
        tree.file(name);
    auto cache = cacheIn(dir.folder() + "cache");
    EXPECT_EQ(tree.compare(with(cache)).groups, (Groups{{"a1", "a2"}}));
    rewriteKeepingTimes(pb, a);
    const Tree::Outcome outcome = tree.compare(with(cache));
    EXPECT_EQ(outcome.groups, (Groups{{"a1", "a2", "b"}}));
    EXPECT_EQ(outcome.result.knownFromCache, 0u);
    EXPECT_GE(outcome.result.bytesRead, outcome.result.candidateBytes);
}

class ArchiveCache : public ::testing::Test {
protected:
    void SetUp() override { gravlin::setArchiverLibraryPath(gravlin::test::kArchiverLibrary); }
    void TearDown() override { gravlin::setArchiverLibraryPath({}); }

    static void archive(Tree &tree, const std::string &name,
                        const std::vector<std::pair<std::string, std::string>> &entries)
    {
        std::vector<std::string> bytes;
        for (const auto &[entry, data] : entries) {
            bytes.push_back(gravlin::test::level2Entry({.name = entry, .data = data}));
            tree.entries[{name, entry}] = data;
        }
        tree.write(name, gravlin::test::archiveOf(bytes));
    }
};

// Entries are cached by their archive's identity and their names: an
// unchanged archive is not decoded again; one written anew (same entries'
// sizes, other bytes) is, and its entries are grouped by their bytes.
TEST_F(ArchiveCache, RewrittenArchiveIsReadAgain)
{
    TempDir dir;
    Tree tree(dir.folder() + "tree/");
    const std::string a = randomBytes(20000, 50);
    const std::string b = withLast(a, 'b');
    archive(tree, "one.lzh", {{"a.bin", a}, {"b.bin", b}});
    tree.write("disk-a", a);
    tree.file("disk-a");
    tree.entry("one.lzh", "a.bin");
    tree.entry("one.lzh", "b.bin");
    auto cache = cacheIn(dir.folder() + "cache");
    EXPECT_EQ(tree.compare(with(cache)).groups, (Groups{{"disk-a", "one.lzh:a.bin"}}));
    Tree::Outcome outcome = tree.compare(with(cache));
    EXPECT_EQ(outcome.groups, (Groups{{"disk-a", "one.lzh:a.bin"}}));
    EXPECT_EQ(outcome.result.bytesRead, 0u);
    EXPECT_EQ(outcome.result.knownFromCache, 3u);

    afterTheTimesOf({dir.folder() + "tree/one.lzh"});
    archive(tree, "one.lzh", {{"a.bin", b}, {"b.bin", a}});
    outcome = tree.compare(with(cache));
    EXPECT_EQ(outcome.groups, (Groups{{"disk-a", "one.lzh:b.bin"}}));
    EXPECT_GT(outcome.result.bytesRead, 0u);
    EXPECT_EQ(outcome.result.knownFromCache, 1u);
}

// An entry's key: its listed name without the number of a later entry of
// one stored name, and which of those it is.
TEST(ContentCache, EntryKeys)
{
    const gravlin::FileIdentity archive{5, 6, 100, 1, 2};
    struct Case {
        std::string listed;
        std::string name;
        uint32_t occurrence;
    };
    for (const Case &c : std::vector<Case>{{"a.txt", "a.txt", 0}, {"a.txt\\#2", "a.txt", 1},
                                           {"dir/a\\#12", "dir/a", 11}, {"a\\#1", "a\\#1", 0},
                                           {"a\\#02", "a\\#02", 0}, {"a\\#", "a\\#", 0}, {"a\\#2b", "a\\#2b", 0}}) {
        SCOPED_TRACE(c.listed);
        const gravlin::CacheKey key = gravlin::cacheKeyOf(archive, true, c.listed);
        EXPECT_EQ(key.name, c.name);
        EXPECT_EQ(key.occurrence, c.occurrence);
        EXPECT_EQ(key.device, 5u);
        EXPECT_EQ(key.inode, 6u);
    }
    EXPECT_EQ(gravlin::cacheKeyOf(archive, false, "ignored").name, "");
}

// A cache file of garbage, one cut short, another program's database: each
// is noted once, made afresh and used; the groups are right throughout.
TEST(ContentCache, DamagedOrForeignCacheIsRebuilt)
{
    TempDir dir;
    Tree tree(dir.folder() + "tree/");
    const std::string a = randomBytes(3000, 60);
    tree.write("a1", a);
    tree.write("a2", a);
    tree.write("b", withLast(a, 'b'));
    for (const char *name : {"a1", "a2", "b"})
        tree.file(name);
    const Groups expected{{"a1", "a2"}};

    struct Case {
        const char *what;
        std::function<void(const std::string &path)> spoil;
        CacheOpen outcome;
    };
    const std::vector<Case> cases{
        {"garbage", [](const std::string &path) { gravlin::test::writeBytes(path, randomBytes(10000, 61)); },
         CacheOpen::RebuiltDamaged},
        {"cut short", [](const std::string &path) { ASSERT_EQ(::truncate(path.c_str(), 5000), 0); },
         CacheOpen::RebuiltDamaged},
        {"another program's", [](const std::string &path) {
             ::unlink(path.c_str());
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine');", nullptr,
                                    nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         CacheOpen::RebuiltForeign},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir cacheDir;
        {
            // A cache with some records, closed.
            auto cache = cacheIn(cacheDir.folder());
            EXPECT_EQ(tree.compare(with(cache)).groups, expected);
            for (int i = 0; i < 200; ++i)
                cache->store({{gravlin::CacheKey{1, static_cast<uint64_t>(i), std::string(100, 'n'), 0},
                               gravlin::CachedContent{}}});
        }
        const std::string path = gravlin::contentCachePath(cacheDir.folder());
        c.spoil(path);
        auto cache = cacheIn(cacheDir.folder());
        EXPECT_EQ(cache->opened(), c.outcome);
        EXPECT_EQ(cache->takeNote(), std::optional<CacheOpen>(c.outcome));
        EXPECT_EQ(cache->takeNote(), std::nullopt);
        Tree::Outcome outcome = tree.compare(with(cache));
        EXPECT_EQ(outcome.groups, expected);
        EXPECT_EQ(outcome.result.knownFromCache, 0u);
        outcome = tree.compare(with(cache));
        EXPECT_EQ(outcome.groups, expected);
        EXPECT_EQ(outcome.result.bytesRead, 0u);
        EXPECT_TRUE(cache->flush());
        cache.reset();
        EXPECT_EQ(cacheIn(cacheDir.folder())->opened(), CacheOpen::Opened);
    }
}

// Two caches on one folder (two copies of the program): the second is
// locked out and used not at all, the comparison with it reads everything
// and is right, and the first's database stays whole and its own.
TEST(ContentCache, SecondCacheIsLockedOut)
{
    TempDir dir;
    Tree tree(dir.folder() + "tree/");
    const std::string a = randomBytes(3000, 70);
    tree.write("a1", a);
    tree.write("a2", a);
    tree.write("b", withLast(a, 'b'));
    for (const char *name : {"a1", "a2", "b"})
        tree.file(name);
    const std::string folder = dir.folder() + "cache";
    auto first = cacheIn(folder);
    EXPECT_EQ(first->opened(), CacheOpen::Opened);
    EXPECT_EQ(tree.compare(with(first)).groups, (Groups{{"a1", "a2"}}));
    {
        auto second = cacheIn(folder);
        EXPECT_EQ(second->opened(), CacheOpen::Locked);
        EXPECT_EQ(second->takeNote(), std::optional<CacheOpen>(CacheOpen::Locked));
        EXPECT_FALSE(second->clear());
        const Tree::Outcome outcome = tree.compare(with(second));
        EXPECT_EQ(outcome.groups, (Groups{{"a1", "a2"}}));
        EXPECT_EQ(outcome.result.knownFromCache, 0u);
        EXPECT_GE(outcome.result.bytesRead, outcome.result.candidateBytes);
    }
    // The first goes on as before.
    Tree::Outcome outcome = tree.compare(with(first));
    EXPECT_EQ(outcome.result.bytesRead, 0u);
    EXPECT_TRUE(first->flush());
    first.reset();
    auto again = cacheIn(folder);
    EXPECT_EQ(again->opened(), CacheOpen::Opened);
    outcome = tree.compare(with(again));
    EXPECT_EQ(outcome.groups, (Groups{{"a1", "a2"}}));
    EXPECT_EQ(outcome.result.bytesRead, 0u);
}

// Records not looked at for longer than the days allowed go when the cache
// opens; beyond the size allowed, those looked at longest ago go first.
// Clearing forgets everything.
TEST(ContentCache, BoundsAndClear)
{
    TempDir dir;
    Tree tree(dir.folder() + "tree/");
    const std::string a = randomBytes(3000, 80);
    tree.write("a1", a);
    tree.write("a2", a);
    for (const char *name : {"a1", "a2"})
        tree.file(name);
    const std::string folder = dir.folder() + "cache";
    int64_t now = 1'800'000'000;
    ContentCache::Options options;
    options.now = [&now] { return now; };
    options.bounds.maxAgeDays = 90;
    {
        auto cache = cacheIn(folder, options);
        EXPECT_EQ(tree.compare(with(cache)).result.knownFromCache, 0u);
    }
    now += 89 * 86400;
    {
        auto cache = cacheIn(folder, options);
        const Tree::Outcome outcome = tree.compare(with(cache));
        EXPECT_EQ(outcome.result.knownFromCache, 2u);
        EXPECT_EQ(outcome.result.bytesRead, 0u);
    }
    // Seen again 89 days on: 90 days after that they are too old.
    now += 91 * 86400;
    {
        auto cache = cacheIn(folder, options);
        const Tree::Outcome outcome = tree.compare(with(cache));
        EXPECT_EQ(outcome.groups, (Groups{{"a1", "a2"}}));
        EXPECT_EQ(outcome.result.knownFromCache, 0u);
        EXPECT_GT(outcome.result.bytesRead, 0u);
    }

    // The size: records of five days, the newest last, in a cache allowed
    // about two days of them.
    options.bounds.maxBytes = 128 * 1024;
    const auto key = [](int i) { return gravlin::CacheKey{9, static_cast<uint64_t>(i), std::string(200, 'e'), 0}; };
    constexpr int kPerDay = 200;
    constexpr int kDays = 5;
    {
        auto cache = cacheIn(folder, options);
        for (int day = 0; day < kDays; ++day) {
            std::vector<std::pair<gravlin::CacheKey, gravlin::CachedContent>> records;
            for (int i = day * kPerDay; i < (day + 1) * kPerDay; ++i)
                records.emplace_back(key(i), gravlin::CachedContent{});
            cache->store(std::move(records));
            EXPECT_TRUE(cache->flush());
            now += 86400;
        }
    }
    EXPECT_LE(fs::file_size(gravlin::contentCachePath(folder)), options.bounds.maxBytes);
    {
        auto cache = cacheIn(folder, options);
        std::vector<gravlin::CacheKey> keys;
        for (int i = 0; i < kDays * kPerDay; ++i)
            keys.push_back(key(i));
        const auto found = cache->find(keys);
        const auto kept = [&](int day) {
            return std::count_if(found.begin() + day * kPerDay, found.begin() + (day + 1) * kPerDay,
                                 [](const auto &f) { return f.has_value(); });
        };
        EXPECT_EQ(kept(0) + kept(1) + kept(2), 0);
        EXPECT_EQ(kept(kDays - 1), kPerDay);

        // Clearing: nothing is known, in memory and on the disk.
        EXPECT_TRUE(cache->clear());
        EXPECT_FALSE(cache->find({key(kDays * kPerDay - 1)})[0].has_value());
    }
    auto cache = cacheIn(folder, options);
    EXPECT_FALSE(cache->find({key(kDays * kPerDay - 1)})[0].has_value());
    EXPECT_EQ(tree.compare(with(cache)).result.knownFromCache, 0u);
}

// A cache opened again holds exactly the records it was given, every field
// of each, however their inodes lie: bunched at the two ends of the whole
// range (whose upper half is stored below zero), an entry's beside its
// archive's file, one device or several.
TEST(ContentCache, EveryRecordIsReadBackWhereverItsInodeLies)
{
    struct Case {
        const char *what;
        std::vector<uint64_t> devices;
    };
    for (const Case &c : std::vector<Case>{{"one device", {7}}, {"two devices", {7, 8}}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir.folder() + "cache";
        std::vector<std::pair<gravlin::CacheKey, gravlin::CachedContent>> records;
        const auto add = [&](uint64_t device, uint64_t inode, std::string name, uint32_t occurrence) {
            gravlin::CachedContent content;
            content.fileSystem = 0xabc;
            content.identity = gravlin::FileIdentity{device, inode, static_cast<int64_t>(inode % 1000) + 1,
                                                     static_cast<int64_t>(inode % 7), static_cast<int64_t>(inode % 11)};
            content.size = inode % 1000 + 1;
            content.whole = gravlin::Hash128{inode, ~inode};
            if (inode % 2 == 0)
                content.head = gravlin::Hash128{inode + 1, inode + 2};
            content.contentClass = 0;
            records.emplace_back(gravlin::CacheKey{device, inode, std::move(name), occurrence}, content);
        };
        for (const uint64_t device : c.devices) {
            // On one device, enough rows that they are read in parts.
            const uint64_t plain = c.devices.size() == 1 ? 120000 : 3000;
            for (uint64_t i = 1; i <= plain; ++i)
                add(device, i, {}, 0);
            for (uint64_t i = 0; i < 40; ++i)
                add(device, 0x8000'0000'0000'0000ULL + i * 977, {}, 0);
            for (uint64_t i = 0; i < 40; ++i)
                add(device, ~uint64_t{0} - i, {}, 0);
            add(device, 17, "inner/entry.txt", 1);
            add(device, 17, "inner/entry.txt", 2);
        }
        {
            auto cache = cacheIn(folder);
            cache->store(records);
            ASSERT_TRUE(cache->flush());
        }
        auto cache = cacheIn(folder);
        ASSERT_EQ(cache->opened(), CacheOpen::Opened);
        std::vector<gravlin::CacheKey> keys;
        for (const auto &record : records)
            keys.push_back(record.first);
        const auto found = cache->find(keys);
        std::size_t same = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const gravlin::CachedContent &want = records[i].second;
            if (found[i] && found[i]->sameClaims(want) && found[i]->identity == want.identity)
                ++same;
        }
        EXPECT_EQ(same, records.size());
    }
}

// The pictures' hashes beside the contents: kept across opens with every
// field, taken by a database made before it had them (its contents kept,
// no note), and gone with the contents' age bound and a clear.
TEST(ContentCache, PictureRecords)
{
    TempDir dir;
    const std::string folder = dir.folder() + "cache";
    int64_t now = 1'800'000'000;
    ContentCache::Options options;
    options.now = [&now] { return now; };
    const gravlin::CacheKey fileKey{5, 77, {}, 0};
    const gravlin::CacheKey entryKey{5, 78, "pictures/a.jpg", 1};
    gravlin::CachedPicture picture;
    picture.fileSystem = 0xfeedf00d;
    picture.identity = gravlin::FileIdentity{5, 77, 12345, 111, 222};
    picture.size = 12345;
    picture.hash = 0x8000'0000'0000'0001ULL;
    picture.method = 7;
    picture.width = 1920;
    picture.height = 1080;
    gravlin::CachedContent content;
    content.identity = picture.identity;
    content.size = 12345;
    {
        auto cache = cacheIn(folder, options);
        cache->store({{fileKey, content}});
        gravlin::CachedPicture flat = picture;
        flat.flat = true;
        cache->storePictures({{fileKey, picture}, {entryKey, flat}});
        ASSERT_TRUE(cache->flush());
    }
    {
        auto cache = cacheIn(folder, options);
        const auto found = cache->findPictures({fileKey, entryKey, gravlin::CacheKey{5, 79, {}, 0}});
        ASSERT_TRUE(found[0]);
        EXPECT_TRUE(found[0]->sameClaims(picture));
        EXPECT_EQ(found[0]->seenDay, now / 86400);
        ASSERT_TRUE(found[1]);
        EXPECT_TRUE(found[1]->flat);
        EXPECT_FALSE(found[2]);
        // A picture's record is no content's, and the other way round.
        EXPECT_FALSE(cache->find({entryKey})[0]);
    }

    // A database of a build before the pictures: opened as it is.
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(gravlin::contentCachePath(folder).c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "DROP TABLE picture", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    {
        auto cache = cacheIn(folder, options);
        EXPECT_EQ(cache->opened(), CacheOpen::Opened);
        EXPECT_FALSE(cache->takeNote());
        EXPECT_TRUE(cache->find({fileKey})[0]);
        EXPECT_FALSE(cache->findPictures({fileKey})[0]);
        cache->storePictures({{fileKey, picture}});
        ASSERT_TRUE(cache->flush());
    }
    now += 91 * 86400;
    {
        auto cache = cacheIn(folder, options);
        EXPECT_FALSE(cache->findPictures({fileKey})[0]);
        cache->storePictures({{fileKey, picture}});
        ASSERT_TRUE(cache->flush());
        EXPECT_TRUE(cache->findPictures({fileKey})[0]);
        EXPECT_TRUE(cache->clear());
        EXPECT_FALSE(cache->findPictures({fileKey})[0]);
    }
    auto cache = cacheIn(folder, options);
    EXPECT_FALSE(cache->findPictures({fileKey})[0]);
}

// Only file systems whose identities show every change are cached.
TEST(ContentCache, FileSystemsCached)
{
    struct Case {
        uint64_t type;
        bool cached;
    };
    for (const Case &c : std::vector<Case>{{0xEF53, true},        // ext2/3/4
                                           {0x58465342, true},    // xfs
                                           {0x9123683E, true},    // btrfs
                                           {0x01021994, true},    // tmpfs
                                           {0x4d44, false},       // FAT
                                           {0x2011BAB0, false},   // exFAT
                                           {0x65735546, false},   // FUSE (ntfs-3g, bindfs)
                                           {0x6969, false},       // NFS
                                           {0xFE534D42, false},   // SMB2
                                           {0x794c7630, false}})  // overlay
        EXPECT_EQ(gravlin::identityShowsEveryChange(c.type), c.cached) << std::hex << c.type;
}

// The session hands its cache to every search with a content rule, and tells
// a cache that could not be used as it was once, after the first such search.
TEST(ContentCache, TheSessionTellsTheNoteOnce)
{
    // "類似画像" keeps its hashes in the cache too: its search tells the note
    // as a content rule's does.
    for (const bool alike : {false, true}) {
        SCOPED_TRACE(alike ? "類似画像" : "同一内容");
        TempDir dir;
        Tree tree(dir.folder() + "tree/");
        tree.write("a1", "same bytes");
        tree.write("a2", "same bytes");
        const std::string cacheFolder = dir.folder() + "cache/";
        fs::create_directories(cacheFolder);
        gravlin::test::writeBytes(gravlin::contentCachePath(cacheFolder), "no database at all");

        gravlin::ResultSession session(gravlin::noTick);
        session.setContentCache(cacheIn(cacheFolder));
        gravlin::SearchRequest request;
        request.folders = {dir.folder() + "tree/"};
        request.options.threads = 1;
        gravlin::Condition sameName;
        sameName.sameName = true;
        gravlin::Condition ruled;
        ruled.sameContent = !alike;
        ruled.similarPictures = alike;
        const auto search = [&](const gravlin::Condition &condition) {
            session.search(request, condition, gravlin::noTick,
                           [](const std::string &, const std::string &, const std::string &) {});
        };
        // No content rule: nothing to tell yet.
        search(sameName);
        EXPECT_EQ(session.takeContentCacheNote(), QString());
        search(ruled);
        if (!alike)
            EXPECT_EQ(session.list().Count(), 2);
        const QString note = session.takeContentCacheNote();
        EXPECT_EQ(note, gravlin::selection_messages::contentCacheNote(CacheOpen::RebuiltDamaged,
                                                                      gravlin::contentCachePath(cacheFolder)));
        EXPECT_TRUE(note.startsWith(QString::fromUtf8(gravlin::selection_messages::kCacheRebuiltDamaged)));
        search(ruled);
        EXPECT_EQ(session.takeContentCacheNote(), QString());
        EXPECT_TRUE(session.clearContentCache());
    }
}
