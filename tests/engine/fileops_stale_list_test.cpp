// A list of identical files can be older than the files: before a command
// removes a marked file of a content group it checks that the file and at
// least one copy its group keeps are still what was compared.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/file_identity.h"
#include "fileops/file_operations.h"
#include "fileops_support.h"
#include "test_support.h"

using gravlin::DeleteMode;
using gravlin::FileIdentity;
using gravlin::identityAt;
using gravlin::OperationContext;
using gravlin::OperationResult;
using gravlin::test::exists;
using gravlin::test::FakeArchive;
using gravlin::test::readFile;
using gravlin::test::ScopedEnv;
using gravlin::test::afterTheRecordedTimes;
using gravlin::test::overwriteFirstByte;
using gravlin::test::TempDir;
using gravlin::test::writeBytes;

namespace {

// The content is 14 bytes long, and the size and byte expectations below are computed from it, so
// a different text needs no other edit as long as it isn't empty.
const std::string kContent = "the same bytes";

// touch -r, rsync -t: the content changes, size and last-write time stay.
void overwriteKeepingTheTime(const std::string &path)
{
    // The status is read before the write, because the write itself moves the last-write time that
    // has to be put back.
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    overwriteFirstByte(path);
    // Only the access and last-write times can be set this way. The status change time moves to
    // the present with the write and again with this call, so it still betrays the change.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Puts another file under the same name. The new file is complete before the rename and exists
// beside the old one, so the two have different inode numbers; the last byte goes from 's' to '!',
// which keeps the size at 14.
void replaceBySameSize(const std::string &path)
{
    std::string other = kContent;
    other.back() = '!';
    writeBytes(path + ".new", other);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

// Grows the file in place from 14 to 18 bytes, inode unchanged. Without O_CREAT a missing file
// fails the assertion instead of being created.
void append(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, "more", 4), 4);
    ::close(fd);
}

enum class Command { Trash, Delete, Move };

const char *nameOf(Command command)
{
    switch (command) {
    case Command::Trash:
        return "delete into the trash";
    case Command::Delete:
        return "delete for good";
    case Command::Move:
        return "move";
    }
    return "";
}

// One row of the table, run once for each command. An empty function means that nothing happens at
// that stage, so callers test it before the call; invoking an empty std::function would throw.
struct Case {
    const char *what;
    // The files of the one content group (in src/, all kContent).
    std::vector<std::string> files;
    // Every name here must also be in files, and every name in left must be here, since the
    // expected count is the difference of the two sizes.
    std::vector<std::string> marked;
    // Before the comparison is recorded (the list is made).
    std::function<void(const std::string &src)> before;
    // After it: what happened to the files since the search.
    std::function<void(const std::string &src)> meanwhile;
    // The marked files that must stay (and stay in the list).
    std::vector<std::string> left;
};

// In the hard link row neither file changes after the search, yet b must stay: both names lead to
// one inode, so a is no second copy. With c as it was, a changed a doesn't hold b back. When every
// copy is marked no kept copy is asked for, and each file is judged by its own record.
const Case kCases[] = {
    {"nothing changed", {"a", "b"}, {"b"}, {}, {}, {}},
    {"the marked file changed in place, one byte, same size", {"a", "b"}, {"b"}, {},
     [](const std::string &src) { overwriteFirstByte(src + "b"); }, {"b"}},
    {"the marked file changed with its last-write time put back", {"a", "b"}, {"b"}, {},
     [](const std::string &src) { overwriteKeepingTheTime(src + "b"); }, {"b"}},
    {"the marked file replaced by a new file of the same name and size", {"a", "b"}, {"b"}, {},
     [](const std::string &src) { replaceBySameSize(src + "b"); }, {"b"}},
    {"the marked file grew", {"a", "b"}, {"b"}, {}, [](const std::string &src) { append(src + "b"); }, {"b"}},
    {"the kept copy changed", {"a", "b"}, {"b"}, {},
     [](const std::string &src) { overwriteFirstByte(src + "a"); }, {"b"}},
    {"the kept copy changed with its last-write time put back", {"a", "b"}, {"b"}, {},
     [](const std::string &src) { overwriteKeepingTheTime(src + "a"); }, {"b"}},
    {"the kept copy is gone", {"a", "b"}, {"b"}, {}, [](const std::string &src) { ::unlink((src + "a").c_str()); },
     {"b"}},
    {"the kept copy is a hard link of the marked file", {"a", "b"}, {"b"},
     [](const std::string &src) {
         ::unlink((src + "a").c_str());
         ::link((src + "b").c_str(), (src + "a").c_str());
     },
     {}, {"b"}},
    {"one kept copy changed, another is as it was", {"a", "b", "c"}, {"b"}, {},
     [](const std::string &src) { overwriteFirstByte(src + "a"); }, {}},
    {"every copy marked, nothing changed", {"a", "b"}, {"a", "b"}, {}, {}, {}},
    {"every copy marked, one changed", {"a", "b"}, {"a", "b"}, {},
     [](const std::string &src) { append(src + "b"); }, {"b"}},
};

class StaleList : public ::testing::Test {
protected:
    // Maps the table's command to the real call, with a new context each time that borrows the
    // fixture's archive. The destination matters only to Move.
    OperationResult run(Command command, TFile &list, const std::string &destination)
    {
        OperationContext context;
        context.archive = &m_archive;
        switch (command) {
        case Command::Trash:
            return gravlin::deleteSelected(list, DeleteMode::Trash, context);
        case Command::Delete:
            return gravlin::deleteSelected(list, DeleteMode::Permanent, context);
        case Command::Move:
            return gravlin::moveSelected(list, destination, context);
        }
        return {};
    }

