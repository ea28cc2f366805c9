// Files deeper than the system's path limit, as the scan finds them (it
// opens each folder relative to its parent): every command of the result
// list handles them, and a content group there keeps one copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/long_path.h"
#include "deep_folder.h"
#include "fileops/file_operations.h"
#include "fileops/link_replace.h"
#include "fileops/trash.h"
#include "fileops_support.h"
#include "selection/condition.h"
#include "selection/content_rules.h"
#include "selection/freed_space.h"

using namespace gravlin;
using gravlin::test::DeepFolder;
using gravlin::test::exists;
using gravlin::test::readFile;
using gravlin::test::realFolder;
using gravlin::test::ScopedEnv;
using gravlin::test::TempDir;
using gravlin::test::TmpfsMount;

namespace {

// What a file at the bottom holds, read through its folder's descriptor.
std::string readAtBottom(const DeepFolder &deep, const std::string &name)
{
    const UniqueFd fd(::openat(deep.bottomFd(), name.c_str(), O_RDONLY | O_CLOEXEC));
    std::string content;
    char buffer[4096];
    for (ssize_t n; fd && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<std::size_t>(n));
    return content;
}

class DeepFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_deep.complete());
        ASSERT_EQ(::mkdir(m_dest.c_str(), 0700), 0);
    }

    // Writes a file at the bottom and lists it, marked.
    void addMarked(TFile &list, const std::string &name, const std::string &content)
    {
        m_deep.write(name, content);
        list.AddFile(name, m_deep.bottom(), static_cast<int64_t>(content.size()), 0);
        list.Select(list.Count() - 1);
    }

    OperationContext context()
    {
        OperationContext context;
        context.onFailure = [this](const FileOutcome &outcome) { m_reported.push_back(outcome); };
        return context;
    }

    // Every failure reported, with its message and reason.
    std::string failures() const
    {
        std::string text;
        for (const FileOutcome &outcome : m_reported)
            text += outcome.shownPath.substr(outcome.shownPath.size() > 40 ? outcome.shownPath.size() - 40 : 0) + ": "
                + outcome.status.message() + "\n";
        return text;
    }

    TempDir m_root;
    ScopedEnv m_dataHome {"XDG_DATA_HOME", m_root.folder() + "data"};
    std::string m_dest = m_root.folder() + "dest/";
    DeepFolder m_deep {m_root.folder()};
    std::vector<FileOutcome> m_reported;
};

// Delete (for good and to the trash), copy and move of a file at the bottom
// of a tree 3,000 folders deep (a path of 6,000 bytes).
TEST_F(DeepFiles, EveryCommandHandlesThem)
{
    const std::string content = "at the bottom";
    const auto size = static_cast<double>(content.size());

    {
        TFile list;
        addMarked(list, "gone-for-good", content);
        const OperationResult result = deleteSelected(list, DeleteMode::Permanent, context());
        EXPECT_EQ(result.count, 1) << failures();
        EXPECT_EQ(result.bytes, size);
        EXPECT_FALSE(m_deep.has("gone-for-good"));
    }
    {
        TFile list;
        addMarked(list, "trashed", content);
        const OperationResult result = deleteSelected(list, DeleteMode::Trash, context());
        EXPECT_EQ(result.count, 1) << failures();
        EXPECT_EQ(result.bytes, size);
        EXPECT_FALSE(m_deep.has("trashed"));
        const std::string trash = m_root.folder() + "data/Trash/";
        EXPECT_EQ(readFile(trash + "files/trashed"), content);
        // The info file holds the whole path, however long.
        const std::string info = readFile(trash + "info/trashed.trashinfo");
        const auto field = info.find("Path=");
        EXPECT_NE(field, std::string::npos) << info;
        const auto start = field == std::string::npos ? info.size() : field + 5;
        const std::string recorded = unescapeTrashPath(info.substr(start, info.find('\n', start) - start));
        EXPECT_EQ(recorded, realFolder(m_root.folder()) + "/" + m_deep.bottom().substr(m_root.folder().size()) + "trashed");
        EXPECT_GT(recorded.size(), static_cast<std::size_t>(PATH_MAX));
    }
    {
        TFile list;
        addMarked(list, "copied", content);
        const OperationResult result = copySelected(list, m_dest, context());
        EXPECT_EQ(result.count, 1) << failures();
        EXPECT_EQ(readFile(m_dest + "copied"), content);
        EXPECT_EQ(readAtBottom(m_deep, "copied"), content);
    }
    {
        TFile list;
        addMarked(list, "moved", content);
        const OperationResult result = moveSelected(list, m_dest, context());
        EXPECT_EQ(result.count, 1) << failures();
        EXPECT_EQ(readFile(m_dest + "moved"), content);
        EXPECT_FALSE(m_deep.has("moved"));
    }
    EXPECT_TRUE(m_reported.empty()) << failures();
}

