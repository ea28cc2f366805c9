// Reaching a path's last name through its folder's descriptor: a path that
// fits the system's limit is used as it is, a longer one is walked down one
// name at a time, and no symbolic link below the part that fits is followed.

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_identity.h"
#include "common/long_path.h"
#include "deep_folder.h"
#include "fileops/posix_file.h"
#include "fileops_support.h"
#include "test_support.h"

using namespace gravlin;
using gravlin::test::DeepFolder;
using gravlin::test::TempDir;

namespace {

class LongPath : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_deep.complete()); }

    TempDir m_root;
    DeepFolder m_deep {m_root.folder()};
};

TEST_F(LongPath, AShortPathIsUsedAsItIs)
{
    const std::string path = m_root.write("short.txt", "x");
    const PathAt at(path);
    EXPECT_EQ(at.folder(), AT_FDCWD);
    EXPECT_EQ(at.name(), path.c_str());
    EXPECT_EQ(at.error(), 0);
}

// Each call reaches the file at the bottom, as the plain call would reach a
// file of a short path.
TEST_F(LongPath, EveryCallReachesAFileAtTheBottom)
{
    const std::string path = m_deep.write("f.txt", "deep down");
    ASSERT_GT(path.size(), static_cast<std::size_t>(PATH_MAX));
    struct stat there {};
    ASSERT_EQ(::fstatat(m_deep.bottomFd(), "f.txt", &there, AT_SYMLINK_NOFOLLOW), 0);

    struct stat info {};
    ASSERT_EQ(lstatPath(path, info), 0) << std::strerror(errno);
    EXPECT_EQ(info.st_ino, there.st_ino);
    ASSERT_TRUE(identityAt(path).has_value());
    EXPECT_EQ(identityAt(path)->inode, static_cast<uint64_t>(there.st_ino));

    const UniqueFd file(openPath(path, O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file) << std::strerror(errno);
    char buffer[16] = {};
    EXPECT_EQ(::read(file.get(), buffer, sizeof buffer), 9);
    EXPECT_STREQ(buffer, "deep down");

    // The folder itself, with or without its trailing "/", readable.
    for (const std::string &folder : {m_deep.bottom(), m_deep.bottom().substr(0, m_deep.bottom().size() - 1)}) {
        const UniqueFd opened(openFolder(folder, O_RDONLY));
        ASSERT_TRUE(opened) << std::strerror(errno);
        struct stat seen {};
        struct stat bottom {};
        ASSERT_EQ(::fstat(opened.get(), &seen), 0);
        ASSERT_EQ(::fstat(m_deep.bottomFd(), &bottom), 0);
        EXPECT_EQ(seen.st_ino, bottom.st_ino);
        EXPECT_EQ(gravlin::posix::namesInFolder(opened.get()), std::vector<std::string>{"f.txt"});
    }

    // Slashes alone beyond the limit: the part that fits is the folder.
    const UniqueFd slashes(openFolder(m_root.folder() + std::string(PATH_MAX, '/'), O_RDONLY));
    ASSERT_TRUE(slashes) << std::strerror(errno);
    EXPECT_EQ(gravlin::posix::namesInFolder(slashes.get()), std::vector<std::string>{"d"});

    // A leading part that must be opened as a path (a chosen folder, which
    // links may lead to) and does not fit is refused, never walked.
    errno = 0;
    EXPECT_EQ(openFolder(m_deep.bottom(), O_RDONLY, m_deep.bottom().size()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    const UniqueFd fromTheRoot(openFolder(m_deep.bottom(), O_RDONLY, m_root.folder().size()));
    EXPECT_TRUE(fromTheRoot);

    // Its absolute form is its own text, the part that fits resolved.
    std::string absolute;
    ASSERT_TRUE(gravlin::posix::absolutePath(path, absolute).ok());
    EXPECT_EQ(absolute, gravlin::test::realFolder(m_root.folder()) + "/" + path.substr(m_root.folder().size()));

    ASSERT_EQ(unlinkPath(path), 0);
    EXPECT_FALSE(m_deep.has("f.txt"));
    EXPECT_EQ(lstatPath(path, info), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A symbolic link below the part that fits is never followed, whatever it
// leads to; nor is a name that is no folder passed through.
TEST_F(LongPath, NoSymbolicLinkOnTheWayDownIsFollowed)
{
    m_deep.write("f.txt", "x");
    ASSERT_EQ(::symlinkat(m_root.folder().c_str(), m_deep.bottomFd(), "up"), 0);
    ASSERT_EQ(::symlinkat(".", m_deep.bottomFd(), "here"), 0);
    const struct {
        const char *below;
        int error;
    } cases[] = {
        {"up/f.txt", ENOTDIR},
        {"here/f.txt", ENOTDIR},
        {"f.txt/g", ENOTDIR},
        {"missing/f.txt", ENOENT},
    };
    for (const auto &c : cases) {
        const std::string path = m_deep.bottom() + c.below;
        const PathAt at(path);
        EXPECT_EQ(at.folder(), -1) << c.below;
        EXPECT_EQ(at.error(), c.error) << c.below;
        struct stat info {};
        EXPECT_EQ(lstatPath(path, info), -1) << c.below;
        EXPECT_EQ(errno, c.error) << c.below;
        EXPECT_LT(openPath(path, O_RDONLY), 0) << c.below;
        EXPECT_LT(unlinkPath(path), 0) << c.below;
    }
    // The links themselves, as last names, are there to look at.
    struct stat link {};
    ASSERT_EQ(lstatPath(m_deep.bottom() + "up", link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
}

} // namespace
