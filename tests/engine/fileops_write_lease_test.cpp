// The write lease that guards a file's last name: granted only while no one
// else has the file open, and seen broken once someone opens it.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "fileops/write_lease.h"

#include "test_support.h"

namespace gravlin {
namespace {

UniqueFd openForLease(const std::string &path)
{
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

TEST(WriteLease, GrantedOnlyWhileNoOtherDescriptorIsOpen)
{
    const test::TempDir dir;
    const std::string path = dir.write("f.log", "line\n");
    struct Case {
        const char *name;
        int otherFlags; // -1: no other descriptor
    } cases[] = {
        {"alone", -1},
        {"open for appending elsewhere", O_WRONLY | O_APPEND},
        {"open for reading elsewhere", O_RDONLY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd other;
        if (c.otherFlags >= 0)
            other = UniqueFd(::open(path.c_str(), c.otherFlags | O_CLOEXEC));
        const UniqueFd fd = openForLease(path);
        ASSERT_TRUE(fd);
        const WriteLease lease(fd.get());
        if (c.otherFlags < 0) {
            EXPECT_TRUE(lease.held());
            EXPECT_EQ(lease.refusal(), WriteLease::Refusal::None);
        } else {
            EXPECT_FALSE(lease.held());
            EXPECT_EQ(lease.refusal(), WriteLease::Refusal::InUse);
        }
    }
}

TEST(WriteLease, ASecondNameDoesNotStandInTheWay)
{
    const test::TempDir dir;
    const std::string path = dir.write("f", "x");
    ASSERT_EQ(::link(path.c_str(), (dir.folder() + "g").c_str()), 0);
    const UniqueFd fd = openForLease(path);
    const WriteLease lease(fd.get());
    EXPECT_TRUE(lease.held());
}

TEST(WriteLease, AnOpenByAnotherProcessBreaksIt)
{
    const test::TempDir dir;
    const std::string path = dir.write("f", "x");
    const UniqueFd fd = openForLease(path);
    WriteLease lease(fd.get());
    ASSERT_TRUE(lease.held());
    // The opener does not wait for us: its open fails at once, and the lease
    // is being broken from then on. (The lease's signal must not end us.)
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int other = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
        ::_exit(other < 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(lease.held());
    lease.release();
    EXPECT_FALSE(lease.held());
}

} // namespace
} // namespace gravlin
