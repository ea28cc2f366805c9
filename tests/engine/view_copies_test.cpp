// Looking at a file before choosing: the copies of archive entries taken out
// to be opened (each in a folder of its own, all gone with their keeper, the
// archive only read) and the file: URLs handed to the desktop.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include <sys/stat.h>

#include "archiver/archiver_library.h"
#include "archiver/unlha_component.h"
#include "common/file_url.h"
#include "fileops/unlha_archive_access.h"
#include "fileops/view_copies.h"
#include "fileops_support.h"
#include "test_support.h"

using gravlin::Status;
using gravlin::ViewCopies;
using gravlin::test::exists;
using gravlin::test::namesIn;
using gravlin::test::readFile;
using gravlin::test::ScopedEnv;
using gravlin::test::TempDir;
using gravlin::test::kArchiverLibrary;
using gravlin::test::modeOf;

namespace {

// What a file was: its bytes and its stat times (a read-only use leaves
// both as they were; the access time is not looked at).
struct Snapshot {
    std::string bytes;
    struct timespec modified {};
    struct timespec changed {};
    bool operator==(const Snapshot &other) const
    {
        return bytes == other.bytes && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec
            && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Snapshot snapshot(const std::string &path)
{
    Snapshot shot;
    shot.bytes = readFile(path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        shot.modified = info.st_mtim;
        shot.changed = info.st_ctim;
    }
    return shot;
}

TAFile entryOf(const std::string &archive, const std::string &name)
{
    TAFile entry;
    entry.Name = name;
    entry.Path = archive;
    return entry;
}

class ViewCopiesTest : public ::testing::Test {
protected:
    void SetUp() override { gravlin::setArchiverLibraryPath(kArchiverLibrary); }
    void TearDown() override { gravlin::setArchiverLibraryPath({}); }

    // An archive of the given files (name below the archive's own folder of
    // sources, content), stored under those names.
    std::string archiveOf(const std::string &as, const std::vector<std::pair<std::string, std::string>> &files)
    {
        const std::string sources = m_dir.folder() + as + ".src/";
        const std::string archive = m_dir.folder() + as;
        for (const auto &[name, content] : files) {
            m_dir.write(as + ".src/" + name, content);
            EXPECT_TRUE(m_access.add(archive, sources, sources + name).ok()) << name;
        }
        return archive;
    }

    TempDir m_dir;
    TUnlha m_unlha;
    gravlin::UnlhaArchiveAccess m_access{m_unlha};
};

TEST_F(ViewCopiesTest, EachEntryGetsAFolderOfItsOwnWithItsBytesAndTheArchivesStayAsTheyWere)
{
    const std::string first = archiveOf("one.lzh", {{"same.txt", "the first one\n"}, {"sub/deep.txt", "deep\n"}});
    const std::string second = archiveOf("two.LZH", {{"same.txt", "the second, longer one\n"}});
    const Snapshot firstBefore = snapshot(first);
    const Snapshot secondBefore = snapshot(second);
    const std::string parent = m_dir.folder() + "tmp";
    ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
    std::string ourFolder;
    {
        ViewCopies copies(parent);
        // Nothing is made before a copy is asked for.
        EXPECT_TRUE(copies.folder().empty());
        EXPECT_TRUE(namesIn(parent).empty());

        struct Case {
            std::string archive;
            std::string name;
            std::string content;
        };
        const std::vector<Case> cases = {
            {first, "same.txt", "the first one\n"},
            {second, "same.txt", "the second, longer one\n"},
            {first, "sub/deep.txt", "deep\n"},
            // The same entry twice: two copies, neither in the other's way.
            {first, "same.txt", "the first one\n"},
        };
        std::vector<std::string> made;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.archive + " : " + c.name);
            std::string copy;
            const Status status = copies.extract(m_access, entryOf(c.archive, c.name), copy);
            ASSERT_TRUE(status.ok()) << status.message();
            EXPECT_EQ(readFile(copy), c.content);
            // <our folder>/<the entry's folder>/<the entry's stored name>
            ASSERT_TRUE(copy.starts_with(copies.folder() + "/"));
            const std::string entryFolder = copy.substr(0, copy.size() - c.name.size() - 1);
            EXPECT_EQ(entryFolder.rfind('/'), copies.folder().size());
            EXPECT_EQ(modeOf(entryFolder), 0700u);
            // Only a look: the copy is read-only.
            EXPECT_EQ(modeOf(copy), 0400u);
            for (const std::string &other : made)
                EXPECT_FALSE(copy.starts_with(other.substr(0, other.rfind('/') + 1)));
            made.push_back(copy);
        }
        ourFolder = copies.folder();
        EXPECT_EQ(modeOf(ourFolder), 0700u);
        EXPECT_EQ(namesIn(parent).size(), 1u);
        EXPECT_EQ(namesIn(ourFolder).size(), cases.size());
        // Every copy stays while its keeper lives.
        for (const std::string &copy : made)
            EXPECT_TRUE(exists(copy)) << copy;
    }
    // With its keeper every copy goes, read-only or in subfolders.
    EXPECT_FALSE(exists(ourFolder));
    EXPECT_TRUE(namesIn(parent).empty());
    EXPECT_TRUE(snapshot(first) == firstBefore);
    EXPECT_TRUE(snapshot(second) == secondBefore);
}

TEST_F(ViewCopiesTest, AFailedExtractionSaysWhyAndLeavesNothing)
{
    const std::string archive = archiveOf("a.lzh", {{"here.txt", "here\n"}});
    const std::string damaged = m_dir.folder() + "s5.lzh";
    m_dir.write("s5.lzh", readFile(std::string(GRAVLIN_SAMPLES_DIR) + "/s5_level1_bad_crc.lzh"));
    const Snapshot archiveBefore = snapshot(archive);
    const Snapshot damagedBefore = snapshot(damaged);
    const std::string plain = m_dir.write("plain.txt", "plain\n");

    struct Case {
        const char *what;
        TAFile entry;
        bool withLibrary;
    };
    const std::vector<Case> cases = {
        {"no such entry", entryOf(archive, "gone.txt"), true},
        {"an entry whose bytes fail their check", entryOf(damaged, "BROKEN.TXT"), true},
        {"a name that leaves its folder", entryOf(archive, "../here.txt"), true},
        {"a file that is no entry", entryOf(m_dir.folder(), "plain.txt"), true},
        {"no archiver library", entryOf(archive, "here.txt"), false},
    };
    ViewCopies copies(m_dir.folder());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gravlin::setArchiverLibraryPath(c.withLibrary ? kArchiverLibrary : "/nonexistent/libgravlin_lha.so");
        std::string copy = "untouched";
        const Status status = copies.extract(m_access, c.entry, copy);
        EXPECT_FALSE(status.ok());
        EXPECT_FALSE(status.message().empty());
        EXPECT_EQ(copy, "untouched");
        // No folder of a failed entry stays behind.
        if (!copies.folder().empty()) {
            EXPECT_TRUE(namesIn(copies.folder()).empty());
        }
    }
    gravlin::setArchiverLibraryPath(kArchiverLibrary);
    // The good entry of the damaged archive still comes out.
    std::string good;
    ASSERT_TRUE(copies.extract(m_access, entryOf(damaged, "GOOD.TXT"), good).ok());
    EXPECT_EQ(readFile(good).size(), 18u);
    EXPECT_TRUE(snapshot(archive) == archiveBefore);
    EXPECT_TRUE(snapshot(damaged) == damagedBefore);
    EXPECT_EQ(readFile(plain), "plain\n");

