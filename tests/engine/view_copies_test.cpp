// Looking at a file before choosing: the copies of archive entries taken out
// to be opened (each in a folder of its own, all gone with their keeper, the
// archive only read) and the file: URLs handed to the desktop.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Passes everything to the real archiver; after an extraction it runs a
// change of the test's (the archive written while its entry came out).
class ChangingArchive : public gravlin::ArchiveAccess {
public:
    ChangingArchive(gravlin::ArchiveAccess &real, std::function<void()> change)
        : m_real(real)
        , m_change(std::move(change))
    {
    }
    gravlin::ArchiverStatus extract(const std::string &archive, const std::string &entryName,
                                    const std::string &targetFolder, gravlin::ExtractedEntry &written) override
    {
        gravlin::ArchiverStatus status = m_real.extract(archive, entryName, targetFolder, written);
        if (m_change)
            m_change();
        return status;
    }
    gravlin::ArchiverStatus list(const std::string &archive, std::vector<gravlin::ListingEntry> &entries) override
    {
        return m_real.list(archive, entries);
    }
    gravlin::ArchiverStatus remove(const std::string &archive, const std::vector<std::string> &entryNames) override
    {
        return m_real.remove(archive, entryNames);
    }
    gravlin::ArchiverStatus add(const std::string &archive, const std::string &baseFolder,
                                const std::string &filePath) override
    {
        return m_real.add(archive, baseFolder, filePath);
    }
    gravlin::ArchiverStatus addEntry(const std::string &archive, const std::string &folder,
                                     const std::string &filePath, const gravlin::StoredEntryName &name) override
    {
        return m_real.addEntry(archive, folder, filePath, name);
    }

private:
    gravlin::ArchiveAccess &m_real;
    std::function<void()> m_change;
};

// An entry whose bytes were compared is taken out only while its archive is
// still the file it was then, before and after the extraction, and only
// when what comes out has the size compared; otherwise the failure says so
// (ESTALE) and no copy is kept.
TEST_F(ViewCopiesTest, AnEntryComesOutOnlyFromTheArchiveItWasComparedIn)
{
    struct Case {
        const char *what;
        // Changes the archive after the comparison (before "開く").
        std::function<void(const std::string &archive)> before;
        // Changes it while the entry comes out.
        std::function<void(const std::string &archive)> during;
        int64_t listedSize;
        bool comesOut;
    };
    const auto addEntry = [this](const std::string &archive) {
        const std::string sources = m_dir.folder() + "more/";
        m_dir.write("more/new.txt", "new\n");
        ASSERT_TRUE(m_access.add(archive, sources, sources + "new.txt").ok());
    };
    const auto replaceByCopy = [](const std::string &archive) {
        const std::string bytes = readFile(archive);
        const std::string other = archive + ".new";
        gravlin::test::writeBytes(other, bytes);
        ASSERT_EQ(::rename(other.c_str(), archive.c_str()), 0);
    };
    const auto byteInPlaceTimesBack = [](const std::string &archive) {
        struct stat info {};
        ASSERT_EQ(::lstat(archive.c_str(), &info), 0);
        gravlin::test::overwriteFirstByte(archive);
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    const std::vector<Case> cases = {
        {"unchanged", {}, {}, 5, true},
        {"another entry added", addEntry, {}, 5, false},
        {"replaced by a copy of itself", replaceByCopy, {}, 5, false},
        {"a byte written, its time put back", byteInPlaceTimesBack, {}, 5, false},
        {"written while the entry comes out", {}, addEntry, 5, false},
        {"the entry is not the size compared", {}, {}, 6, false},
    };
    const std::string parent = m_dir.folder() + "tmp";
    ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
    ViewCopies copies(parent);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = archiveOf("a" + std::to_string(++n) + ".lzh", {{"here.txt", "here\n"}});
        const std::optional<gravlin::FileIdentity> compared = gravlin::identityAt(archive);
        ASSERT_TRUE(compared);
        // Any change lands after the clock tick of what was recorded.
        while (gravlin::test::coarseNow() <= std::max(compared->changedNs, compared->modifiedNs)) {
        }
        if (c.before)
            c.before(archive);
        TAFile entry = entryOf(archive, "here.txt");
        entry.Size = c.listedSize;
        ChangingArchive access(m_access, [&] {
            if (c.during)
                c.during(archive);
        });
        std::string copy = "untouched";
        const Status status = copies.extract(access, entry, copy, &*compared);
        if (c.comesOut) {
            ASSERT_TRUE(status.ok()) << status.message();
            EXPECT_EQ(readFile(copy), "here\n");
            ASSERT_TRUE(copies.removeAll().ok());
            continue;
        }
        EXPECT_EQ(status.code(), ESTALE) << status.message();
        EXPECT_EQ(copy, "untouched");
        if (!copies.folder().empty()) {
            EXPECT_TRUE(namesIn(copies.folder()).empty());
        }
    }
}

