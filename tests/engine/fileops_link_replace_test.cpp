// Replacing marked copies by a kept copy of their group gives their space
// back while every path keeps working: by a hard link on any file system, by
// shared data blocks where the file system can share them (btrfs, xfs).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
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
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/file_identity.h"
#include "fileops/link_replace.h"
#include "fileops_support.h"
#include "test_support.h"

using gravlin::DataSharing;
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

// Opens the file for writing as a program that does not wait would, and
// writes to it when that is allowed.
void tryToWrite(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    EXPECT_EQ(::write(fd, "more", 4), 4);
    ::close(fd);
}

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
    // Nobody has the file open from before the link to its removal: a
    // program that opens it meanwhile (here without waiting) is told by the
    // kernel to wait, and the file stays theirs.
    {"a program opens the marked file after the fresh name was linked", {"a", "b"}, {"b"}, {},
     [](ReplaceStep step, const std::string &marked) {
         if (step == ReplaceStep::Linked)
             tryToWrite(marked);
     },
     {"b"}, {LeftReason::InUse}},
    {"a program opens the marked file after its check, before the swap", {"a", "b"}, {"b"}, {},
     [](ReplaceStep step, const std::string &marked) {
         if (step == ReplaceStep::Checked)
             tryToWrite(marked);
     },
     {"b"}, {LeftReason::InUse}},
    {"a program opens the marked file under its private name after the swap", {"a", "b"}, {"b"}, {},
     [](ReplaceStep step, const std::string &marked) {
         if (step == ReplaceStep::Swapped)
             for (const std::string &name : namesIn(gravlin::folderOf(marked)))
                 if (name.rfind(".gravlin-", 0) == 0)
                     tryToWrite(gravlin::folderOf(marked) + "/" + name);
     },
     {"b"}, {LeftReason::InUse}},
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

// One folder with a kept copy "a" and a marked copy "b" of one group, as
// the comparison left them.
struct Pair {
    std::string folder;
    TFile list;
};

Pair comparedPair(const TempDir &root, const std::string &sub)
{
    Pair pair;
    pair.folder = root.folder() + sub + "/";
    root.write(sub + "/a", kContent);
    root.write(sub + "/b", kContent);
    return pair;
}

void compare(Pair &pair)
{
    addCompared(pair.list, pair.folder, "a", 1, false);
    addCompared(pair.list, pair.folder, "b", 1, true);
    afterTheRecordedTimes(pair.list);
}

constexpr uid_t kOtherUser = 65534;

