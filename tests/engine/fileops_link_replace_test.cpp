// Replacing marked copies by a kept copy of their group gives their space
// back while every path keeps working: by a hard link on any file system, by
// shared data blocks where the file system can share them (btrfs, xfs).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "common/file_identity.h"
#include "fileops/link_replace.h"
#include "fileops_support.h"
#include "test_support.h"

using gravlin::FileIdentity;
using gravlin::identityAt;
using gravlin::LeftReason;
using gravlin::ReplaceMode;
using gravlin::ReplaceResult;
using gravlin::ReplaceStep;
using gravlin::test::exists;
using gravlin::test::namesIn;
using gravlin::test::readFile;
using gravlin::test::afterTheRecordedTimes;
using gravlin::test::overwriteFirstByte;
using gravlin::test::TempDir;
using gravlin::test::TmpfsMount;
using gravlin::test::writeBytes;

namespace {

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Uses lstat, so a symbolic link would show its own inode and not its target's. A path that cannot
// be read gives 0; a file missing both before and after the command therefore compares as
// unchanged.
uint64_t inodeOf(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Searching backwards from position 0 makes rfind a test for a prefix. The tests call this after a
// command to show that no temporary name stayed behind.
bool hasPrivateName(const std::string &folder)
{
    const std::vector<std::string> names = namesIn(folder);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string &name) { return name.rfind(".gravlin-", 0) == 0; });
}

// Adds a file to the list as the content rule leaves it: in a group, with
// its identity at the time of the comparison.
void addCompared(TFile &list, const std::string &folder, const std::string &name, uint32_t group, bool marked)
{
    list.HasContentGroups = true;
    const std::string path = folder + name;
    list.AddFile(name, folder, static_cast<int64_t>(readFile(path).size()), 0);
    const int i = list.Count() - 1;
    list.Items(i).ContentGroup = group;
    // Group 0 stands for no group and gets no identity. For the others the file must exist here,
    // since the result of identityAt is dereferenced at once.
    if (group != 0)
        list.SetIdentity(i, *identityAt(path));
    if (marked)
        list.Select(i);
}

// Keeps the order of result.left, so a comparison with an expected vector checks the order of the
// reasons as well as their number.
std::vector<LeftReason> reasonsOf(const ReplaceResult &result)
{
    std::vector<LeftReason> reasons;
    for (const gravlin::LeftFile &file : result.left)
        reasons.push_back(file.reason);
    return reasons;
}

// Ties the step hook to a scope. The hook is set through a free function and the lambda given to
// it refers to local variables, so it has to be emptied before those go, also when an ASSERT
// leaves the test early.
class HookGuard {
public:
    explicit HookGuard(std::function<void(ReplaceStep, const std::string &)> hook)
    {
        gravlin::setReplaceStepHookForTesting(std::move(hook));
    }
    ~HookGuard() { gravlin::setReplaceStepHookForTesting({}); }
};

const std::string kContent = "the same bytes, more than a few of them";

// One row of the table below. An empty function means that nothing happens at that point. The
// names in files are also the list order, so a name's position in the vector is its index in the
// TFile.
struct LinkCase {
    const char *what;
    // Files of group 1 (all kContent); the marked ones.
    std::vector<std::string> files;
    std::vector<std::string> marked;
    // What happens after the comparison and before the command.
    std::function<void(const std::string &folder)> meanwhile;
    // What happens at a step of the command to the marked file.
    std::function<void(ReplaceStep, const std::string &marked)> atStep;
    // The marked files that stay as they were, and why.
    std::vector<std::string> left;
    std::vector<LeftReason> reasons;
};

// Makes the file 4 bytes longer under the same inode: kContent goes from 39 to 43 bytes.
void append(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, "more", 4), 4);
    ::close(fd);
}

