// A move across file systems ends by unlinking its source. This program puts
// its own unlink() in front of the C library's (as an LD_PRELOAD shim would),
// so that another program's work can happen at the very moment the move
// unlinks: whatever it does then, its work must not be lost.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fileops/file_transfer.h"
#include "fileops_support.h"
#include "test_support.h"

namespace {

// Runs once, at the next unlink, just before it.
std::function<void()> &atNextUnlink()
{
    static std::function<void()> action;
    return action;
}

} // namespace

extern "C" int unlink(const char *path)
{
    if (std::function<void()> action = std::exchange(atNextUnlink(), {}))
        action();
    return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

namespace {

using gravlin::MoveEnd;
using gravlin::moveFileNoReplace;
using gravlin::Status;
using gravlin::test::exists;
using gravlin::test::readFile;
using gravlin::test::TempDir;
using gravlin::test::TmpfsMount;
using gravlin::test::writeBytes;

class UnlinkRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_disk.ok())
            GTEST_SKIP() << m_disk.why();
    }
    void TearDown() override { atNextUnlink() = {}; }
    TempDir m_dir;
    TmpfsMount m_disk {m_dir, "disk", "1m"};
};

// An editor saves the file anew (a new file renamed over the name) just as
// the move unlinks: the new version stays under the name, the copied one
// is at the target.
TEST_F(UnlinkRace, AFileSavedAnewAtTheUnlinkStays)
{
    const std::string source = m_dir.write("a.txt", "version 1");
    const std::string target = m_disk.folder() + "a.txt";
    atNextUnlink() = [&] {
        writeBytes(source + ".new", "version 2");
        ::rename((source + ".new").c_str(), source.c_str());
    };
    MoveEnd end = MoveEnd::SourceKept;
    const Status status = moveFileNoReplace(source, target, &end);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(readFile(target), "version 1");
    ASSERT_TRUE(exists(source));
    EXPECT_EQ(readFile(source), "version 2");
}

// A program opens the file by its name and writes into it just as the move
// unlinks: what it wrote, when the write succeeded, is somewhere.
TEST_F(UnlinkRace, AWriteThroughTheNameAtTheUnlinkIsNotLost)
{
    const std::string source = m_dir.write("b.txt", "version 1");
    const std::string target = m_disk.folder() + "b.txt";
    bool written = false;
    atNextUnlink() = [&] {
        const int fd = ::open(source.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        written = ::pwrite(fd, "VERSION", 7, 0) == 7;
        ::close(fd);
    };
    moveFileNoReplace(source, target);
    EXPECT_EQ(readFile(target), "version 1");
    if (written) {
        ASSERT_TRUE(exists(source));
        EXPECT_EQ(readFile(source), "VERSION 1");
    }
}

} // namespace