bool setAttribute(const std::string &path, const char *name, const std::string &value)
{
    return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// An access list in the kernel's own form: the owner, one more user that
// may read, the group and the others as mode 0644 has them.
std::string readableByAnotherUser()
{
    std::string bytes;
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(2, 4); // version
    const struct { uint16_t tag, perm; uint32_t id; } entries[] = {
        {0x01, 6, 0xffffffff}, {0x02, 4, kOtherUser}, {0x04, 4, 0xffffffff}, {0x10, 4, 0xffffffff}, {0x20, 4, 0xffffffff}};
    for (const auto &entry : entries) {
        put(entry.tag, 2);
        put(entry.perm, 2);
        put(entry.id, 4);
    }
    return bytes;
}

struct AccessCase {
    const char *what;
    bool needsRoot;
    // Sets the kept copy and the marked file up; false when this machine
    // cannot (the row is then skipped).
    std::function<bool(const std::string &kept, const std::string &marked)> setUp;
    std::vector<LeftReason> reasons;
};

const AccessCase kAccessCases[] = {
    {"the kept copy is another user's", true,
     [](const std::string &kept, const std::string &) { return ::chown(kept.c_str(), kOtherUser, -1) == 0; },
     {LeftReason::AccessDiffers}},
    {"the kept copy is in another group", true,
     [](const std::string &kept, const std::string &) { return ::chown(kept.c_str(), -1, kOtherUser) == 0; },
     {LeftReason::AccessDiffers}},
    {"both are the same other user's", true,
     [](const std::string &kept, const std::string &marked) {
         return ::chown(kept.c_str(), kOtherUser, kOtherUser) == 0 && ::chown(marked.c_str(), kOtherUser, kOtherUser) == 0;
     },
     {}},
    {"the kept copy is writable by everyone, the marked file private", false,
     [](const std::string &kept, const std::string &marked) {
         return ::chmod(kept.c_str(), 0666) == 0 && ::chmod(marked.c_str(), 0600) == 0;
     },
     {LeftReason::AccessDiffers}},
    {"both are setuid", false,
     [](const std::string &kept, const std::string &marked) {
         return ::chmod(kept.c_str(), 04755) == 0 && ::chmod(marked.c_str(), 04755) == 0;
     },
     {LeftReason::SetId}},
    {"both are setgid", false,
     [](const std::string &kept, const std::string &marked) {
         return ::chmod(kept.c_str(), 02755) == 0 && ::chmod(marked.c_str(), 02755) == 0;
     },
     {LeftReason::SetId}},
    {"an attribute of the marked file the kept copy lacks", false,
     [](const std::string &, const std::string &marked) { return setAttribute(marked, "user.x", "1"); },
     {LeftReason::AccessDiffers}},
    {"an attribute with another value on the kept copy", false,
     [](const std::string &kept, const std::string &marked) {
         return setAttribute(marked, "user.x", "1") && setAttribute(kept, "user.x", "2");
     },
     {LeftReason::AccessDiffers}},
    {"the kept copy has the marked file's attribute and one more", false,
     [](const std::string &kept, const std::string &marked) {
         return setAttribute(marked, "user.x", "1") && setAttribute(kept, "user.x", "1")
             && setAttribute(kept, "user.y", "2");
     },
     {}},
    {"an access list on the marked file only", false,
     [](const std::string &, const std::string &marked) {
         return setAttribute(marked, "system.posix_acl_access", readableByAnotherUser());
     },
     {LeftReason::AccessDiffers}},
    {"an access list on the kept copy only", false,
     [](const std::string &kept, const std::string &) {
         return setAttribute(kept, "system.posix_acl_access", readableByAnotherUser());
     },
     {LeftReason::AccessDiffers}},
    {"the same access list on both", false,
     [](const std::string &kept, const std::string &marked) {
         return setAttribute(kept, "system.posix_acl_access", readableByAnotherUser())
             && setAttribute(marked, "system.posix_acl_access", readableByAnotherUser());
     },
     {}},
};

// The path must not become a file that someone else owns or may write, nor
// lose an access list, an attribute or a setuid check: the keep rules
// (dates, names) are for anyone to steer. Such a file stays as it is.
TEST(HardLinkReplace, AMarkedFileNeverTakesOtherAccessThanItHas)
{
    TempDir root;
    int n = 0;
    for (const AccessCase &c : kAccessCases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.what << ": needs root to give a file to another user\n";
            continue;
        }
        Pair pair = comparedPair(root, "case" + std::to_string(n++));
        const std::string kept = pair.folder + "a";
        const std::string marked = pair.folder + "b";
        ::chmod(kept.c_str(), 0644);
        ::chmod(marked.c_str(), 0644);
        if (!c.setUp(kept, marked)) {
            std::cout << "[ SKIPPED  ] " << c.what << ": " << std::strerror(errno) << "\n";
            continue;
        }
        compare(pair);
        struct stat before {};
        ASSERT_EQ(::lstat(marked.c_str(), &before), 0);

        const ReplaceResult result = gravlin::replaceMarked(pair.list, ReplaceMode::HardLink);
        EXPECT_EQ(reasonsOf(result), c.reasons);
        EXPECT_FALSE(hasPrivateName(pair.folder));
        struct stat after {};
        ASSERT_EQ(::lstat(marked.c_str(), &after), 0);
        if (c.reasons.empty()) {
            EXPECT_EQ(after.st_ino, inodeOf(kept));
        } else {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 1u);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(readFile(marked), kContent);
        }
    }
}