// The rows start with a plain success, go on to changes made before the command, and end with
// writes from inside it. Each hook row acts on one named step, which shows that a write made after
// an earlier check is still noticed.
const LinkCase kLinkCases[] = {
    {"two marked copies of one kept file", {"a", "b", "c"}, {"b", "c"}, {}, {}, {}, {}},
    {"the marked file changed since the comparison", {"a", "b"}, {"b"},
     [](const std::string &folder) { overwriteFirstByte(folder + "b"); }, {}, {"b"}, {LeftReason::Changed}},
    {"the kept copy changed since the comparison", {"a", "b"}, {"b"},
     [](const std::string &folder) { overwriteFirstByte(folder + "a"); }, {}, {"b"}, {LeftReason::NoKeptCopy}},
    {"the kept copy is gone", {"a", "b"}, {"b"}, [](const std::string &folder) { ::unlink((folder + "a").c_str()); },
     {}, {"b"}, {LeftReason::NoKeptCopy}},
    {"every copy marked", {"a", "b"}, {"a", "b"}, {}, {}, {"a", "b"},
     {LeftReason::NoKeptCopy, LeftReason::NoKeptCopy}},
    {"the marked file written after the fresh name was linked", {"a", "b"}, {"b"}, {},
     [](ReplaceStep step, const std::string &marked) {
         if (step == ReplaceStep::Linked)
             append(marked);
     },
     {"b"}, {LeftReason::Changed}},
    {"the marked file written after its check, before the swap", {"a", "b"}, {"b"}, {},
     [](ReplaceStep step, const std::string &marked) {
         if (step == ReplaceStep::Checked)
             append(marked);
     },
     {"b"}, {LeftReason::Changed}},
    {"the marked file rewritten in place after its check, same size", {"a", "b"}, {"b"}, {},
     [](ReplaceStep step, const std::string &marked) {
         // The size stays at 39 bytes, so a look at the size alone would miss this write.
         if (step == ReplaceStep::Checked)
             overwriteFirstByte(marked);
     },
     {"b"}, {LeftReason::Changed}},
};

TEST(HardLinkReplace, AMarkedFileBecomesALinkOnlyWhenItAndTheKeptCopyAreAsCompared)
{
    TempDir root;
    int n = 0;
    for (const LinkCase &c : kLinkCases) {
        SCOPED_TRACE(c.what);
        const std::string folder = root.folder() + "case" + std::to_string(n++) + "/";
        for (const std::string &name : c.files)
            root.write(folder.substr(root.folder().size()) + name, kContent);
        TFile list;
        for (const std::string &name : c.files)
            addCompared(list, folder, name, 1, std::find(c.marked.begin(), c.marked.end(), name) != c.marked.end());
        afterTheRecordedTimes(list);
        if (c.meanwhile)
            c.meanwhile(folder);
        // Taken after meanwhile has run, so a file changed by the case is expected to keep its
        // changed bytes, and one deleted by it is noted as empty text with inode 0.
        std::vector<std::string> before;
        std::vector<uint64_t> inodes;
        for (const std::string &name : c.files) {
            before.push_back(exists(folder + name) ? readFile(folder + name) : "");
            inodes.push_back(inodeOf(folder + name));
        }

        // At every step the marked path is there.
        bool everMissing = false;
        // Existence is checked before the case's own action, so that action cannot hide a gap. The
        // guard is declared after everMissing and is therefore destroyed first, while the lambda's
        // references still hold.
        const HookGuard hook([&](ReplaceStep step, const std::string &marked) {
            everMissing = everMissing || !exists(marked);
            if (c.atStep)
                c.atStep(step, marked);
        });
        const ReplaceResult result = gravlin::replaceMarked(list, ReplaceMode::HardLink);

        EXPECT_FALSE(everMissing);
        EXPECT_EQ(reasonsOf(result), c.reasons);
        EXPECT_EQ(result.replaced, static_cast<int>(c.marked.size() - c.left.size()));
        EXPECT_FALSE(hasPrivateName(folder));
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const std::string &name = c.files[i];
            SCOPED_TRACE(name);
            const bool marked = std::find(c.marked.begin(), c.marked.end(), name) != c.marked.end();
            const bool left = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
            // Only the first row gets here: b and c are replaced and must both have the inode of
            // a, which is the unmarked file at index 0.
            if (marked && !left) {
                // One file with the first kept copy, unmarked, its bytes the same.
                EXPECT_EQ(inodeOf(folder + name), inodeOf(folder + c.files[0]));
                EXPECT_EQ(readFile(folder + name), kContent);
                EXPECT_FALSE(list.Items(static_cast<int>(i)).Selected);
            } else {
                // Where it was: the same file, whatever it holds now.
                if (!before[i].empty() && !c.atStep) {
                    // Bytes are compared only where no hook wrote during the command; in the hook
                    // rows the file differs from before by the case's own doing.
                    EXPECT_EQ(readFile(folder + name), before[i]);
                }
                EXPECT_EQ(inodeOf(folder + name), inodes[i]);
                EXPECT_EQ(list.Items(static_cast<int>(i)).Selected, marked);
            }
        }
    }
}

