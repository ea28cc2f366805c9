#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "fileops/file_transfer.h"
#include "fileops/posix_file.h"
#include "fileops_support.h"
#include "test_support.h"

using gravlin::copyFileNoReplace;
using gravlin::deleteFilePermanently;
using gravlin::MoveEnd;
using gravlin::moveFileNoReplace;
using gravlin::setMoveCopiedHookForTesting;
using gravlin::Status;
using gravlin::test::exists;
using gravlin::test::namesIn;
using gravlin::test::readFile;
using gravlin::test::TempDir;
using gravlin::test::TmpfsMount;
using gravlin::test::writeBytes;

namespace {

struct stat statOf(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Gives a file a mode and a last-write time with a fraction of a second, to
// see both carried over exactly.
void stamp(const std::string &path, mode_t mode, time_t seconds, long nanoseconds)
{
    ::chmod(path.c_str(), mode);
    const timespec times[2] = {{seconds - 100, 0}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The clock of the file times moves in ticks: a change within the tick of
// the time last seen could get that very time. Waits (a few milliseconds at
// most) until the tick has passed the file's change time.
void pastTheChangeTimeOf(const std::string &path)
{
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    for (;;) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > info.st_ctim.tv_sec
            || (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
            return;
    }
}

// Writes new content of the same size into the file and puts its times back.
void overwriteKeepingTheTime(const std::string &path, const std::string &content)
{
    pastTheChangeTimeOf(path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    ::close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void expectSameKeptAttributes(const std::string &source, const std::string &copy)
{
    const struct stat a = statOf(source);
    const struct stat b = statOf(copy);
    EXPECT_EQ(a.st_mode & 0777, b.st_mode & 0777);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
    EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
}

TEST(Copy, KeepsContentPermissionBitsAndLastWriteTime)
{
    TempDir dir;
    const struct {
        const char *name;
        std::string content;
        mode_t mode;
    } cases[] = {
        {"plain.txt", "some text", 0644},
        {"script.sh", "#!/bin/sh\n", 0755},
        {"readonly.txt", "do not touch", 0444},
        {"private.bin", std::string(3 << 20, '\x5a'), 0600},
        {"empty", "", 0640},
    };
    ::mkdir((dir.folder() + "to").c_str(), 0755);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.write(std::string("from/") + c.name, c.content);
        stamp(source, c.mode, 1234567890, 123456789);
        const std::string target = dir.folder() + "to/" + c.name;
        const Status status = copyFileNoReplace(source, target);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(readFile(target), c.content);
        expectSameKeptAttributes(source, target);
        EXPECT_EQ(readFile(source), c.content);
    }
    // Set-id bits do not travel to a copy the user now owns.
    const std::string setuid = dir.write("from/setuid", "x");
    ::chmod(setuid.c_str(), 04755);
    ASSERT_TRUE(copyFileNoReplace(setuid, dir.folder() + "to/setuid").ok());
    EXPECT_EQ(statOf(dir.folder() + "to/setuid").st_mode & 07777, 0755u);
    // Nothing but the copies is left in the target folder.
    EXPECT_EQ(namesIn(dir.folder() + "to").size(), std::size(cases) + 1);
}

TEST(Copy, NeverReplacesAndLeavesNothingBehindOnFailure)
{
    TempDir dir;
    const std::string source = dir.write("from/a.txt", "new");
    const std::string existing = dir.write("to/a.txt", "old");
    const std::string dangling = dir.folder() + "to/link.txt";
    ::symlink("nowhere", dangling.c_str());
    const std::string linkSource = dir.write("from/link.txt", "x");

    // Target exists; a dangling symbolic link counts as existing too; the
    // target is the source itself.
    EXPECT_EQ(copyFileNoReplace(source, existing).code(), EEXIST);
    EXPECT_EQ(copyFileNoReplace(linkSource, dangling).code(), EEXIST);
    EXPECT_EQ(copyFileNoReplace(source, source).code(), EEXIST);
    EXPECT_EQ(readFile(existing), "old");
    EXPECT_EQ(readFile(source), "new");

    // The source vanished; it is no regular file (a named pipe must not hang
    // the copy); the target folder is missing.
    EXPECT_EQ(copyFileNoReplace(dir.folder() + "from/gone.txt", dir.folder() + "to/gone.txt").code(), ENOENT);
    const std::string fifo = dir.folder() + "from/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(copyFileNoReplace(fifo, dir.folder() + "to/pipe").code(), EINVAL);
    EXPECT_EQ(copyFileNoReplace(dir.folder() + "from", dir.folder() + "to/from").code(), EINVAL);
    EXPECT_FALSE(copyFileNoReplace(source, dir.folder() + "nofolder/a.txt").ok());

    EXPECT_EQ(namesIn(dir.folder() + "to"), (std::vector<std::string>{"a.txt", "link.txt"}));
}

TEST(Copy, AFullFileSystemLeavesNoPartialFile)
{
    TempDir dir;
    TmpfsMount tiny(dir, "tiny", "64k");
    if (!tiny.ok())
        GTEST_SKIP() << tiny.why();
    const std::string source = dir.write("big.bin", std::string(1 << 20, 'b'));
    const Status status = copyFileNoReplace(source, tiny.folder() + "big.bin");
    EXPECT_EQ(status.code(), ENOSPC) << status.message();
    EXPECT_TRUE(namesIn(tiny.path()).empty());
}

TEST(NoReplaceRename, RefusesAnExistingNameEvenWhenItAppearedLate)
{
    // The last step of every copy and move: whatever the earlier checks saw,
    // a name taken by now is never replaced.
    TempDir dir;
    const std::string from = dir.write("tmp", "ours");
    const std::string to = dir.write("late.txt", "theirs");
    EXPECT_EQ(gravlin::posix::renameNoReplace(from, to).code(), EEXIST);
    EXPECT_EQ(readFile(to), "theirs");
    EXPECT_EQ(readFile(from), "ours");
}

TEST(Move, OnTheSameFileSystemRenamesWithoutReplacing)
{
    TempDir dir;
    const std::string source = dir.write("from/a.txt", "moving");
    const ino_t inode = statOf(source).st_ino;
    ::mkdir((dir.folder() + "to").c_str(), 0755);
    ASSERT_TRUE(moveFileNoReplace(source, dir.folder() + "to/a.txt").ok());
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(statOf(dir.folder() + "to/a.txt").st_ino, inode);

    const std::string second = dir.write("from/a.txt", "second");
    const Status status = moveFileNoReplace(second, dir.folder() + "to/a.txt");
    EXPECT_EQ(status.code(), EEXIST);
    EXPECT_EQ(readFile(second), "second");
    EXPECT_EQ(readFile(dir.folder() + "to/a.txt"), "moving");
    EXPECT_EQ(moveFileNoReplace(second, second).code(), EEXIST);
    EXPECT_EQ(moveFileNoReplace(dir.folder() + "from/gone", dir.folder() + "to/gone").code(), ENOENT);
}

class OtherFileSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_disk.ok())
            GTEST_SKIP() << m_disk.why();
    }
    TempDir m_dir;
    TmpfsMount m_disk {m_dir, "disk", "1m"};
};

TEST_F(OtherFileSystem, MoveCopiesKeepsAttributesThenRemovesTheSource)
{
    const std::string source = m_dir.write("a.txt", "across");
    stamp(source, 0640, 1000000000, 500);
    const struct stat before = statOf(source);
    const std::string target = m_disk.folder() + "a.txt";
    const Status status = moveFileNoReplace(source, target);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(readFile(target), "across");
    const struct stat after = statOf(target);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(namesIn(m_disk.path()), std::vector<std::string>{"a.txt"});
}

TEST_F(OtherFileSystem, MoveFailuresKeepTheSourceAndLeaveNoCopy)
{
    // The target exists there.
    const std::string source = m_dir.write("a.txt", "mine");
    writeBytes(m_disk.folder() + "a.txt", "theirs");
    EXPECT_EQ(moveFileNoReplace(source, m_disk.folder() + "a.txt").code(), EEXIST);
    EXPECT_EQ(readFile(source), "mine");
    EXPECT_EQ(readFile(m_disk.folder() + "a.txt"), "theirs");

    // No room there.
    const std::string big = m_dir.write("big.bin", std::string(2 << 20, 'b'));
    EXPECT_EQ(moveFileNoReplace(big, m_disk.folder() + "big.bin").code(), ENOSPC);
    EXPECT_EQ(readFile(big).size(), 2u << 20);
    EXPECT_EQ(namesIn(m_disk.path()), std::vector<std::string>{"a.txt"});

    // A symbolic link is no file to copy across.
    const std::string link = m_dir.folder() + "link";
    ::symlink("a.txt", link.c_str());
    EXPECT_EQ(moveFileNoReplace(link, m_disk.folder() + "link").code(), EXDEV);
    EXPECT_TRUE(exists(link));
}

TEST_F(OtherFileSystem, MoveFromAReadOnlyFileSystemKeepsBothFiles)
{
    // The copy succeeds but the source cannot go: the move fails, the source
    // stays, and the finished copy is kept rather than taken back.
    const std::string source = m_disk.folder() + "stuck.txt";
    writeBytes(source, "stuck");
    if (!m_disk.makeReadOnly())
        GTEST_SKIP() << m_disk.why();
    ::mkdir((m_dir.folder() + "to").c_str(), 0755);
    MoveEnd end = MoveEnd::Moved;
    const Status status = moveFileNoReplace(source, m_dir.folder() + "to/stuck.txt", &end);
    EXPECT_EQ(status.code(), EROFS) << status.message();
    EXPECT_EQ(end, MoveEnd::SourceKept);
    EXPECT_EQ(readFile(source), "stuck");
    EXPECT_EQ(readFile(m_dir.folder() + "to/stuck.txt"), "stuck");
}

// Another program acts on the source between the finished copy and the
// removal of the source: the move must never remove a file it did not copy,
// nor take back a copy that may be the only one left.
TEST_F(OtherFileSystem, MoveChecksTheSourceIsStillTheFileItCopied)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> meanwhile;
        int code;
        MoveEnd end;
        bool sourceLeft;
        const char *sourceContent;
    };
    const Case cases[] = {
        {"nothing happens", [](const std::string &) {}, 0, MoveEnd::Moved, false, ""},
        // An editor saves by writing a new file and renaming it over the old.
        {"saved anew by rename", [](const std::string &source) {
             writeBytes(source + ".new", "version 2");
             ::rename((source + ".new").c_str(), source.c_str());
         }, EBUSY, MoveEnd::SourceKept, true, "version 2"},
        {"changed in place", [](const std::string &source) { writeBytes(source, "version 1, longer"); },
         EBUSY, MoveEnd::SourceKept, true, "version 1, longer"},
        // rsync -t, touch -r: size and last-write time as before; the change
        // time tells.
        {"changed in place, last-write time put back", [](const std::string &source) {
             overwriteKeepingTheTime(source, "VERSION 1");
         }, EBUSY, MoveEnd::SourceKept, true, "VERSION 1"},
        {"replaced by a symbolic link", [](const std::string &source) {
             ::unlink(source.c_str());
             ::symlink("elsewhere", source.c_str());
         }, EBUSY, MoveEnd::SourceKept, true, nullptr},
        {"removed", [](const std::string &source) { ::unlink(source.c_str()); }, 0, MoveEnd::SourceAlreadyGone,
         false, ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "file" + std::to_string(n++) + ".txt";
        const std::string source = m_dir.write(name, "version 1");
        stamp(source, 0644, 1000000000, 0);
        const std::string target = m_disk.folder() + name;
        setMoveCopiedHookForTesting(c.meanwhile);
        MoveEnd end = MoveEnd::Moved;
        const Status status = moveFileNoReplace(source, target, &end);
        setMoveCopiedHookForTesting({});
        EXPECT_EQ(status.code(), c.code) << status.message();
        EXPECT_EQ(end, c.end);
        // The copy of what was read is kept in every case.
        EXPECT_EQ(readFile(target), "version 1");
        struct stat info {};
        EXPECT_EQ(::lstat(source.c_str(), &info) == 0, c.sourceLeft);
        if (c.sourceContent && c.sourceLeft) {
            EXPECT_EQ(readFile(source), c.sourceContent);
        }
    }
}

// The source is let go in steps (MoveStep): checked by its name, set aside
// under a private name, checked there and unlinked. Whatever another program
// does to it at each step, no file that was not copied is removed, and a
// changed source keeps or gets back its name, or, when that was taken, is
// left under the private name, which the move reports.
TEST_F(OtherFileSystem, MoveLetsTheSourceGoOnlyAsTheFileItCopied)
{
    using gravlin::MoveStep;
    using gravlin::setMoveStepHookForTesting;
    struct Case {
        const char *what;
        MoveStep step;
        std::function<void(const std::string &source, const std::string &aside)> meanwhile;
        int code;
        MoveEnd end;
        const char *sourceContent;   // null: no file under the source's name
        const char *asideContent;    // null: nothing left under a private name
    };
    const auto saveAnew = [](const std::string &source, const std::string &) {
        writeBytes(source + ".new", "version 2");
        ::rename((source + ".new").c_str(), source.c_str());
    };
    const Case cases[] = {
        {"nothing happens", MoveStep::SetAside, {}, 0, MoveEnd::Moved, nullptr, nullptr},
        {"checked, then saved anew", MoveStep::Checked, saveAnew, EBUSY, MoveEnd::SourceKept, "version 2", nullptr},
        {"checked, then grown", MoveStep::Checked,
         [](const std::string &source, const std::string &) { writeBytes(source, "version 1, longer"); }, EBUSY,
         MoveEnd::SourceKept, "version 1, longer", nullptr},
        {"checked, then removed", MoveStep::Checked,
         [](const std::string &source, const std::string &) { ::unlink(source.c_str()); }, 0,
         MoveEnd::SourceAlreadyGone, nullptr, nullptr},
        // What lies under the private name is the file that was copied; a
        // new file under the old name is another file and stays.
        {"set aside, and a new file under its name", MoveStep::SetAside, saveAnew, 0, MoveEnd::Moved, "version 2",
         nullptr},
        {"set aside, then changed with its last-write time put back", MoveStep::SetAside,
         [](const std::string &, const std::string &aside) { overwriteKeepingTheTime(aside, "VERSION 1"); }, EBUSY,
         MoveEnd::SourceKept, "VERSION 1", nullptr},
        {"set aside, then changed, and its name taken", MoveStep::SetAside,
         [&](const std::string &source, const std::string &aside) {
             writeBytes(aside, "version 1, longer");
             saveAnew(source, aside);
         },
         EEXIST, MoveEnd::SourceSetAside, "version 2", "version 1, longer"},
        {"set aside, then removed", MoveStep::SetAside,
         [](const std::string &, const std::string &aside) { ::unlink(aside.c_str()); }, 0,
         MoveEnd::SourceAlreadyGone, nullptr, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "case" + std::to_string(n++);
        const std::string source = m_dir.write(folder + "/file.txt", "version 1");
        const std::string target = m_disk.folder() + folder + ".txt";
        std::string seenAside;
        setMoveStepHookForTesting([&](MoveStep step, const std::string &name, const std::string &aside) {
            if (step == MoveStep::SetAside)
                seenAside = aside;
            if (step == c.step && c.meanwhile)
                c.meanwhile(name, aside);
        });
        MoveEnd end = MoveEnd::Moved;
        std::string keptAs;
        const Status status = moveFileNoReplace(source, target, &end, &keptAs);
        setMoveStepHookForTesting({});
        EXPECT_EQ(status.code(), c.code) << status.message();
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(readFile(target), "version 1");
        EXPECT_EQ(exists(source), c.sourceContent != nullptr);
        if (c.sourceContent && exists(source)) {
            EXPECT_EQ(readFile(source), c.sourceContent);
        }
        // Nothing but the source's own name and, when it had to stay there,
        // its private name are left in its folder.
        std::vector<std::string> names;
        if (c.sourceContent)
            names.push_back("file.txt");
        if (c.asideContent) {
            ASSERT_FALSE(seenAside.empty());
            EXPECT_EQ(keptAs, seenAside);
            EXPECT_EQ(readFile(seenAside), c.asideContent);
            names.emplace_back(gravlin::posix::nameOf(seenAside));
            EXPECT_EQ(names.back().rfind(".gravlin-", 0), 0u);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(namesIn(m_dir.folder() + folder), names);
    }
}

TEST_F(OtherFileSystem, PermanentDeleteUnlinksAndReportsWhatCannotGo)
{
    const std::string file = m_disk.folder() + "a.txt";
    writeBytes(file, "x");
    const std::string kept = m_disk.folder() + "b.txt";
    writeBytes(kept, "y");
    ASSERT_TRUE(deleteFilePermanently(file).ok());
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(deleteFilePermanently(file).code(), ENOENT);
    if (!m_disk.makeReadOnly())
        GTEST_SKIP() << m_disk.why();
    EXPECT_EQ(deleteFilePermanently(kept).code(), EROFS);
    EXPECT_TRUE(exists(kept));
}

} // namespace