// A log that a program holds open for appending: what it writes after the
// command is in the file at its path, not in a file without a name. A
// program that opens the file while the command is at it waits until the
// command has let go, and then writes into the file that kept its name.
TEST(HardLinkReplace, WhatAProgramWritesToTheMarkedFileStaysInIt)
{
    TempDir root;
    {
        SCOPED_TRACE("open for appending from before the command");
        Pair pair = comparedPair(root, "held");
        compare(pair);
        const std::string marked = pair.folder + "b";
        const uint64_t inode = inodeOf(marked);
        const int writer = ::open(marked.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const ReplaceResult result = gravlin::replaceMarked(pair.list, ReplaceMode::HardLink);
        EXPECT_EQ(reasonsOf(result), std::vector<LeftReason>{LeftReason::InUse});
        std::string lines;
        for (int i = 1; i <= 5; ++i) {
            const std::string line = "line " + std::to_string(i) + "\n";
            ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            lines += line;
        }
        struct stat st {};
        ASSERT_EQ(::fstat(writer, &st), 0);
        ::close(writer);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(inodeOf(marked), inode);
        EXPECT_EQ(readFile(marked), kContent + lines);
        EXPECT_EQ(readFile(pair.folder + "a"), kContent);
        EXPECT_FALSE(hasPrivateName(pair.folder));
    }
    {
        SCOPED_TRACE("opened by another process after the check");
        Pair pair = comparedPair(root, "opened");
        compare(pair);
        const std::string marked = pair.folder + "b";
        const uint64_t inode = inodeOf(marked);
        int opened[2];
        ASSERT_EQ(::pipe(opened), 0);
        pid_t child = -1;
        const HookGuard hook([&](ReplaceStep step, const std::string &path) {
            if (step != ReplaceStep::Checked)
                return;
            child = ::fork();
            if (child == 0) {
                // First an open that does not wait, so the parent knows the
                // file is being opened; then the program's own, which waits.
                const int early = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
                const char said = early < 0 && errno == EWOULDBLOCK ? 'w' : 'o';
                if (early >= 0)
                    ::close(early);
                if (::write(opened[1], &said, 1) != 1)
                    ::_exit(2);
                const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
                const bool wrote = fd >= 0 && ::write(fd, "late line\n", 10) == 10;
                ::_exit(wrote ? 0 : 1);
            }
            char said = 0;
            EXPECT_EQ(::read(opened[0], &said, 1), 1);
            EXPECT_EQ(said, 'w') << "the open was not held up";
        });
        const ReplaceResult result = gravlin::replaceMarked(pair.list, ReplaceMode::HardLink);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(opened[0]);
        ::close(opened[1]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(reasonsOf(result), std::vector<LeftReason>{LeftReason::InUse});
        EXPECT_EQ(inodeOf(marked), inode);
        EXPECT_EQ(readFile(marked), kContent + "late line\n");
        EXPECT_EQ(readFile(pair.folder + "a"), kContent);
        EXPECT_FALSE(hasPrivateName(pair.folder));
    }
}

// A FUSE mount of a folder (bindfs), unmounted when the object goes.
class BindfsMount {
public:
    BindfsMount(const TempDir &parent, const std::string &source)
        : m_path(parent.path().string() + "/bindfs")
    {
        std::string output;
        if (::geteuid() != 0) {
            m_why = "a FUSE mount for the test needs root";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_why = "no /dev/fuse here";
            return;
        }
        if (gravlin::test::shell("command -v bindfs", output) != 0) {
            m_why = "bindfs is not installed (scripts/deps.sh test installs it)";
            return;
        }
        ::mkdir(m_path.c_str(), 0755);
        if (gravlin::test::shell("bindfs " + source + " " + m_path, output) != 0) {
            m_why = "cannot mount bindfs here: " + output;
            return;
        }
        m_mounted = true;
    }
    ~BindfsMount()
    {
        if (!m_mounted)
            return;
        std::string output;
        if (gravlin::test::shell("fusermount -u " + m_path, output) != 0)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    BindfsMount(const BindfsMount &) = delete;
    BindfsMount &operator=(const BindfsMount &) = delete;

    bool ok() const { return m_mounted; }
    const std::string &why() const { return m_why; }
    std::string folder() const { return m_path + "/"; }

private:
    std::string m_path;
    std::string m_why;
    bool m_mounted = false;
};

// On a FUSE file system the names cannot be swapped in one step (and a
// lease sees only this machine's opens): a write at the last moment would
// be lost under a plain rename. The file stays, with what was written.
TEST(HardLinkReplace, AFileSystemWithoutASafeSwapChangesNothing)
{
    TempDir root;
    root.write("source/a", kContent);
    root.write("source/b", kContent);
    BindfsMount fuse(root, root.folder() + "source");
    if (!fuse.ok())
        GTEST_SKIP() << fuse.why();
    TFile list;
    addCompared(list, fuse.folder(), "a", 1, false);
    addCompared(list, fuse.folder(), "b", 1, true);
    afterTheRecordedTimes(list);
    const std::string marked = fuse.folder() + "b";
    const uint64_t inode = inodeOf(marked);
    bool appended = false;
    const HookGuard hook([&](ReplaceStep step, const std::string &path) {
        if (step == ReplaceStep::Checked) {
            append(path);
            appended = true;
        }
    });
    const ReplaceResult result = gravlin::replaceMarked(list, ReplaceMode::HardLink);
    EXPECT_EQ(result.replaced, 0);
    EXPECT_EQ(reasonsOf(result), std::vector<LeftReason>{LeftReason::UnsafeFileSystem});
    EXPECT_EQ(inodeOf(marked), inode);
    EXPECT_EQ(readFile(marked), appended ? kContent + "more" : kContent);
    EXPECT_FALSE(hasPrivateName(fuse.folder()));
    EXPECT_TRUE(list.Items(1).Selected);
}

// Sets a folder's append-only flag for the life of the object.
class AppendOnly {
public:
    explicit AppendOnly(const std::string &folder) : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        int flags = 0;
        if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0) {
            m_why = std::string("cannot read the folder's flags: ") + std::strerror(errno);
            return;
        }
        m_flags = flags;
        flags |= FS_APPEND_FL;
        if (::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) != 0) {
            m_why = std::string("cannot make a folder append-only here (needs root and ext4, xfs, btrfs or tmpfs): ")
                + std::strerror(errno);
            return;
        }
        m_set = true;
    }
    ~AppendOnly()
    {
        if (m_set)
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    AppendOnly(const AppendOnly &) = delete;
    AppendOnly &operator=(const AppendOnly &) = delete;

    bool ok() const { return m_set; }
    const std::string &why() const { return m_why; }

private:
    int m_fd;
    int m_flags = 0;
    bool m_set = false;
    std::string m_why;
};

// A private name is made only where it can be removed again: not in an
// append-only folder, not in a sticky folder where neither the folder nor
// the file is ours. Such a file stays, and no hidden name is left.
TEST(HardLinkReplace, NoPrivateNameWhereItCouldNotBeRemoved)
{
    TempDir root;
    {
        SCOPED_TRACE("an append-only folder");
        Pair pair = comparedPair(root, "append");
        compare(pair);
        AppendOnly locked(pair.folder);
        if (!locked.ok()) {
            std::cout << "[ SKIPPED  ] append-only folder: " << locked.why() << "\n";
        } else {
            const uint64_t inode = inodeOf(pair.folder + "b");
            const ReplaceResult result = gravlin::replaceMarked(pair.list, ReplaceMode::HardLink);
            EXPECT_EQ(reasonsOf(result), std::vector<LeftReason>{LeftReason::FolderKeepsNames});
            EXPECT_TRUE(result.strayNames.empty());
            EXPECT_EQ(inodeOf(pair.folder + "b"), inode);
            EXPECT_FALSE(hasPrivateName(pair.folder));
        }
    }
    {
        SCOPED_TRACE("a sticky folder of another user's");
        if (::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] sticky folder: needs root to give a folder to another user\n";
            return;
        }
        Pair pair = comparedPair(root, "sticky");
        for (const char *name : {"", "a", "b"})
            ASSERT_EQ(::chown((pair.folder + name).c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(::chmod(pair.folder.c_str(), 01777), 0);
        ASSERT_EQ(::chmod((pair.folder + "a").c_str(), 0666), 0);
        ASSERT_EQ(::chmod((pair.folder + "b").c_str(), 0666), 0);
        compare(pair);
        const uint64_t inode = inodeOf(pair.folder + "b");
        // Root without its powers over other users' files: as any user
        // who may write both files but owns neither them nor the folder.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            gravlin::test::dropFileAccessPowers(true);
            const ReplaceResult result = gravlin::replaceMarked(pair.list, ReplaceMode::HardLink);
            const bool asExpected = reasonsOf(result) == std::vector<LeftReason>{LeftReason::FolderKeepsNames}
                && result.strayNames.empty();
            ::_exit(asExpected ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the file was not left for its folder";
        EXPECT_EQ(inodeOf(pair.folder + "b"), inode);
        EXPECT_FALSE(hasPrivateName(pair.folder));
    }
}

// A private name that could not be removed after all (the folder was made
// append-only right after the swap) is named in the result, for the user to
// remove.
TEST(HardLinkReplace, APrivateNameThatStaysIsNamed)
{
    TempDir root;
    Pair pair = comparedPair(root, "late");
    compare(pair);
    std::unique_ptr<AppendOnly> locked;
    const HookGuard hook([&](ReplaceStep step, const std::string &) {
        if (step == ReplaceStep::Swapped)
            locked = std::make_unique<AppendOnly>(pair.folder);
    });
    const ReplaceResult result = gravlin::replaceMarked(pair.list, ReplaceMode::HardLink);
    ASSERT_TRUE(locked);
    if (!locked->ok())
        GTEST_SKIP() << locked->why();
    std::vector<std::string> hidden;
    for (const std::string &name : namesIn(pair.folder))
        if (name.rfind(".gravlin-", 0) == 0)
            hidden.push_back(pair.folder + name);
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(result.strayNames, hidden);
    // The path is the kept copy; the marked file's bytes lie under the
    // name told.
    EXPECT_EQ(result.replaced, 1);
    EXPECT_TRUE(result.left.empty());
    EXPECT_EQ(inodeOf(pair.folder + "b"), inodeOf(pair.folder + "a"));
    EXPECT_EQ(readFile(hidden[0]), kContent);
}

// Private names of runs that are gone (killed between the link and the
// swap) are removed from the folders a later run links in, where that can
// never take a file's last name: our own pattern, a process that no longer
// runs, our user, and another name for the same file.
TEST(HardLinkReplace, PrivateNamesOfRunsThatAreGoneAreRemoved)
{
    TempDir root;
    Pair pair = comparedPair(root, "left");
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string deadRun = ".gravlin-link-" + std::to_string(gone) + "-";
    const std::string kept = pair.folder + "a";
    const auto linkTo = [&](const std::string &name) {
        return ::link(kept.c_str(), (pair.folder + name).c_str()) == 0;
    };
    struct Leftover {
        const char *what;
        std::string name;
        std::function<bool(const std::string &name)> make;
        bool removed;
    };
    const std::vector<Leftover> leftovers = {
        {"a link of a run that is gone", deadRun + "Ab3dE6gHi7", linkTo, true},
        {"a link of a run that still runs", ".gravlin-link-1-Ab3dE6gHi7", linkTo, false},
        {"a file of its own, its only name", deadRun + "onlyname00",
         [&](const std::string &name) { return exists(root.write("left/" + name, "mine")); }, false},
        {"not quite our pattern", ".gravlin-link-" + std::to_string(gone) + "-short", linkTo, false},
        {"another user's link", deadRun + "someoneels",
         [&](const std::string &name) {
             return ::geteuid() == 0 && root.write("left/other", kContent) != ""
                 && ::chown((pair.folder + "other").c_str(), kOtherUser, -1) == 0
                 && ::link((pair.folder + "other").c_str(), (pair.folder + name).c_str()) == 0;
         },
         false},
    };
    std::vector<std::string> expected;
    for (const Leftover &leftover : leftovers) {
        if (!leftover.make(leftover.name)) {
            std::cout << "[ SKIPPED  ] " << leftover.what << ": cannot be made here\n";
            continue;
        }
        if (!leftover.removed)
            expected.push_back(leftover.name);
    }
    compare(pair);
    const ReplaceResult result = gravlin::replaceMarked(pair.list, ReplaceMode::HardLink);
    EXPECT_EQ(result.replaced, 1);
    std::vector<std::string> hidden;
    for (const std::string &name : namesIn(pair.folder))
        if (name.rfind(".gravlin-", 0) == 0)
            hidden.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hidden, expected);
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
    LoopMount fs(root, type, type == "xfs" ? "320M" : "256M");
    if (!fs.ok())
        GTEST_SKIP() << fs.why();
    const std::string bytes = randomBytes(20 * 1024 * 1024 + 4321, 11);
    std::string almost = bytes;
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
    // The file system is asked before anything is done, and the question
    // changes nothing.
    EXPECT_EQ(gravlin::markedDataSharing(list), DataSharing::Possible);
    EXPECT_EQ(*identityAt(fs.folder() + "b"), bBefore);
    const int64_t freeBefore = fs.freeBytes();

    const ReplaceResult result = gravlin::replaceMarked(list, ReplaceMode::SharedCopy);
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
    if (folders.empty())
        GTEST_SKIP() << tmpfs.why() << "; " << ext4.why();
    TFile both;
    for (const std::string &folder : folders) {
        SCOPED_TRACE(folder);
        writeSynced(folder + "a", kContent);
        writeSynced(folder + "b", kContent);
        TFile list;
        addCompared(list, folder, "a", 1, false);
        addCompared(list, folder, "b", 1, true);
        addCompared(both, folder, "b", 1, true);
        const FileIdentity before = *identityAt(folder + "b");
        // Known before the question: a shared copy can do nothing here.
        EXPECT_EQ(gravlin::markedDataSharing(list), DataSharing::Impossible);
        const ReplaceResult result = gravlin::replaceMarked(list, ReplaceMode::SharedCopy);
        EXPECT_EQ(result.replaced, 0);
        EXPECT_EQ(reasonsOf(result), std::vector<LeftReason>{LeftReason::NotSupported});
        EXPECT_EQ(*identityAt(folder + "b"), before);
        EXPECT_TRUE(list.Items(1).Selected);
    }
    // Each file system of the marks is asked; none can.
    EXPECT_EQ(gravlin::markedDataSharing(both), DataSharing::Impossible);
}

// Only marked files of content groups on disk are asked about; where none
// can be opened the answer is unknown, and the run finds out.
TEST(SharedCopyReplaceElsewhere, TheQuestionAsksOnlyMarkedFilesOnDisk)
{
    TempDir dir;
    dir.write("a", kContent);
    dir.write("b", kContent);
    TFile list;
    addCompared(list, dir.folder(), "a", 1, false);
    addCompared(list, dir.folder(), "b", 1, false);
    list.AddFile("entry", dir.folder() + "pack.lzh", 8, 0);
    list.Items(2).ContentGroup = 1;
    list.Select(2);
    EXPECT_EQ(gravlin::markedDataSharing(list), DataSharing::Unknown);
    list.Select(1);
    ::unlink((dir.folder() + "b").c_str());
    EXPECT_EQ(gravlin::markedDataSharing(list), DataSharing::Unknown);
    list.Select(0);
    EXPECT_NE(gravlin::markedDataSharing(list), DataSharing::Unknown);
}

} // namespace