// The records follow what the command did: the kept copy's change time moved
// with each link, and the replaced paths are that file now, so a later
// command finds the group as compared.
TEST(HardLinkReplace, TheListStaysTrueForTheNextCommand)
{
    TempDir root;
    for (const char *name : {"a", "b", "c", "d"})
        root.write(name, kContent);
    TFile list;
    addCompared(list, root.folder(), "a", 1, false);
    addCompared(list, root.folder(), "b", 1, true);
    addCompared(list, root.folder(), "c", 1, false);
    addCompared(list, root.folder(), "d", 1, false);
    afterTheRecordedTimes(list);
    ASSERT_EQ(gravlin::replaceMarked(list, ReplaceMode::HardLink).replaced, 1);

    // b lost its mark when it was replaced, so c and d, at indexes 2 and 3, are the only ones for
    // the second run.
    list.Select(2);
    list.Select(3);
    const ReplaceResult again = gravlin::replaceMarked(list, ReplaceMode::HardLink);
    EXPECT_EQ(again.replaced, 2);
    EXPECT_TRUE(again.left.empty());
    for (const char *name : {"b", "c", "d"})
        EXPECT_EQ(inodeOf(root.folder() + name), inodeOf(root.folder() + "a")) << name;
}

// Archive entries, files in no group and kept copies on another file system
// are left and counted by reason; the space freed is what the file system
// reports.
TEST(HardLinkReplace, WhatCannotBeLinkedIsLeftAndCountedAndTheSpaceIsMeasured)
{
    // Two separate mounts give two file systems whatever the test machine has; if either cannot be
    // mounted, the test is skipped.
    TempDir root;
    TmpfsMount here(root, "here");
    TmpfsMount there(root, "there");
    if (!here.ok() || !there.ok())
        GTEST_SKIP() << here.why() << there.why();
    const std::string big = randomBytes(256 * 1024, 7);
    for (const char *name : {"a", "b", "c"})
        writeBytes(here.folder() + name, big);
    writeBytes(here.folder() + "single", "alone");
    writeBytes(there.folder() + "far", "far away");
    writeBytes(here.folder() + "near", "far away");
    writeBytes(here.folder() + "pack.lzh", "not read");

    TFile list;
    addCompared(list, here.folder(), "a", 1, false);
    addCompared(list, here.folder(), "b", 1, true);
    addCompared(list, here.folder(), "c", 1, true);
    addCompared(list, here.folder(), "single", 0, true);
    addCompared(list, there.folder(), "far", 2, false);
    addCompared(list, here.folder(), "near", 2, true);
    // addCompared does not fit here, as it would read a file at folder plus name, and an entry
    // lives inside the archive. Group and identity are set by hand, so that a lack of them is not
    // why the entry is left.
    list.AddFile("entry", here.folder() + "pack.lzh", 8, 0);
    list.Items(list.Count() - 1).ContentGroup = 2;
    list.SetIdentity(list.Count() - 1, *identityAt(here.folder() + "pack.lzh"));
    list.Select(list.Count() - 1);

    const ReplaceResult result = gravlin::replaceMarked(list, ReplaceMode::HardLink);
    EXPECT_EQ(result.replaced, 2);
    EXPECT_EQ(reasonsOf(result),
              (std::vector<LeftReason>{LeftReason::NotInGroup, LeftReason::OtherFileSystem, LeftReason::ArchiveEntry}));
    EXPECT_EQ(result.leftFor(LeftReason::OtherFileSystem), 1);
    // b and c each gave back 256 KiB: 2 * 262,144 = 524,288 bytes, with nothing allowed for
    // rounding.
    EXPECT_EQ(result.freedBytes, 2 * static_cast<int64_t>(big.size()));
    EXPECT_EQ(readFile(here.folder() + "near"), "far away");
    EXPECT_NE(inodeOf(here.folder() + "near"), inodeOf(there.folder() + "far"));
}