// A run that was killed left the folder of its copies behind: the next
// first copy removes it, and only it. A folder of a process that lives, of
// another user, one that is a symbolic link, one of an older run without a
// process id, and anything a link inside points at, all stay.
TEST_F(ViewCopiesTest, TheFirstCopyRemovesWhatKilledRunsLeft)
{
    const std::string archive = archiveOf("a.lzh", {{"here.txt", "here\n"}});
    const std::string parent = m_dir.folder() + "tmp";
    ASSERT_EQ(::mkdir(parent.c_str(), 01777), 0);
    // A process id that is gone: a child that has ended and been waited for.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ASSERT_EQ(::kill(child, 0), -1);
    const std::string dead = std::to_string(child);
    const std::string prefix = ".gravlin-view-";

    // What must stay, whatever happens to the leftovers.
    m_dir.write("outside/keep.txt", "keep\n");
    const std::string outside = m_dir.folder() + "outside";

    // The leftover of the killed run: a copy in a folder of its own, made
    // read-only, deeper folders, and links to things outside.
    const std::string left = parent + "/" + prefix + dead + "-Ab12Cd";
    m_dir.write("tmp/" + prefix + dead + "-Ab12Cd/entry-x1Y2z3/in/deep.txt", "deep\n");
    ASSERT_EQ(::chmod((left + "/entry-x1Y2z3/in/deep.txt").c_str(), 0400), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (left + "/entry-x1Y2z3/linked-folder").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (left + "/linked-file").c_str()), 0);

    std::vector<std::string> staying = {
        prefix + std::to_string(::getpid()) + "-ours01",   // this process
        prefix + "1-init01",                                // a process that lives
        prefix + "Qw12Er",                                  // an older run: no process id
        prefix + dead + "-link01",                          // a symbolic link to a folder
        prefix + dead + "-file01",                          // a plain file
        ".gravlin-viewer-" + dead + "-abcdef",              // not our name
    };
    for (const std::string &name : staying) {
        if (name.ends_with("link01"))
            ASSERT_EQ(::symlink(outside.c_str(), (parent + "/" + name).c_str()), 0);
        else if (name.ends_with("file01"))
            m_dir.write("tmp/" + name, "file\n");
        else
            m_dir.write("tmp/" + name + "/entry-aaaaaa/x.txt", "x\n");
    }
    // Another user's folder of a run that is gone.
    const std::string foreign = prefix + dead + "-other1";
    m_dir.write("tmp/" + foreign + "/x.txt", "x\n");
    const bool foreignMade = ::chown((parent + "/" + foreign).c_str(), 4242, 4242) == 0;
    if (foreignMade)
        staying.push_back(foreign);
    else
        std::printf("not root: the folder of another user is not tried\n");

    ViewCopies copies(parent);
    std::string copy;
    ASSERT_TRUE(copies.extract(m_access, entryOf(archive, "here.txt"), copy).ok());
    // Ours carries our process id.
    EXPECT_TRUE(copies.folder().starts_with(parent + "/" + prefix + std::to_string(::getpid()) + "-"))
        << copies.folder();

    EXPECT_FALSE(exists(left));
    for (const std::string &name : staying)
        EXPECT_TRUE(exists(parent + "/" + name)) << name;
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep\n");
    EXPECT_TRUE(exists(parent + "/" + prefix + "1-init01/entry-aaaaaa/x.txt"));
    EXPECT_EQ(namesIn(parent).size(), staying.size() + 1);
    // Nothing more to remove: ours lives.
    EXPECT_EQ(gravlin::removeLeftoverViewCopies(parent), 0);
    EXPECT_TRUE(exists(copy));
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