// A move to another file system copies, checks the source by its name,
// renames it aside beside itself and removes it: all of it at the bottom.
TEST_F(DeepFiles, AMoveToAnotherFileSystemRemovesTheSource)
{
    TmpfsMount other(m_root, "other");
    if (!other.ok())
        GTEST_SKIP() << other.why();
    TFile list;
    addMarked(list, "moved", "across");
    const OperationResult result = moveSelected(list, other.folder(), context());
    EXPECT_EQ(result.count, 1) << failures();
    EXPECT_EQ(readFile(other.folder() + "moved"), "across");
    EXPECT_FALSE(m_deep.has("moved"));
    EXPECT_EQ(gravlin::posix::namesInFolder(m_deep.bottomFd()), std::vector<std::string>{});
}

// A deep file on a file system other than the home trash's goes to the
// trash at the top of its mount, which records its path from there.
TEST_F(DeepFiles, OnAnotherFileSystemTheTrashAtItsTopTakesThem)
{
    TmpfsMount other(m_root, "other", "64m");
    if (!other.ok())
        GTEST_SKIP() << other.why();
    const DeepFolder deep(other.folder());
    ASSERT_TRUE(deep.complete());
    deep.write("trashed", "far down");
    TFile list;
    list.AddFile("trashed", deep.bottom(), 8, 0);
    list.Select(0);
    const OperationResult result = deleteSelected(list, DeleteMode::Trash, context());
    EXPECT_EQ(result.count, 1) << failures();
    EXPECT_FALSE(deep.has("trashed"));
    const std::string trash = other.folder() + ".Trash-" + std::to_string(::getuid()) + "/";
    EXPECT_EQ(readFile(trash + "files/trashed"), "far down");
    const std::string info = readFile(trash + "info/trashed.trashinfo");
    EXPECT_NE(info.find("\nPath=" + escapeTrashPath(deep.bottom().substr(other.folder().size())) + "trashed\n"),
              std::string::npos)
        << info.substr(0, 200);
}

// The files of a content group at the bottom are compared, one is kept and
// the delete removes the others once they are checked against what was
// compared (the space it frees counted by inode beforehand); a failure
// there names its reason.
TEST_F(DeepFiles, AContentGroupThereKeepsOneCopy)
{
    TFile list;
    for (const char *name : {"a", "b", "c"})
        addMarked(list, name, "the same bytes");
    Condition condition;
    condition.sameContent = true;
    ASSERT_EQ(markSameContent(list, condition), RunOutcome::Complete);
    ASSERT_EQ(keepOneOfEachContent(list), 2);
    // The status line's count looks at each marked file as it stands.
    EXPECT_EQ(spaceFreedByDelete(list), (FreedSpace{.files = 2, .bytes = 28}));
    const OperationResult result = deleteSelected(list, DeleteMode::Permanent, context());
    EXPECT_EQ(result.count, 2) << failures();
    EXPECT_TRUE(result.changedLeft.empty());
    EXPECT_EQ(gravlin::posix::namesInFolder(m_deep.bottomFd()), std::vector<std::string>{"a"});

    // Gone meanwhile: the failure says why, in the system's words.
    TFile gone;
    gone.AddFile("never-there", m_deep.bottom(), 1, 0);
    gone.Select(0);
    deleteSelected(gone, DeleteMode::Permanent, context());
    ASSERT_EQ(m_reported.size(), 1u);
    EXPECT_EQ(m_reported[0].status.code(), ENOENT);
    EXPECT_EQ(fileFailureDetails(m_reported[0]), QString::fromUtf8("理由：") + QString::fromStdString(errorText(ENOENT)));
}

// A marked copy at the bottom is replaced by a hard link of the kept one:
// the folder, the kept copy and the marked file are all reached through
// descriptors.
TEST_F(DeepFiles, AMarkedCopyThereBecomesALinkOfTheKeptOne)
{
    TFile list;
    for (const char *name : {"a", "b"})
        addMarked(list, name, "the same bytes");
    Condition condition;
    condition.sameContent = true;
    ASSERT_EQ(markSameContent(list, condition), RunOutcome::Complete);
    ASSERT_EQ(keepOneOfEachContent(list), 1);
    const ReplaceResult result = replaceMarked(list, ReplaceMode::HardLink);
    ASSERT_EQ(result.replaced, 1) << (result.left.empty() ? "" : result.left[0].status.message());
    struct stat a {}, b {};
    ASSERT_EQ(::fstatat(m_deep.bottomFd(), "a", &a, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::fstatat(m_deep.bottomFd(), "b", &b, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(readAtBottom(m_deep, "b"), "the same bytes");
    std::vector<std::string> names = gravlin::posix::namesInFolder(m_deep.bottomFd());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

} // namespace