    // Declared first because the two environment settings below build their values from its
    // folder, and so that it is destroyed last. Paths are appended without a separator, so
    // folder() has to end in a slash.
    TempDir m_root;
    // The desktop trash lives under XDG_DATA_HOME, so this keeps the Trash runs out of the user's
    // own trash.
    ScopedEnv m_dataHome {"XDG_DATA_HOME", m_root.folder() + "data"};
    ScopedEnv m_tmpDir {"TMPDIR", m_root.folder()};
    FakeArchive m_archive;
};

TEST_F(StaleList, AMarkedFileGoesOnlyWhenItAndAKeptCopyAreAsCompared)
{
    // Runs on across the commands and never resets: all 36 runs share one temporary folder, and
    // each needs its own source and destination.
    int n = 0;
    for (const Command command : {Command::Trash, Command::Delete, Command::Move}) {
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(nameOf(command)) + ": " + c.what);
            const std::string src = m_root.folder() + "case" + std::to_string(n) + "/";
            // The increment belongs in the second of the two lines, so that case0 goes with dest0.
            const std::string dest = m_root.folder() + "dest" + std::to_string(n++) + "/";
            ::mkdir(dest.c_str(), 0755);
            // The root's write takes a path relative to the root, hence the cut: "case0/a" rather
            // than the full path.
            for (const std::string &name : c.files)
                m_root.write(src.substr(m_root.folder().size()) + name, kContent);
            if (c.before)
                c.before(src);

            // The list as a content rule leaves it: one group, each file's
            // identity at the time of the comparison.
            TFile list;
            list.HasContentGroups = true;
            for (const std::string &name : c.files) {
                list.AddFile(name, src, static_cast<int64_t>(kContent.size()), 0);
                // Entries are appended, so row i of the list is c.files[i]; the checks after the
                // command rely on that.
                const int i = list.Count() - 1;
                list.Items(i).ContentGroup = 1;
                // The result is dereferenced unchecked, so the row's before step must leave every
                // file in place.
                list.SetIdentity(i, *identityAt(src + name));
                if (std::find(c.marked.begin(), c.marked.end(), name) != c.marked.end())
                    list.Select(i);
            }
            if (c.meanwhile) {
                // Has to stand between recording and changing: a change within the same clock tick
                // could carry the very times that were recorded and pass for no change.
                afterTheRecordedTimes(list);
                c.meanwhile(src);
            }
            // Taken after the meanwhile step, so a file that stays is compared with its changed
            // content. A file that is gone counts as empty both before and after.
            std::vector<std::string> contentBefore;
            for (const std::string &name : c.files)
                contentBefore.push_back(exists(src + name) ? readFile(src + name) : "");

            const OperationResult result = run(command, list, dest);

            std::vector<std::string> shownLeft;
            for (const std::string &name : c.left)
                shownLeft.push_back(src + name);
            // Full paths, compared in order.
            EXPECT_EQ(result.changedLeft, shownLeft);
            // With both copies marked and one changed this is 2 - 1 = 1; with both unchanged it is
            // 2, and a delete must report 28 bytes.
            const double removed = static_cast<double>(c.marked.size() - c.left.size());
            EXPECT_EQ(result.count, removed);
            if (command != Command::Move) {
                EXPECT_EQ(result.bytes, removed * static_cast<double>(kContent.size()));
            }
            // A file left because it is stale is reported in changedLeft and is not a failure.
            EXPECT_EQ(result.failureCount(), 0);
            for (std::size_t i = 0; i < c.files.size(); ++i) {
                const std::string &name = c.files[i];
                const bool marked = std::find(c.marked.begin(), c.marked.end(), name) != c.marked.end();
                const bool left = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
                SCOPED_TRACE(name);
                if (!marked || left) {
                    // Where it was, as it was, and (unmarked) still in the list.
                    EXPECT_EQ(exists(src + name) ? readFile(src + name) : "", contentBefore[i]);
                    // The command takes the mark off a file it leaves. Those it removed keep
                    // theirs, which is how the caller knows which entries to drop from the list.
                    EXPECT_FALSE(list.Items(static_cast<int>(i)).Selected);
                } else {
                    EXPECT_FALSE(exists(src + name));
                    EXPECT_TRUE(list.Items(static_cast<int>(i)).Selected);
                }
                if (command == Command::Move) {
                    EXPECT_EQ(exists(dest + name), marked && !left);
                }
            }
        }
    }
}