    // Removing now empties it; the next copy makes a new folder.
    const std::string before = copies.folder();
    ASSERT_TRUE(copies.removeAll().ok());
    EXPECT_FALSE(exists(before));
    ASSERT_TRUE(copies.extract(m_access, entryOf(archive, "here.txt"), good).ok());
    EXPECT_TRUE(exists(copies.folder()));
}

TEST_F(ViewCopiesTest, WithoutAParentTheCopiesGoToTheTemporaryFolder)
{
    const std::string archive = archiveOf("a.lzh", {{"here.txt", "here\n"}});
    const std::string temporary = m_dir.folder() + "temporary";
    ASSERT_EQ(::mkdir(temporary.c_str(), 0755), 0);
    ScopedEnv tmpdir("TMPDIR", temporary);
    ViewCopies copies;
    std::string copy;
    ASSERT_TRUE(copies.extract(m_access, entryOf(archive, "here.txt"), copy).ok());
    EXPECT_TRUE(copies.folder().starts_with(temporary + "/.gravlin-view-")) << copies.folder();
    EXPECT_EQ(readFile(copy), "here\n");
}

// The URL names the file by its bytes: the encoded form keeps a byte that
// is no UTF-8, and a text path reads back as the text.
TEST(FileUrl, KeepsEveryByteOfThePath)
{
    struct Case {
        std::string path;
        QByteArray encoded;
    };
    const std::vector<Case> cases = {
        {"/home/u/a.txt", "file:///home/u/a.txt"},
        {"/home/u/", "file:///home/u/"},
        {"/", "file:///"},
        {"/d/a b#c?d%e;f'g\"h.txt", "file:///d/a%20b%23c%3Fd%25e%3Bf%27g%22h.txt"},
        {"/d/\xe8\xa1\xa8\xe8\xa8\x88\xe7\xae\x97.csv", "file:///d/%E8%A1%A8%E8%A8%88%E7%AE%97.csv"},
        {"/d/caf\xe9/\x95\x5c.txt", "file:///d/caf%E9/%95%5C.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const QUrl url = gravlin::fileUrl(c.path);
        EXPECT_TRUE(url.isValid());
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_EQ(url.toEncoded().toStdString(), c.encoded.toStdString());
        const QString text = QFile::decodeName(QByteArray::fromStdString(c.path));
        if (QFile::encodeName(text).toStdString() == c.path) {
            EXPECT_EQ(url.toLocalFile(), text);
            EXPECT_EQ(url.toLocalFile(), QUrl::fromLocalFile(text).toLocalFile());
        }
    }
}

} // namespace
