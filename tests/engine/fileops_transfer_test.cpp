#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/unique_fd.h"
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
// most) until the tick has passed the change time `ctime`.
void pastTheChangeTime(const timespec &ctime)
{
    for (;;) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > ctime.tv_sec || (now.tv_sec == ctime.tv_sec && now.tv_nsec > ctime.tv_nsec))
            return;
    }
}

// Another program that opens a file by its name and writes into it. While a
// move holds its lease on the file, the kernel holds such an open back until
// the move lets go. The test's own thread must not wait for itself, so the
// open here asks not to wait; when it is held back (which breaks the lease
// just as a waiting open does), the file it found is kept (O_PATH, which no
// lease minds) and written once the move has returned, as the open that was
// held back would then write.
class OtherWriter {
public:
    using Write = std::function<void(int fd)>;

    void write(const std::string &path, Write write)
    {
        const gravlin::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd) {
            write(fd.get());
            return;
        }
        ASSERT_EQ(errno, EWOULDBLOCK) << path;
        m_heldBack.push_back({gravlin::UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC)), std::move(write)});
        ASSERT_TRUE(m_heldBack.back().file) << path;
    }

    // Writes what was held back.
    void finish()
    {
        for (HeldBack &held : m_heldBack) {
            const std::string reopen = "/proc/self/fd/" + std::to_string(held.file.get());
            const gravlin::UniqueFd fd(::open(reopen.c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_TRUE(fd);
            held.write(fd.get());
        }
        m_heldBack.clear();
    }

private:
    struct HeldBack {
        gravlin::UniqueFd file;
        Write write;
    };
    std::vector<HeldBack> m_heldBack;
};

// New content in place of the old.
OtherWriter::Write replaceContent(const std::string &content)
{
    return [content](int fd) {
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    };
}

// New content of the same size with the times put back (rsync -t, touch -r).
OtherWriter::Write overwriteKeepingTheTime(const std::string &content)
{
    return [content](int fd) {
        struct stat before {};
        ASSERT_EQ(::fstat(fd, &before), 0);
        ASSERT_EQ(before.st_size, static_cast<off_t>(content.size()));
        pastTheChangeTime(before.st_ctim);
        ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
    };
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

    // A rename keeps the file itself, so one that another program holds
    // open for writing moves too, and what it writes goes along.
    const std::string open = dir.write("from/open.log", "line 1\n");
    const gravlin::UniqueFd writer(::open(open.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(moveFileNoReplace(open, dir.folder() + "to/open.log").ok());
    ASSERT_EQ(::write(writer.get(), "line 2\n", 7), 7);
    EXPECT_EQ(readFile(dir.folder() + "to/open.log"), "line 1\nline 2\n");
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
// nor take back a copy that may be the only one left. A program that opens
// the source to write breaks the move's lease: the move takes its copy back
// and leaves the file to it.
TEST_F(OtherFileSystem, MoveChecksTheSourceIsStillTheFileItCopied)
{
    OtherWriter writer;
    struct Case {
        const char *what;
        std::function<void(const std::string &)> meanwhile;
        int code;
        MoveEnd end;
        bool sourceLeft;
        const char *sourceContent;
        bool copyKept;
    };
    const Case cases[] = {
        {"nothing happens", [](const std::string &) {}, 0, MoveEnd::Moved, false, "", true},
        // An editor saves by writing a new file and renaming it over the old.
        {"saved anew by rename", [](const std::string &source) {
             writeBytes(source + ".new", "version 2");
             ::rename((source + ".new").c_str(), source.c_str());
         }, EBUSY, MoveEnd::SourceKept, true, "version 2", true},
        {"changed in place", [&](const std::string &source) { writer.write(source, replaceContent("version 1, longer")); },
         EBUSY, MoveEnd::SourceOpen, true, "version 1, longer", false},
        // rsync -t, touch -r: size and last-write time as before.
        {"changed in place, last-write time put back", [&](const std::string &source) {
             writer.write(source, overwriteKeepingTheTime("VERSION 1"));
         }, EBUSY, MoveEnd::SourceOpen, true, "VERSION 1", false},
        {"replaced by a symbolic link", [](const std::string &source) {
             ::unlink(source.c_str());
             ::symlink("elsewhere", source.c_str());
         }, EBUSY, MoveEnd::SourceKept, true, nullptr, true},
        {"removed", [](const std::string &source) { ::unlink(source.c_str()); }, 0, MoveEnd::SourceAlreadyGone,
         false, "", true},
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
        writer.finish();
        EXPECT_EQ(status.code(), c.code) << status.message();
        EXPECT_EQ(end, c.end);
        // The copy of what was read stays unless the source is where it was.
        EXPECT_EQ(exists(target), c.copyKept);
        if (c.copyKept) {
            EXPECT_EQ(readFile(target), "version 1");
        }
        struct stat info {};
        EXPECT_EQ(::lstat(source.c_str(), &info) == 0, c.sourceLeft);
        if (c.sourceContent && c.sourceLeft) {
            EXPECT_EQ(readFile(source), c.sourceContent);
        }
    }
}

// The source is let go in steps (MoveStep): checked by its name, set aside
// under a private name, checked there and unlinked. Whatever another program
// does to it at each step, no file that was not copied is removed, nor any
// content it was given after the copy; a source that was opened or changed
// gets back its name (the copy is taken back then) or, when that was taken,
// is left under the private name, which the move reports.
TEST_F(OtherFileSystem, MoveLetsTheSourceGoOnlyAsTheFileItCopied)
{
    using gravlin::MoveStep;
    using gravlin::setMoveStepHookForTesting;
    OtherWriter writer;
    struct Case {
        const char *what;
        MoveStep step;
        std::function<void(const std::string &source, const std::string &aside)> meanwhile;
        int code;
        MoveEnd end;
        const char *sourceContent;   // null: no file under the source's name
        const char *asideContent;    // null: nothing left under a private name
        bool copyKept;
    };
    const auto saveAnew = [](const std::string &source, const std::string &) {
        writeBytes(source + ".new", "version 2");
        ::rename((source + ".new").c_str(), source.c_str());
    };
    const auto touch = [](const std::string &path) {
        const timespec times[2] = {{UTIME_OMIT, UTIME_OMIT}, {2000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    const Case cases[] = {
        {"nothing happens", MoveStep::SetAside, {}, 0, MoveEnd::Moved, nullptr, nullptr, true},
        {"checked, then saved anew", MoveStep::Checked, saveAnew, EBUSY, MoveEnd::SourceKept, "version 2", nullptr,
         true},
        {"checked, then grown", MoveStep::Checked,
         [&](const std::string &source, const std::string &) {
             writer.write(source, replaceContent("version 1, longer"));
         },
         EBUSY, MoveEnd::SourceOpen, "version 1, longer", nullptr, false},
        // Same size, last-write time put back, just before the rename aside,
        // which moves the change time anyway.
        {"checked, then changed with its last-write time put back", MoveStep::Checked,
         [&](const std::string &source, const std::string &) {
             writer.write(source, overwriteKeepingTheTime("VERSION 1"));
         },
         EBUSY, MoveEnd::SourceOpen, "VERSION 1", nullptr, false},
        {"checked, then its last-write time changed", MoveStep::Checked,
         [&](const std::string &source, const std::string &) { touch(source); }, EBUSY, MoveEnd::SourceChanged,
         "version 1", nullptr, false},
        {"checked, then removed", MoveStep::Checked,
         [](const std::string &source, const std::string &) { ::unlink(source.c_str()); }, 0,
         MoveEnd::SourceAlreadyGone, nullptr, nullptr, true},
        // What lies under the private name is the file that was copied; a
        // new file under the old name is another file and stays.
        {"set aside, and a new file under its name", MoveStep::SetAside, saveAnew, 0, MoveEnd::Moved, "version 2",
         nullptr, true},
        {"set aside, then changed with its last-write time put back", MoveStep::SetAside,
         [&](const std::string &, const std::string &aside) {
             writer.write(aside, overwriteKeepingTheTime("VERSION 1"));
         },
         EBUSY, MoveEnd::SourceOpen, "VERSION 1", nullptr, false},
        {"set aside, then changed, and its name taken", MoveStep::SetAside,
         [&](const std::string &source, const std::string &aside) {
             writer.write(aside, replaceContent("version 1, longer"));
             saveAnew(source, aside);
         },
         EEXIST, MoveEnd::SourceSetAside, "version 2", "version 1, longer", true},
        {"set aside, then removed", MoveStep::SetAside,
         [](const std::string &, const std::string &aside) { ::unlink(aside.c_str()); }, 0,
         MoveEnd::SourceAlreadyGone, nullptr, nullptr, true},
        // Only the change time tells: a new mode, a second name.
        {"about to be removed, then its mode changed", MoveStep::Removing,
         [](const std::string &, const std::string &aside) { ::chmod(aside.c_str(), 0600); }, EBUSY,
         MoveEnd::SourceChanged, "version 1", nullptr, false},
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
        writer.finish();
        EXPECT_EQ(status.code(), c.code) << status.message();
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(exists(target), c.copyKept);
        if (c.copyKept) {
            EXPECT_EQ(readFile(target), "version 1");
        }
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

// A program that had the file open before the move began may write through
// that descriptor at any moment, even just before the unlink: such a file
// is not moved, no copy stays, and every byte written is in it.
TEST_F(OtherFileSystem, MoveLeavesAFileAnotherProgramHasOpen)
{
    using gravlin::MoveStep;
    using gravlin::setMoveStepHookForTesting;
    struct Case {
        const char *what;
        int flags;
        const char *content;   // after the other program is done
    } cases[] = {
        {"open for writing, written to just before the unlink", O_WRONLY, "VERSION 1"},
        {"open for appending", O_WRONLY | O_APPEND, "version 1VERSION"},
        // Only reading, but holding it open all the same: the kernel grants
        // the lease to no one then.
        {"open for reading", O_RDONLY, "version 1"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "case" + std::to_string(n++);
        const std::string source = m_dir.write(folder + "/file.txt", "version 1");
        const std::string target = m_disk.folder() + folder + ".txt";
        const gravlin::UniqueFd other(::open(source.c_str(), c.flags | O_CLOEXEC));
        ASSERT_TRUE(other);
        bool written = false;
        const auto writeNow = [&] {
            if (written || (c.flags & O_ACCMODE) == O_RDONLY)
                return;
            written = true;
            if (c.flags & O_APPEND)
                ASSERT_EQ(::write(other.get(), "VERSION", 7), 7);
            else
                ASSERT_EQ(::pwrite(other.get(), "VERSION", 7, 0), 7);
        };
        setMoveStepHookForTesting([&](MoveStep step, const std::string &, const std::string &) {
            if (step == MoveStep::Removing)
                writeNow();
        });
        MoveEnd end = MoveEnd::Moved;
        const Status status = moveFileNoReplace(source, target, &end);
        setMoveStepHookForTesting({});
        writeNow();
        EXPECT_EQ(status.code(), EBUSY) << status.message();
        EXPECT_EQ(end, MoveEnd::SourceOpen);
        EXPECT_FALSE(exists(target));
        ASSERT_TRUE(exists(source));
        EXPECT_EQ(readFile(source), c.content);
        EXPECT_EQ(namesIn(m_dir.folder() + folder), std::vector<std::string>{"file.txt"});
    }
}

// A program that opens the source while a large copy runs waits for our
// lease: the copy stops at its next step, so that the program waits no
// longer than that (not the kernel's 45 s), and the file stays where it is.
TEST(OtherFileSystemLargeFile, AnOpenDuringTheCopyStopsItAtItsNextStep)
{
    using gravlin::MoveStep;
    using gravlin::setMoveStepHookForTesting;
    TempDir dir;
    TmpfsMount disk {dir, "disk", "256m"};
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    // Three steps of the copy and a bit.
    const std::string content(130u << 20, 'x');
    const std::string source = dir.write("big.bin", content);
    const std::string target = disk.folder() + "big.bin";
    OtherWriter writer;
    int steps = 0;
    setMoveStepHookForTesting([&](MoveStep step, const std::string &name, const std::string &) {
        if (step == MoveStep::Copying && steps++ == 0)
            writer.write(name, [](int fd) { ASSERT_EQ(::pwrite(fd, "NEW", 3, 0), 3); });
    });
    MoveEnd end = MoveEnd::Moved;
    const Status status = moveFileNoReplace(source, target, &end);
    setMoveStepHookForTesting({});
    writer.finish();
    EXPECT_EQ(status.code(), EBUSY) << status.message();
    EXPECT_EQ(end, MoveEnd::SourceOpen);
    EXPECT_EQ(steps, 1);
    EXPECT_FALSE(exists(target));
    EXPECT_TRUE(namesIn(disk.path()).empty());
    const std::string now = readFile(source);
    EXPECT_EQ(now.size(), content.size());
    EXPECT_EQ(now.substr(0, 4), "NEWx");
}

// Where the system grants no lease (here: neither the file's owner nor
// allowed to take leases) nothing tells whether another program has the file
// open, and the move leaves it.
TEST_F(OtherFileSystem, MoveLeavesAFileWhenNoLeaseIsGranted)
{
    const std::string source = m_dir.write("theirs.txt", "not ours");
    ASSERT_EQ(::chown(source.c_str(), 4242, 4242), 0);
    const std::string target = m_disk.folder() + "theirs.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] {};
        if (::syscall(SYS_capget, &header, data) != 0)
            ::_exit(2);
        data[0].effective &= ~(1u << CAP_LEASE);
        data[0].permitted &= ~(1u << CAP_LEASE);
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(2);
        MoveEnd end = MoveEnd::Moved;
        const Status status = moveFileNoReplace(source, target, &end);
        ::_exit(status.code() == EBUSY && end == MoveEnd::SourceOpen ? 0 : 1);
    }
    int wait = 0;
    ASSERT_EQ(::waitpid(child, &wait, 0), child);
    ASSERT_TRUE(WIFEXITED(wait));
    ASSERT_NE(WEXITSTATUS(wait), 2) << "cannot drop the power to take leases";
    EXPECT_EQ(WEXITSTATUS(wait), 0);
    EXPECT_EQ(readFile(source), "not ours");
    EXPECT_FALSE(exists(target));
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