// A file system on a loop-mounted image made by the test, removed at its end.
class LoopMount {
public:
    // Each step that fails writes its reason to m_why and returns with m_mounted still false, so
    // callers test ok() and skip with why().
    LoopMount(const TempDir &parent, const std::string &type, const char *size)
        : m_image(parent.path().string() + "/" + type + ".img"), m_path(parent.path().string() + "/" + type)
    {
        std::string output;
        // The quiet and force options let the tools work on a plain image file without questions.
        // For xfs, reflink=1 turns on the sharing of blocks that the test needs.
        const std::string mkfs = type == "btrfs" ? "mkfs.btrfs -q -f " : type == "xfs" ? "mkfs.xfs -q -f -m reflink=1 "
                                                                                           : "mkfs.ext4 -q -F ";
        if (gravlin::test::shell("command -v mkfs." + type, output) != 0) {
            m_why = "mkfs." + type + " is not installed (scripts/deps.sh test installs it)";
            return;
        }
        if (gravlin::test::shell(std::string("truncate -s ") + size + " " + m_image, output) != 0
            || gravlin::test::shell(mkfs + m_image, output) != 0) {
            m_why = "cannot make a " + type + " image: " + output;
            return;
        }
        ::mkdir(m_path.c_str(), 0755);
        if (gravlin::test::shell("mount -o loop " + m_image + " " + m_path, output) != 0) {
            m_why = "cannot loop-mount a " + type + " image here (needs root and loop devices): " + output;
            return;
        }
        m_mounted = true;
    }
    // Unmounts only what was mounted. MNT_DETACH takes the mount out of the tree even while
    // something still has it open. In the tests the TempDir is declared first and so outlives this
    // object, which keeps the image and the mount point in place until here.
    ~LoopMount()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
        ::unlink(m_image.c_str());
    }
    // A copy would unmount the same path and unlink the same image a second time.
    LoopMount(const LoopMount &) = delete;
    LoopMount &operator=(const LoopMount &) = delete;

    bool ok() const { return m_mounted; }
    const std::string &why() const { return m_why; }
    std::string folder() const { return m_path + "/"; }

    // syncfs comes first because blocks still waiting to be written or released may not be in the
    // count yet. f_bfree is counted in units of f_frsize, so the product is bytes: 1,000 blocks of
    // 4,096 make 4,096,000.
    int64_t freeBytes() const
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY);
        ::syncfs(fd);
        struct statvfs info {};
        ::fstatvfs(fd, &info);
        ::close(fd);
        return static_cast<int64_t>(info.f_bfree) * static_cast<int64_t>(info.f_frsize);
    }

private:
    std::string m_image;
    std::string m_path;
    std::string m_why;
    bool m_mounted = false;
};

// Whether every extent of the file is marked shared (and it has some).
bool allExtentsShared(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    constexpr unsigned kExtents = 256;
    std::vector<char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    auto *map = reinterpret_cast<fiemap *>(buffer.data());
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    // Has the kernel write the file out first, so data without a place on disk yet does not appear
    // as unshared extents.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    const bool mapped = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    // A file with no extents would pass the loop below without a single look, so it counts as not
    // shared.
    if (!mapped || map->fm_mapped_extents == 0)
        return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
        if (!(map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED))
            return false;
    return true;
}