// An entry's recorded identity is its archive's. A command that rewrites the
// archive (an entry leaves it) carries the records along, so that the
// archive's other entries still count as unchanged, in this command and the
// next; an archive another program rewrote is stale for every entry of it.
TEST_F(StaleList, ArchiveEntriesAreCheckedByTheirArchive)
{
    const std::string folder = m_root.folder();
    const std::string ours = m_root.write("x.lzh", "");
    FakeArchive::write(ours, {{"e1", "one"}, {"e2", "two"}, {"e3", "three"}, {"e4", "four"}});
    const std::string theirs = m_root.write("y.lzh", "");
    FakeArchive::write(theirs, {{"f1", "five"}});
    for (const char *name : {"p1", "p2", "p3", "p4", "q1"})
        m_root.write(name, "plain");

    TFile list;
    list.HasContentGroups = true;
    const auto add = [&](const std::string &name, const std::string &path, uint32_t group, bool marked,
                         const std::string &identityOf) {
        list.AddFile(name, path, 4, 0);
        const int i = list.Count() - 1;
        list.Items(i).ContentGroup = group;
        list.SetIdentity(i, *identityAt(identityOf));
        if (marked)
            list.Select(i);
    };
    add("e1", ours, 1, true, ours);
    add("p1", folder, 1, false, folder + "p1");
    add("e2", ours, 2, true, ours);
    add("p2", folder, 2, false, folder + "p2");
    add("e3", ours, 3, false, ours);
    add("p3", folder, 3, true, folder + "p3");
    add("e4", ours, 4, false, ours);
    add("p4", folder, 4, false, folder + "p4");
    add("f1", theirs, 5, true, theirs);
    add("q1", folder, 5, false, folder + "q1");

    // Another program rewrites y.lzh with the same entries.
    afterTheRecordedTimes(list);
    FakeArchive::write(theirs, {{"f1", "five"}});

    OperationContext context;
    context.archive = &m_archive;
    OperationResult result = gravlin::deleteSelected(list, DeleteMode::Permanent, context);
    // The entry left is named by its archive and its name, not as a file
    // beside the archive.
    EXPECT_EQ(result.changedLeft, std::vector<std::string>{theirs + "/f1"});
    EXPECT_EQ(result.count, 3);
    EXPECT_EQ(FakeArchive::read(ours), (FakeArchive::Entries{{"e3", "three"}, {"e4", "four"}}));
    EXPECT_EQ(FakeArchive::read(theirs), (FakeArchive::Entries{{"f1", "five"}}));
    EXPECT_FALSE(exists(folder + "p3"));
    EXPECT_FALSE(list.Items(8).Selected);

    // The next command: the entry kept before now goes, its archive's record
    // having followed the rewrite.
    list.RemoveWhere([](const TAFile &entry) { return entry.Selected; });
    int e4 = -1;
    for (int i = 0; i < list.Count(); ++i)
        if (list.Items(i).Name == "e4")
            e4 = i;
    ASSERT_GE(e4, 0);
    list.Select(e4);
    result = gravlin::deleteSelected(list, DeleteMode::Permanent, context);
    EXPECT_TRUE(result.changedLeft.empty());
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(FakeArchive::read(ours), (FakeArchive::Entries{{"e3", "three"}}));
}

} // namespace