// fsync works on the file and not on what one descriptor wrote, so a fresh read-only one will do.
// With the data on disk, its blocks are allocated before free space is measured.
void writeSynced(const std::string &path, const std::string &bytes)
{
    writeBytes(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
}

class SharedCopyReplace : public ::testing::TestWithParam<const char *> {};

// Both files keep their inodes and times; the marked file's extents are
// shared afterwards and the space comes back. Files longer than one dedupe
// call are shared whole; a file whose bytes differ now is left as it is.
TEST_P(SharedCopyReplace, MarkedCopiesShareTheKeptCopysBlocks)
{
    const std::string type = GetParam();
    TempDir root;
    // Recent mkfs.xfs refuses a file system under 300 MB, hence the larger image. The four files
    // take about 80 MiB.
    LoopMount fs(root, type, type == "xfs" ? "320M" : "256M");
    if (!fs.ok())
        GTEST_SKIP() << fs.why();
    // 20 MiB and 4,321 bytes is 20,975,841 bytes, which is no multiple of a 4,096-byte block, so
    // the partly filled last block is tested too.
    const std::string bytes = randomBytes(20 * 1024 * 1024 + 4321, 11);
    std::string almost = bytes;
    // One flipped bit, with the size unchanged: only a comparison of the bytes tells this file
    // from the others.
    almost[100] ^= 1;
    writeSynced(fs.folder() + "a", bytes);
    writeSynced(fs.folder() + "b", bytes);
    writeSynced(fs.folder() + "c", bytes);
    writeSynced(fs.folder() + "d", almost);
    TFile list;
    addCompared(list, fs.folder(), "a", 1, false);
    addCompared(list, fs.folder(), "b", 1, true);
    addCompared(list, fs.folder(), "c", 1, true);
    // Recorded as one of them; the kernel finds otherwise.
    addCompared(list, fs.folder(), "d", 1, true);
    const FileIdentity bBefore = *identityAt(fs.folder() + "b");
    const int64_t freeBefore = fs.freeBytes();

    const ReplaceResult result = gravlin::replaceMarked(list, ReplaceMode::SharedCopy);
    // Measured by the test itself, as a check on the figure in the result that does not depend on
    // the command.
    const int64_t freedSeen = fs.freeBytes() - freeBefore;

    EXPECT_EQ(result.replaced, 2);
    EXPECT_EQ(reasonsOf(result), std::vector<LeftReason>{LeftReason::Differs});
    for (const char *name : {"b", "c"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(allExtentsShared(fs.folder() + name));
        EXPECT_EQ(readFile(fs.folder() + name), bytes);
        EXPECT_NE(inodeOf(fs.folder() + name), inodeOf(fs.folder() + "a"));
    }
    const FileIdentity bAfter = *identityAt(fs.folder() + "b");
    EXPECT_TRUE(bAfter.sameFile(bBefore));
    EXPECT_EQ(bAfter.modifiedNs, bBefore.modifiedNs);
    EXPECT_EQ(readFile(fs.folder() + "d"), almost);
    EXPECT_TRUE(list.Items(3).Selected);
    EXPECT_FALSE(list.Items(1).Selected);
    // Two copies' data back, give or take the file system's own records.
    const auto twoCopies = static_cast<int64_t>(2 * bytes.size());
    // Two copies are 41,951,682 bytes, so the report must lie above 37,756,513 and below
    // 46,145,986, which is 4 MiB more.
    EXPECT_GT(result.freedBytes, twoCopies * 9 / 10);
    EXPECT_LT(result.freedBytes, twoCopies + (4 << 20));
    EXPECT_GT(freedSeen, twoCopies * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(LoopImages, SharedCopyReplace, ::testing::Values("btrfs", "xfs"));

// ext4 and tmpfs cannot share blocks: the command says so and nothing
// changes.
TEST(SharedCopyReplaceElsewhere, AFileSystemThatCannotShareChangesNothing)
{
    TempDir root;
    TmpfsMount tmpfs(root, "tmpfs");
    LoopMount ext4(root, "ext4", "64M");
    std::vector<std::string> folders;
    if (tmpfs.ok())
        folders.push_back(tmpfs.folder());
    if (ext4.ok())
        folders.push_back(ext4.folder());
    // One usable file system is enough to run; the test is skipped only when neither could be
    // mounted.
    if (folders.empty())
        GTEST_SKIP() << tmpfs.why() << "; " << ext4.why();
    for (const std::string &folder : folders) {
        SCOPED_TRACE(folder);
        writeSynced(folder + "a", kContent);
        writeSynced(folder + "b", kContent);
        TFile list;
        addCompared(list, folder, "a", 1, false);
        addCompared(list, folder, "b", 1, true);
        const FileIdentity before = *identityAt(folder + "b");
        const ReplaceResult result = gravlin::replaceMarked(list, ReplaceMode::SharedCopy);
        EXPECT_EQ(result.replaced, 0);
        EXPECT_EQ(reasonsOf(result), std::vector<LeftReason>{LeftReason::NotSupported});
        EXPECT_EQ(*identityAt(folder + "b"), before);
        EXPECT_TRUE(list.Items(1).Selected);
    }
}

} // namespace
