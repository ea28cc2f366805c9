/*
 * Runs the delete, copy, move and compress commands on real files below a temporary folder and
 * compares what they report with what is left on disk. The fixture's context() ties a run to the
 * test: failures are collected in m_reported, ticks are counted in m_ticks, and archive work goes
 * to a fake archiver that records its calls. A test builds a list, marks entries, runs one
 * command, then checks counts, bytes, marks, folders and archive content. The collected failures
 * pile up over several runs in one test, so tests that count them clear them in between. Tests
 * that need a second file system or a bind mount skip themselves where mounting is not possible.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "fileops/file_operations.h"
#include "fileops/file_transfer.h"
#include "fileops/operation_progress.h"
#include "fileops/trash.h"
#include "fileops_support.h"
#include "test_support.h"

using gravlin::DeleteMode;
using gravlin::ArchiverStatus;
using gravlin::FailedStep;
using gravlin::FileOperation;
using gravlin::FileOutcome;
using gravlin::OperationContext;
using gravlin::OperationProgress;
using gravlin::OperationResult;
using gravlin::test::exists;
using gravlin::test::FakeArchive;
using gravlin::test::namesIn;
using gravlin::test::readFile;
using gravlin::test::realFolder;
using gravlin::test::ScopedEnv;
using gravlin::test::TempDir;
using gravlin::test::TmpfsMount;
using gravlin::test::writeBytes;
using gravlin::test::marksOf;

namespace {


// Cuts the text between "Path=" and the end of its line out of a trash info file and undoes its
// escaping. Call it only for an info file that has such a line, since the search for the key is
// not checked.
std::string trashedPathOf(const std::string &infoFile)
{
    const std::string text = readFile(infoFile);
    // The 5 is the length of "Path=", so the text starts at the first character of the value.
    const auto start = text.find("Path=") + 5;
    // Without a newline after the value, find gives npos, the length becomes huge and substr stops
    // at the end of the text, so a last line without a newline is read in full too.
    return gravlin::unescapeTrashPath(text.substr(start, text.find('\n', start) - start));
}

// Matches "gravlin-" anywhere in a name, so ".gravlin-x" and "gravlin-x" both count, and a plain
// file with such a name counts as well as a folder. Tests call it after a run to see that no
// working folder stayed behind.
bool hasPrivateFolder(const std::string &folder)
{
    for (const std::string &name : namesIn(folder))
        if (name.find("gravlin-") != std::string::npos)
            return true;
    return false;
}

// A temporary home for the trash and the temporary folder, a fake archiver
// over real files, and the failures as the window would see them.
class Operations : public ::testing::Test {
protected:
    // The body runs after the members are set up, so TMPDIR already points at this folder when it
    // is made. Compressing an archive entry extracts into a folder below it, which needs it to
    // exist.
    Operations()
    {
        ::mkdir(m_tmp.c_str(), 0700);
    }

    // Writes a file below the root and lists it (marked or not); the listed
    // size is the content's unless given.
    void addFile(TFile &list, const std::string &relative, const std::string &content, bool selected = true,
                 int64_t size = -1)
    {
        // The file is written first and the full path taken from the result. For "a/one.txt" the
        // part after the last slash, "one.txt", becomes the name, and the part up to and including
        // that slash becomes the folder.
        const std::string path = m_root.write(relative, content);
        const auto slash = path.rfind('/');
        // A negative size means the length of the content. Passing a size lets a one-byte file
        // stand in the list with billions of bytes, which the test of large totals uses.
        list.AddFile(path.substr(slash + 1), path.substr(0, slash + 1),
                     size >= 0 ? size : static_cast<int64_t>(content.size()), 0);
        // AddFile appends, so the entry just added is the last one and its index is the count less
        // one.
        if (selected)
            list.Select(list.Count() - 1);
    }

    // Makes an archive below the root and lists the chosen entries of it.
    std::string addArchive(TFile &list, const std::string &relative, const FakeArchive::Entries &entries,
                           const std::vector<std::string> &listed, bool selected = true)
    {
        // Writing the empty file first gives the path, and the entries are then stored in it. The
        // name must end in .lzh in some case, because the commands tell an archive entry from a
        // plain file by the extension of its path.
        const std::string archive = m_root.write(relative, "");
        FakeArchive::write(archive, entries);
        for (const std::string &name : listed) {
            // An archive entry is listed with the archive's own path where a plain file has its
            // folder. Each listed name must be among the entries, since at() throws for one that
            // is not.
            list.AddFile(name, archive, static_cast<int64_t>(entries.at(name).size()), 0);
            if (selected)
                list.Select(list.Count() - 1);
        }
        return archive;
    }

    // The callbacks hold a pointer to the fixture and the context a pointer to its archiver, so
    // the result must not outlive the test. Tests that need other behaviour change the returned
    // copy before the run.
    OperationContext context()
    {
        OperationContext context;
        context.archive = &m_archive;
        context.onFailure = [this](const FileOutcome &outcome) { m_reported.push_back(outcome); };
        // Returning true lets the run go on; a test that wants to stop it puts in a callback that
        // returns false.
        context.tick = [this] {
            ++m_ticks;
            return true;
        };
        return context;
    }

    // Must stay the first member: the temporary folder, the data home and the trash path below are
    // all built from its folder, and members are set up in the order they are declared.
    TempDir m_root;
    std::string m_tmp = m_root.folder() + "tmp";
    // Points the home trash into the test's own folder, so that no test puts files into the trash
    // of the user who runs it.
    ScopedEnv m_dataHome {"XDG_DATA_HOME", m_root.folder() + "data"};
    // Needs m_tmp to be set already, so it has to be declared after it.
    ScopedEnv m_tmpDir {"TMPDIR", m_tmp};
    std::string m_trash = m_root.folder() + "data/Trash";
    FakeArchive m_archive;
    // Filled by the callback in the order the failures happen. Nothing in the fixture empties it
    // between two runs of one test.
    std::vector<FileOutcome> m_reported;
    int m_ticks = 0;
};

// ---------------------------------------------------------------- delete

TEST_F(Operations, DeleteWithNothingMarkedTouchesNothing)
{
    TFile list;
    addFile(list, "a/one.txt", "1", false);
    addFile(list, "a/two.txt", "22", false);
    addArchive(list, "a/arc.lzh", {{"e.txt", "e"}}, {"e.txt"}, false);
    // Both ways of deleting run on the same list, which works because neither is expected to
    // change anything.
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        m_ticks = 0;
        const OperationResult result = gravlin::deleteSelected(list, mode, context());
        EXPECT_EQ(result.count, 0);
        EXPECT_EQ(result.bytes, 0);
        EXPECT_TRUE(result.outcomes.empty());
        // The tick comes after unmarked entries as well: two files and one archive entry make
        // three ticks though nothing is marked.
        EXPECT_EQ(m_ticks, 3);
    }
    EXPECT_TRUE(exists(m_root.folder() + "a/one.txt"));
    EXPECT_TRUE(exists(m_root.folder() + "a/two.txt"));
    // With no entry marked the archive is not even listed, and the next check shows that no trash
    // folder is made in advance.
    EXPECT_TRUE(m_archive.calls.empty());
    EXPECT_FALSE(exists(m_trash));
}

TEST_F(Operations, DeleteReportsAFailingFileAtOnceAndGoesOn)
{
    TFile list;
    addFile(list, "a/one.txt", "1");
    addFile(list, "a/gone.txt", "22");
    addFile(list, "a/kept.txt", "333", false);
    addFile(list, "b/three.txt", "4444");
    ::unlink((m_root.folder() + "a/gone.txt").c_str());

    OperationContext ctx = context();
    bool laterFileStillThere = false;
    // Replaces the fixture's callback to look at the disk in the middle of the run. If failures
    // were held back until the end, b/three.txt would be gone by then and the flag would stay
    // false.
    ctx.onFailure = [&](const FileOutcome &outcome) {
        m_reported.push_back(outcome);
        laterFileStillThere = exists(m_root.folder() + "b/three.txt");
    };
    const OperationResult result = gravlin::deleteSelected(list, DeleteMode::Trash, ctx);

    EXPECT_EQ(result.count, 2);
    // The contents "1" and "4444" give 1 + 4 bytes; the vanished file adds nothing, although its
    // listed size is 2.
    EXPECT_EQ(result.bytes, 5);
    // One outcome for each marked entry, the failed one included. The unmarked a/kept.txt has
    // none, so the number is 3 and not 4.
    ASSERT_EQ(result.outcomes.size(), 3u);
    EXPECT_EQ(result.failureCount(), 1);
    ASSERT_EQ(m_reported.size(), 1u);
    EXPECT_TRUE(laterFileStillThere) << "the failure was not reported before the run went on";
    // The index is the place in the whole list, not among the marked entries only.
    EXPECT_EQ(m_reported[0].index, 1);
    EXPECT_EQ(m_reported[0].failedStep, FailedStep::File);
    EXPECT_EQ(m_reported[0].status.code(), ENOENT);
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Delete, m_reported[0]),
              QString::fromUtf8("File Name : " + m_root.folder() + "a/gone.txt\nが削除できません"));
    EXPECT_EQ(namesIn(m_trash + "/files"), (std::vector<std::string>{"one.txt", "three.txt"}));
    EXPECT_EQ(readFile(m_root.folder() + "a/kept.txt"), "333");
    // The list is the window's to change: every marked entry is still there.
    EXPECT_EQ(list.Count(), 4);
}

TEST_F(Operations, AFileOnAReadOnlyFileSystemFailsWhileTheRestIsDeleted)
{
    for (const DeleteMode mode : {DeleteMode::Permanent, DeleteMode::Trash}) {
        SCOPED_TRACE(mode == DeleteMode::Trash ? "trash" : "for good");
        // Each round mounts under a name of its own. Where mounting is not possible, the skip
        // leaves the whole test, so the second round does not run either.
        TmpfsMount disk(m_root, mode == DeleteMode::Trash ? "ro-trash" : "ro-delete");
        if (!disk.ok())
            GTEST_SKIP() << disk.why();
        // The file has to be there before the file system is made read-only, as nothing can be
        // written to it afterwards.
        writeBytes(disk.folder() + "locked.txt", "locked");
        if (!disk.makeReadOnly())
            GTEST_SKIP() << disk.why();
        TFile list;
        addFile(list, "x/first.txt", "1");
        // Listed by hand because addFile would write the file below the root. It is the second of
        // three entries, with a file that can be deleted on either side, to show that the run
        // passes over it.
        list.AddFile("locked.txt", disk.folder(), 6, 0);
        list.Select(1);
        addFile(list, "x/last.txt", "22");
        // The failure of the first round would otherwise still be there and make the count 2 in
        // the second.
        m_reported.clear();

        const OperationResult result = gravlin::deleteSelected(list, mode, context());
        EXPECT_EQ(result.count, 2);
        // Only the contents "1" and "22" count, 1 + 2 bytes; the 6 bytes of the locked file stay
        // out.
        EXPECT_EQ(result.bytes, 3);
        ASSERT_EQ(m_reported.size(), 1u);
        EXPECT_EQ(m_reported[0].index, 1);
        EXPECT_EQ(m_reported[0].status.code(), EROFS) << m_reported[0].status.message();
        // Refused by the trash means not deleted, never deleted for good instead.
        EXPECT_EQ(readFile(disk.folder() + "locked.txt"), "locked");
        EXPECT_FALSE(exists(m_root.folder() + "x/first.txt"));
        EXPECT_FALSE(exists(m_root.folder() + "x/last.txt"));
    }
}

TEST_F(Operations, ATrashThatCannotTakeAFileNeverDeletesItForGood)
{
    // The data home is set to a path below a plain file. No folder can be made there, so the trash
    // has no place to put anything.
    m_root.write("blocker", "a file where the data folder should be");
    const ScopedEnv brokenHome("XDG_DATA_HOME", m_root.folder() + "blocker/data");
    TFile list;
    addFile(list, "a/precious.txt", "precious");
    const OperationResult result = gravlin::deleteSelected(list, DeleteMode::Trash, context());
    EXPECT_EQ(result.count, 0);
    ASSERT_EQ(m_reported.size(), 1u);
    EXPECT_EQ(m_reported[0].failedStep, FailedStep::File);
    EXPECT_EQ(readFile(m_root.folder() + "a/precious.txt"), "precious");
}

TEST_F(Operations, TotalsGoBeyond32Bits)
{
    TFile list;
    // The files hold one byte each, and the totals come from the listed sizes. The first is
    // already beyond a signed 32-bit number and the second beyond an unsigned one.
    addFile(list, "a/huge1.bin", "x", true, 3'000'000'000LL);
    addFile(list, "a/huge2.bin", "y", true, 5'000'000'001LL);
    const OperationResult result = gravlin::deleteSelected(list, DeleteMode::Permanent, context());
    EXPECT_EQ(result.count, 2);
    // 3,000,000,000 + 5,000,000,001. The total is a floating-point number, which is still exact
    // here, as whole numbers up to 2 to the power of 53 are.
    EXPECT_EQ(result.bytes, 8'000'000'001.0);
}

// Two names of one file (hard links) hold its bytes once: the space is free
// only when the last name goes, and the report counts the file's size then,
// once; into the trash alike, where the moved size counts a file whose
// every name is in the trash, once.
TEST_F(Operations, TheSizeOfAFileCountsOnceWhenItsLastNameGoes)
{
    // One choice of marked entries and the totals it must give. The count goes by names and the
    // bytes by files: with h1 and h2 marked the count is 2, but the bytes are 1000 and not 2000.
    struct Case {
        const char *what;
        std::vector<int> marked;   // of h1, h2 (one file), s
        double count;
        double bytes;
    };
    const Case cases[] = {
        {"one name of two", {0}, 1, 0},
        {"both names", {0, 1}, 2, 1000},
        {"both names and a file of its own", {0, 1, 2}, 3, 1010},
        {"a file of its own", {2}, 1, 10},
    };
    // Gives each run a folder of its own, case0 to case7, so that files left by one run cannot
    // clash with the next.
    int n = 0;
    for (const DeleteMode mode : {DeleteMode::Permanent, DeleteMode::Trash}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(mode == DeleteMode::Trash ? "trash: " : "for good: ") + c.what);
            const std::string folder = "case" + std::to_string(n++) + "/";
            TFile list;
            addFile(list, folder + "h1", std::string(1000, 'h'), false);
            const std::string h1 = m_root.folder() + folder + "h1";
            // The second name is made with link(), so h1 and h2 share one inode. With only h1
            // marked, h2 still holds the 1000 bytes and the expected size is 0.
            ASSERT_EQ(::link(h1.c_str(), (m_root.folder() + folder + "h2").c_str()), 0);
            list.AddFile("h2", m_root.folder() + folder, 1000, 0);
            addFile(list, folder + "s", std::string(10, 's'), false);
            // All three were added unmarked, so the case alone decides what is deleted.
            for (const int i : c.marked)
                list.Select(i);
            const OperationResult result = gravlin::deleteSelected(list, mode, context());
            EXPECT_TRUE(m_reported.empty());
            EXPECT_EQ(result.count, c.count);
            EXPECT_EQ(result.bytes, c.bytes);
        }
    }
}

TEST_F(Operations, ArchiveEntryGoesToTheTrashWhileASameNamedFileBesideTheArchiveStays)
{
    TFile list;
    const std::string archive = addArchive(list, "arc/OLD.LZH",
                                           {{"a.txt", "entry a"}, {"b.txt", "entry b"}, {"sub/c.txt", "entry c"}},
                                           {"a.txt", "sub/c.txt"});
    // The user's own files of the same names beside the archive.
    const std::string besideA = m_root.write("arc/a.txt", "the user's own a");
    const std::string besideC = m_root.write("arc/sub/c.txt", "the user's own c");

    const OperationResult result = gravlin::deleteSelected(list, DeleteMode::Trash, context());

    EXPECT_EQ(result.count, 2);
    // The contents "entry a" and "entry c" have 7 bytes each.
    EXPECT_EQ(result.bytes, 14);
    EXPECT_TRUE(m_reported.empty());
    EXPECT_EQ(FakeArchive::read(archive), (FakeArchive::Entries{{"b.txt", "entry b"}}));
    EXPECT_EQ(readFile(besideA), "the user's own a");
    EXPECT_EQ(readFile(besideC), "the user's own c");
    // No private folder is left beside the archive, and the user's a.txt and sub are still there.
    EXPECT_EQ(namesIn(m_root.folder() + "arc"), (std::vector<std::string>{"OLD.LZH", "a.txt", "sub"}));

    // The archive was listed first; the copies were extracted into a private
    // folder beside the archive, never into the archive folder itself; both
    // entries left it in one removal, after the trash held them.
    ASSERT_EQ(m_archive.calls.size(), 4u);
    EXPECT_EQ(m_archive.calls[0].what, "list");
    for (const int i : {1, 2}) {
        EXPECT_EQ(m_archive.calls[i].what, "extract");
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the folder begins with this prefix. The rest of its name differs between runs and
        // is shown if the check fails.
        EXPECT_EQ(m_archive.calls[i].folder.rfind(m_root.folder() + "arc/.gravlin-", 0), 0u) << m_archive.calls[i].folder;
    }
    EXPECT_EQ(m_archive.calls[3].what, "remove");
    // The names of a removal are joined by a newline, so both entries leave the archive in one
    // call.
    EXPECT_EQ(m_archive.calls[3].name, "a.txt\nsub/c.txt");

    // In the trash, recorded as lying beside the archive, and restorable.
    EXPECT_EQ(readFile(m_trash + "/files/a.txt"), "entry a");
    EXPECT_EQ(trashedPathOf(m_trash + "/info/a.txt.trashinfo"), realFolder(m_root.folder() + "arc") + "/a.txt");
    const std::string restoredC = trashedPathOf(m_trash + "/info/c.txt.trashinfo");
    // In the trash the copy is plain c.txt; the folder "sub" survives only in the recorded path,
    // which is what a restore needs.
    EXPECT_EQ(restoredC, realFolder(m_root.folder() + "arc") + "/sub/c.txt");
    ::unlink(besideC.c_str());
    // Restores by hand, as a trash program would: the copy is renamed to its recorded path. The
    // user's own c.txt was removed just before, and its folder arc/sub is still there to take the
    // file.
    ASSERT_EQ(::rename((m_trash + "/files/c.txt").c_str(), restoredC.c_str()), 0);
    EXPECT_EQ(readFile(besideC), "entry c");
}

TEST_F(Operations, ArchiveEntryDeletedForGoodLeavesNothingBehind)
{
    TFile list;
    const std::string archive = addArchive(list, "arc/a.lzh", {{"a.txt", "entry a"}, {"b.txt", "b"}}, {"a.txt"});
    const std::string beside = m_root.write("arc/a.txt", "the user's own a");
    const OperationResult result = gravlin::deleteSelected(list, DeleteMode::Permanent, context());
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(result.bytes, 7);
    EXPECT_EQ(FakeArchive::read(archive), (FakeArchive::Entries{{"b.txt", "b"}}));
    EXPECT_EQ(readFile(beside), "the user's own a");
    EXPECT_EQ(namesIn(m_root.folder() + "arc"), (std::vector<std::string>{"a.lzh", "a.txt"}));
    // Deleting for good does not pass through the trash, so its folder is not made at all.
    EXPECT_FALSE(exists(m_trash));
    EXPECT_TRUE(result.leftovers.empty());
}

TEST_F(Operations, ArchiveEntryFailuresLoseNothing)
{
    const std::string kArchiverError = "UNLHA Execute Error!";
    // Each row breaks one step and says what must hold after it. An entry counts as deleted only
    // in the row where its copy reached the trash before the removal failed; in every row it is
    // still in the archive, so nothing is lost.
    const struct {
        const char *what;
        DeleteMode mode;
        std::string entry;
        bool failExtract, failRemove, blockTrash, noArchiver;
        FailedStep step;
        bool counted, stillInArchive, inTrash;
    } cases[] = {
        {"extraction fails", DeleteMode::Trash, "a.txt", true, false, false, false, FailedStep::Extract, false, true, false},
        {"no archiver", DeleteMode::Trash, "a.txt", false, false, false, true, FailedStep::Extract, false, true, false},
        {"name leaves the folder", DeleteMode::Permanent, "../evil.txt", false, false, false, false, FailedStep::Extract, false, true, false},
        {"trash refuses the copy", DeleteMode::Trash, "a.txt", false, false, true, false, FailedStep::File, false, true, false},
        {"removal fails after trashing", DeleteMode::Trash, "a.txt", false, true, false, false, FailedStep::ArchiveRemove, true, true, true},
        {"removal fails for good", DeleteMode::Permanent, "a.txt", false, true, false, false, FailedStep::ArchiveRemove, false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets its own root and data home, so a trashed a.txt or a blocked trash from
        // one row cannot affect the next.
        TempDir root;
        const ScopedEnv dataHome("XDG_DATA_HOME", c.blockTrash ? root.write("blocker", "x") + "/data" : root.folder() + "data");
        const std::string archive = root.write("arc/a.lzh", "");
        const FakeArchive::Entries entries = {{c.entry, "entry"}, {"b.txt", "b"}};
        FakeArchive::write(archive, entries);
        const std::string beside = root.write("arc/a.txt", "the user's own");
        TFile list;
        // Listed by hand since the name may be "../evil.txt". The 5 is the length of "entry".
        list.AddFile(c.entry, archive, 5, 0);
        list.Select(0);
        // A fresh archiver for each case, because its sets of names that must fail would otherwise
        // carry over.
        FakeArchive fake;
        if (c.failExtract)
            fake.failExtract.insert(c.entry);
        if (c.failRemove)
            fake.failRemove.insert(c.entry);
        m_reported.clear();
        OperationContext ctx = context();
        // A null archiver stands for a system without one. The entry is then expected to fail at
        // the extraction, like one that cannot be read.
        ctx.archive = c.noArchiver ? nullptr : &fake;

        const OperationResult result = gravlin::deleteSelected(list, c.mode, ctx);

        EXPECT_EQ(result.count, c.counted ? 1 : 0);
        ASSERT_EQ(m_reported.size(), 1u);
        EXPECT_EQ(m_reported[0].failedStep, c.step);
        // The done flag agrees with the count: a failure can be reported for an entry whose copy
        // is already where it should go.
        EXPECT_EQ(m_reported[0].done, c.counted);
        // Only a failure of the file step names the file, as the archive's folder followed by the
        // entry's name. Failures of the archiver share one fixed message.
        const std::string expected = c.step == FailedStep::File
            ? "File Name : " + root.folder() + "arc/" + c.entry + "\nが削除できません"
            : kArchiverError;
        EXPECT_EQ(gravlin::failureMessage(FileOperation::Delete, m_reported[0]), QString::fromUtf8(expected));
        EXPECT_EQ(FakeArchive::read(archive).count(c.entry) == 1, c.stillInArchive);
        EXPECT_EQ(exists(root.folder() + "data/Trash/files/" + c.entry), c.inTrash);
        EXPECT_EQ(readFile(beside), "the user's own");
        // This is where "../evil.txt" would land if it were followed from the archive's folder.
        // The next check would show a file that climbed only out of the private folder.
        EXPECT_FALSE(exists(root.folder() + "evil.txt"));
        EXPECT_EQ(namesIn(root.folder() + "arc"), (std::vector<std::string>{"a.lzh", "a.txt"}));
        EXPECT_TRUE(result.leftovers.empty());
    }
}

TEST_F(Operations, TheTickRunsAfterEveryEntryAndCanStopTheRun)
{
    TFile list;
    for (int i = 0; i < 5; ++i)
        addFile(list, "a/f" + std::to_string(i), "x", i != 1);
    int ticks = 0;
    OperationContext ctx = context();
    // The third tick returns false. Ticks come after f0, the unmarked f1 and f2, so f0 and f2 are
    // deleted, while f3 and f4 are not reached.
    ctx.tick = [&] { return ++ticks < 3; };
    const OperationResult result = gravlin::deleteSelected(list, DeleteMode::Permanent, ctx);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(namesIn(m_root.folder() + "a"), (std::vector<std::string>{"f1", "f3", "f4"}));
}

// Entries of one archive leave it after the last of them; a run stopped
// before that still takes out of the archive what it put in the trash.
TEST_F(Operations, AStoppedRunStillRemovesTheEntriesItTookOut)
{
    TFile list;
    const std::string archive
        = addArchive(list, "arc/x.lzh", {{"e1", "one"}, {"e2", "two"}, {"e3", "three"}}, {"e1", "e2", "e3"});
    OperationContext ctx = context();
    // Stops after the first entry. By then e1 is in the trash but still in the archive, as
    // removals wait for the archive's last entry; the run must make up for that before it returns.
    ctx.tick = [] { return false; };
    const OperationResult result = gravlin::deleteSelected(list, DeleteMode::Trash, ctx);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.count, 1);
    EXPECT_TRUE(m_reported.empty());
    EXPECT_EQ(FakeArchive::read(archive), (FakeArchive::Entries{{"e2", "two"}, {"e3", "three"}}));
    EXPECT_EQ(readFile(m_trash + "/files/e1"), "one");
}

TEST(ArchiveEntries, AreKnownByTheExtensionOfTheirPathInAnyCase)
{
    // Only the end of the path counts: "a.lzh.bak" is no archive, "alzh" lacks the dot, and
    // "/d.lzh/" ends in a slash, so a folder with such a name holds plain files.
    const struct {
        const char *path;
        bool archive;
    } cases[] = {
        {"/d/a.lzh", true}, {"/d/A.LZH", true}, {"/d/a.Lzh", true}, {"/d/", false},
        {"/d.lzh/", false}, {"/d/a.lzh.bak", false}, {"/d/alzh", false},
    };
    for (const auto &c : cases) {
        TAFile entry;
        entry.Name = "x.txt";
        entry.Path = c.path;
        EXPECT_EQ(gravlin::isArchiveEntry(entry), c.archive) << c.path;
    }
    // The folder keeps its closing slash, also for an archive that lies directly in the root.
    EXPECT_EQ(gravlin::archiveFolder("/A.LZH"), "/");
    EXPECT_EQ(gravlin::archiveFolder("/d/e/a.lzh"), "/d/e/");
    // A slash is added only where none is there, so "/" does not become "//".
    EXPECT_EQ(gravlin::destinationFolder("/"), "/");
    EXPECT_EQ(gravlin::destinationFolder("/mnt/usb"), "/mnt/usb/");
    EXPECT_EQ(gravlin::destinationFolder("/mnt/usb/"), "/mnt/usb/");
}

// ------------------------------------------------------------ copy, move

TEST_F(Operations, CopyPutsFilesAndEntriesBesideEachOtherAndASecondCopyFailsForEach)
{
    TFile list;
    addFile(list, "src/a.txt", "plain a");
    ::chmod((m_root.folder() + "src/a.txt").c_str(), 0750);
    addFile(list, "src/skip.txt", "not marked", false);
    addFile(list, "src2/b.txt", "plain b");
    const std::string archive =
        addArchive(list, "arc/x.lzh", {{"e.txt", "entry e"}, {"sub/f.txt", "entry f"}}, {"e.txt", "sub/f.txt"});
    const std::string dest = m_root.folder() + "dest/";
    ::mkdir(dest.c_str(), 0755);
    // Kept for comparison: a copy leaves the marks as they were, both when everything succeeds and
    // when every entry fails.
    const std::vector<bool> marks = marksOf(list);

    OperationResult result = gravlin::copySelected(list, dest, context());
    EXPECT_EQ(result.count, 4);
    EXPECT_TRUE(m_reported.empty());
    EXPECT_EQ(namesIn(dest), (std::vector<std::string>{"a.txt", "b.txt", "e.txt", "sub"}));
    EXPECT_EQ(readFile(dest + "sub/f.txt"), "entry f");
    struct stat info {};
    ::stat((dest + "a.txt").c_str(), &info);
    // The copy takes over the permission bits. 0750 differs from what new files commonly get, so a
    // copy made with default bits would be noticed.
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    EXPECT_EQ(marksOf(list), marks);
    EXPECT_EQ(FakeArchive::read(archive).size(), 2u);

    // The same again: every target exists now and none is replaced.
    for (const char *name : {"a.txt", "b.txt", "e.txt", "sub/f.txt"})
        writeBytes(dest + name, std::string("changed ") + name);
    // The targets were overwritten with other text just before, so a copy that replaced one of
    // them would show in its content and not only in the count.
    m_reported.clear();
    result = gravlin::copySelected(list, dest, context());
    EXPECT_EQ(result.count, 0);
    ASSERT_EQ(m_reported.size(), 4u);
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Copy, m_reported[0]),
              QString::fromUtf8("File Name : " + m_root.folder() + "src/a.txt\nがコピーできませんでした"));
    EXPECT_EQ(m_reported[1].failedStep, FailedStep::File);
    // For an existing target a plain file fails at the file step, but an archive entry at the
    // extraction, so the two kinds get different messages.
    EXPECT_EQ(m_reported[2].failedStep, FailedStep::Extract);
    EXPECT_EQ(m_reported[3].failedStep, FailedStep::Extract);
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Copy, m_reported[3]), QStringLiteral("UNLHA Execute Error!"));
    for (const char *name : {"a.txt", "b.txt", "e.txt", "sub/f.txt"})
        EXPECT_EQ(readFile(dest + name), std::string("changed ") + name);
    EXPECT_FALSE(hasPrivateFolder(dest));
    EXPECT_EQ(marksOf(list), marks);
}

TEST_F(Operations, CopyIntoTheSourcesOwnFolderFails)
{
    TFile list;
    addFile(list, "src/a.txt", "a");
    // The target is the source itself. The copy has to fail with EEXIST and leave one file, with
    // no second one under another name.
    const OperationResult result = gravlin::copySelected(list, m_root.folder() + "src/", context());
    EXPECT_EQ(result.count, 0);
    ASSERT_EQ(m_reported.size(), 1u);
    EXPECT_EQ(m_reported[0].status.code(), EEXIST);
    EXPECT_EQ(namesIn(m_root.folder() + "src"), std::vector<std::string>{"a.txt"});
}

TEST_F(Operations, MoveDropsWhatMovedAndKeepsAPlainFileThatCouldNotMove)
{
    TFile list;
    addFile(list, "src/a.txt", "a");
    addFile(list, "src/b.txt", "mine");
    addFile(list, "src/other.txt", "other", false);
    const std::string archive =
        addArchive(list, "arc/x.lzh", {{"e.txt", "entry e"}, {"g.txt", "entry g"}}, {"e.txt", "g.txt"});
    const std::string dest = m_root.folder() + "dest/";
    // These two block one plain file and one archive entry, so that both kinds of failure happen
    // in one run beside one success each.
    m_root.write("dest/b.txt", "already there");
    m_root.write("dest/g.txt", "already there");

    const OperationResult result = gravlin::moveSelected(list, dest, context());

    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(namesIn(m_root.folder() + "src"), (std::vector<std::string>{"b.txt", "other.txt"}));
    EXPECT_EQ(readFile(dest + "a.txt"), "a");
    EXPECT_EQ(readFile(dest + "e.txt"), "entry e");
    EXPECT_EQ(readFile(dest + "b.txt"), "already there");
    EXPECT_EQ(readFile(dest + "g.txt"), "already there");
    // Only e.txt left the archive. The entry g.txt could not be written to the destination, so it
    // must not be removed either.
    EXPECT_EQ(FakeArchive::read(archive), (FakeArchive::Entries{{"g.txt", "entry g"}}));
    ASSERT_EQ(m_reported.size(), 2u);
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Move, m_reported[0]),
              QString::fromUtf8("File Name : " + m_root.folder() + "src/b.txt\nが移動できませんでした"));
    EXPECT_EQ(m_reported[1].failedStep, FailedStep::Extract);
    EXPECT_FALSE(hasPrivateFolder(dest));

    // The plain file that stayed is unmarked; the window then drops every
    // entry still marked, the unextracted archive entry among them.
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, false, false, true, true}));
    list.RemoveWhere([](const TAFile &entry) { return entry.Selected; });
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Name, "b.txt");
    EXPECT_EQ(list.Items(1).Name, "other.txt");
}

TEST_F(Operations, MoveToAnotherFileSystem)
{
    // A file cannot be renamed from one file system to another, so the move has to copy it and
    // then remove the source. The tests with a mounted disk reach that path.
    TmpfsMount disk(m_root, "disk");
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    TFile list;
    addFile(list, "src/a.txt", "across");
    const std::string archive = addArchive(list, "arc/x.lzh", {{"e.txt", "entry e"}}, {"e.txt"});
    const OperationResult result = gravlin::moveSelected(list, disk.folder(), context());
    EXPECT_EQ(result.count, 2);
    EXPECT_TRUE(m_reported.empty());
    EXPECT_FALSE(exists(m_root.folder() + "src/a.txt"));
    EXPECT_EQ(namesIn(disk.path()), (std::vector<std::string>{"a.txt", "e.txt"}));
    EXPECT_TRUE(FakeArchive::read(archive).empty());
}

TEST_F(Operations, AMoveWhoseSourceChangesOrVanishesKeepsEveryByteAndSaysSo)
{
    TmpfsMount disk(m_root, "disk");
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    TFile list;
    addFile(list, "src/saved.txt", "old");
    addFile(list, "src/gone.txt", "last copy");
    addFile(list, "src/plain.txt", "plain");
    // While each file is copied another program saves "saved.txt" anew and
    // removes "gone.txt".
    gravlin::setMoveCopiedHookForTesting([](const std::string &source) {
        // Saves the way many editors do: the new text goes into a second file that is renamed over
        // the old name. The name then leads to another file than the one that was copied, so
        // removing it would lose "new".
        if (source.ends_with("saved.txt")) {
            writeBytes(source + ".tmp", "new");
            ::rename((source + ".tmp").c_str(), source.c_str());
        } else if (source.ends_with("gone.txt")) {
            ::unlink(source.c_str());
        }
    });
    const OperationResult result = gravlin::moveSelected(list, disk.folder(), context());
    // The hook is not part of the fixture, so it has to be taken out by hand or it would still be
    // set in later tests.
    gravlin::setMoveCopiedHookForTesting({});

    // The new version stays where it was, the old one is copied; the
    // vanished file lives on as its copy and counts as moved.
    EXPECT_EQ(readFile(m_root.folder() + "src/saved.txt"), "new");
    EXPECT_EQ(readFile(disk.folder() + "saved.txt"), "old");
    EXPECT_EQ(readFile(disk.folder() + "gone.txt"), "last copy");
    EXPECT_EQ(readFile(disk.folder() + "plain.txt"), "plain");
    EXPECT_EQ(namesIn(m_root.folder() + "src"), std::vector<std::string>{"saved.txt"});
    // plain.txt and gone.txt count, as each now lives only at the destination. saved.txt does not,
    // because a file is still at its old place.
    EXPECT_EQ(result.count, 2);
    ASSERT_EQ(m_reported.size(), 2u);
    EXPECT_EQ(m_reported[0].failedStep, FailedStep::SourceKept);
    EXPECT_FALSE(m_reported[0].done);
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Move, m_reported[0]),
              QString::fromUtf8("File Name : " + m_root.folder()
                                + "src/saved.txt\nはコピーしましたが、移動元のファイルは削除していません"));
    EXPECT_EQ(m_reported[1].failedStep, FailedStep::SourceGone);
    EXPECT_TRUE(m_reported[1].done);
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Move, m_reported[1]),
              QString::fromUtf8("File Name : " + m_root.folder()
                                + "src/gone.txt\nは移動しましたが、移動元のファイルは既にありませんでした"));
    // The file still at its place stays in the list; the others leave it.
    EXPECT_EQ(marksOf(list), (std::vector<bool>{false, true, true}));
}

// A log that another program holds open for writing cannot move to another
// file system without losing what it writes next: it stays, no copy is
// left, the box says why, and it does not count as moved.
TEST_F(Operations, AMoveLeavesAFileAnotherProgramHasOpenAndSaysSo)
{
    TmpfsMount disk(m_root, "disk");
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    TFile list;
    addFile(list, "src/open.log", "line 1\n");
    addFile(list, "src/plain.txt", "plain");
    // Opened before the move and held until the test ends, as a logging program would do it.
    const gravlin::UniqueFd writer(::open((m_root.folder() + "src/open.log").c_str(), O_WRONLY | O_APPEND));
    ASSERT_TRUE(writer);
    const OperationResult result = gravlin::moveSelected(list, disk.folder(), context());
    // Written after the move through the descriptor opened before it. The text must turn up under
    // the old name, which shows that the file was neither replaced nor removed.
    ASSERT_EQ(::write(writer.get(), "line 2\n", 7), 7);

    EXPECT_EQ(readFile(m_root.folder() + "src/open.log"), "line 1\nline 2\n");
    EXPECT_EQ(namesIn(disk.path()), std::vector<std::string>{"plain.txt"});
    EXPECT_EQ(result.count, 1);
    ASSERT_EQ(m_reported.size(), 1u);
    EXPECT_EQ(m_reported[0].failedStep, FailedStep::SourceOpen);
    EXPECT_FALSE(m_reported[0].done);
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Move, m_reported[0]),
              QString::fromUtf8("File Name : " + m_root.folder()
                                + "src/open.log\nは他のプログラムが開いていないことを確かめられなかったため、移動しませんでした"));
    EXPECT_EQ(marksOf(list), (std::vector<bool>{false, true}));
}

TEST_F(Operations, EntriesOfAReadOnlyArchiveStayWhereTheyAreAndAreReported)
{
    // The owner protected the archive (mode 0444): neither delete nor move
    // takes its entries out, and no copy of them lands in the trash or the
    // destination meanwhile.
    for (const bool trash : {true, false}) {
        SCOPED_TRACE(trash ? "trash" : "move");
        TFile list;
        const std::string archive = addArchive(list, trash ? "t/x.lzh" : "m/x.lzh", {{"e.txt", "entry e"}}, {"e.txt"});
        ASSERT_EQ(::chmod(archive.c_str(), 0444), 0);
        m_reported.clear();
        const std::string dest = m_root.folder() + "dest/";
        ::mkdir(dest.c_str(), 0755);
        const OperationResult result = trash ? gravlin::deleteSelected(list, DeleteMode::Trash, context())
                                             : gravlin::moveSelected(list, dest, context());
        EXPECT_EQ(result.count, 0);
        ASSERT_EQ(m_reported.size(), 1u);
        EXPECT_EQ(m_reported[0].failedStep, FailedStep::ArchiveRemove);
        // The archiver's message is the same for a delete, so both rounds can be compared with
        // that of a move.
        EXPECT_EQ(gravlin::failureMessage(FileOperation::Move, m_reported[0]), QStringLiteral("UNLHA Execute Error!"));
        EXPECT_EQ(FakeArchive::read(archive), (FakeArchive::Entries{{"e.txt", "entry e"}}));
        EXPECT_FALSE(exists(m_trash + "/files/e.txt"));
        EXPECT_TRUE(namesIn(dest).empty());
        // The refusal comes before the archiver is asked for anything, not even a listing.
        EXPECT_TRUE(m_archive.calls.empty());
    }
}

// The names of an archive's entries hold only while it is as it was listed.
// An entry the archive no longer lists as the list has it stays, and so does
// every entry of an archive that another program rewrote meanwhile: an entry
// already taken out then stays in it too, reported, its copy where it went.
TEST_F(Operations, EntriesOfAnArchiveThatChangedMeanwhileStay)
{
    // Runs a change of the test's after the first extraction.
    struct Changing : FakeArchive {
        ArchiverStatus extract(const std::string &archive, const std::string &entryName,
                               const std::string &targetFolder, gravlin::ExtractedEntry &written) override
        {
            ArchiverStatus status = FakeArchive::extract(archive, entryName, targetFolder, written);
            // The exchange empties the function before it is called, so the change runs after the
            // first extraction only and not after later ones.
            if (change)
                std::exchange(change, nullptr)();
            return status;
        }
        std::function<void()> change;
    };
    const FakeArchive::Entries entries = {{"e1", "one"}, {"e2", "two"}, {"e3", "three"}};
    const struct {
        const char *what;
        int64_t e2Size;        // as listed
        bool rewrittenMeanwhile;
        // With e2 listed wrongly only e1 leaves. With the archive rewritten all three stay,
        // because the entries found under the old names need no longer be the ones listed.
        FakeArchive::Entries left;
        int failures;          // e1's removal, reported
    } cases[] = {
        {"e2 is listed with another size", 99, false, {{"e2", "two"}, {"e3", "three"}}, 0},
        {"the archive is written anew after e1 came out", 3, true, entries, 1},
    };
    for (const auto &c : cases) {
        for (const int command : {0, 1, 2}) {
            // Command 0 is the trash, 1 deletes for good and 2 moves. For a move the mode is not
            // used.
            const DeleteMode mode = command == 1 ? DeleteMode::Permanent : DeleteMode::Trash;
            SCOPED_TRACE(std::string(c.what) + (command == 0 ? ", trash" : command == 1 ? ", for good" : ", move"));
            TempDir root;
            const ScopedEnv dataHome("XDG_DATA_HOME", root.folder() + "data");
            const std::string archive = root.write("arc/a.lzh", "");
            FakeArchive::write(archive, entries);
            const std::string dest = root.folder() + "dest/";
            ::mkdir(dest.c_str(), 0755);
            TFile list;
            list.AddFile("e1", archive, 3, 0);
            list.AddFile("e2", archive, c.e2Size, 0);
            list.Select(0);
            list.Select(1);
            Changing fake;
            // The archive is written anew with the very same entries, so comparing names and sizes
            // would find no difference. The run must notice the rewriting itself.
            if (c.rewrittenMeanwhile)
                fake.change = [&] { FakeArchive::write(archive, entries); };
            m_reported.clear();
            OperationContext ctx = context();
            ctx.archive = &fake;

            // Both commands take the same list and context, so one set of checks below serves all
            // six runs.
            const OperationResult result = command == 2 ? gravlin::moveSelected(list, dest, ctx)
                                                        : gravlin::deleteSelected(list, mode, ctx);

            EXPECT_EQ(FakeArchive::read(archive), c.left);
            // Only e2 is told as left because of a change. In the second case e1 stays in the
            // archive too, but as a reported failure of its removal.
            EXPECT_EQ(result.changedLeft, std::vector<std::string>{archive + "/e2"});
            EXPECT_FALSE(list.IsSelected(1));
            EXPECT_EQ(m_reported.size(), static_cast<std::size_t>(c.failures));
            if (c.failures && !m_reported.empty()) {
                EXPECT_EQ(m_reported[0].index, 0);
                EXPECT_EQ(m_reported[0].failedStep, FailedStep::ArchiveRemove);
            }
            // e1's copy lies where the command sends it, counted there;
            // deleted for good it counts once it has left its archive.
            EXPECT_EQ(result.count, command == 1 && c.failures ? 0 : 1);
            EXPECT_EQ(exists(root.folder() + "data/Trash/files/e1"), command == 0);
            EXPECT_EQ(namesIn(dest), command == 2 ? std::vector<std::string>{"e1"} : std::vector<std::string>{});
            // No removal ever named what the archive no longer is.
            for (const FakeArchive::Call &call : fake.calls) {
                if (call.what == "remove") {
                    EXPECT_EQ(call.name, "e1");
                }
            }
            EXPECT_EQ(namesIn(root.folder() + "arc"), std::vector<std::string>{"a.lzh"});
        }
    }
}

TEST_F(Operations, AMovedEntryThatCannotLeaveItsArchiveStillCounts)
{
    TFile list;
    const std::string archive = addArchive(list, "arc/x.lzh", {{"e.txt", "entry e"}}, {"e.txt"});
    m_archive.failRemove.insert("e.txt");
    ::mkdir((m_root.folder() + "dest").c_str(), 0755);
    const OperationResult result = gravlin::moveSelected(list, m_root.folder() + "dest/", context());
    // The copy has arrived, so the move counts although the entry now exists twice. The failure is
    // reported all the same, and the entry keeps its mark so that its line leaves the list.
    EXPECT_EQ(result.count, 1);
    ASSERT_EQ(m_reported.size(), 1u);
    EXPECT_EQ(m_reported[0].failedStep, FailedStep::ArchiveRemove);
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Move, m_reported[0]), QStringLiteral("UNLHA Execute Error!"));
    EXPECT_EQ(readFile(m_root.folder() + "dest/e.txt"), "entry e");
    EXPECT_EQ(FakeArchive::read(archive).size(), 1u);
    EXPECT_TRUE(list.IsSelected(0));
}

// --------------------------------------------------------------- compress

TEST_F(Operations, CompressAddsEachEntryByItselfAndExtractsOnlyIntoAPrivateFolder)
{
    TFile list;
    addFile(list, "one/a.txt", "first a");
    addFile(list, "two/a.txt", "second a");
    addFile(list, "two/skip.txt", "not marked", false);
    const std::string source = addArchive(list, "elsewhere/src.lzh", {{"e.txt", "entry e"}}, {"e.txt"});
    const std::string beside = m_root.write("elsewhere/e.txt", "the user's own e");
    const std::string target = m_root.folder() + "out/new.lzh";
    ::mkdir((m_root.folder() + "out").c_str(), 0755);
    const std::vector<bool> marks = marksOf(list);

    const OperationResult result = gravlin::compressSelected(list, target, context());

    EXPECT_EQ(result.count, 3);
    EXPECT_TRUE(m_reported.empty());
    // Four entries are listed and three are marked; the unmarked one gets its tick too.
    EXPECT_EQ(m_ticks, 4);
    ASSERT_EQ(m_archive.calls.size(), 4u);
    EXPECT_EQ(m_archive.calls[0].what, "add");
    EXPECT_EQ(m_archive.calls[0].name, m_root.folder() + "one/a.txt");
    // A plain file is added relative to "/", so it is stored under its full path without the
    // leading slash. That is why the expected names below drop their first character.
    EXPECT_EQ(m_archive.calls[0].folder, "/");
    EXPECT_EQ(m_archive.calls[1].name, m_root.folder() + "two/a.txt");
    // The entry is extracted into the private folder and stored under its
    // own stored name: its path below its archive's folder.
    EXPECT_EQ(m_archive.calls[2].what, "extract");
    // Compressing extracts into the temporary folder, while a delete uses a folder beside the
    // source archive. The check after the run shows that it is empty again.
    EXPECT_EQ(m_archive.calls[2].folder.rfind(m_tmp + "/gravlin-", 0), 0u) << m_archive.calls[2].folder;
    EXPECT_EQ(m_archive.calls[3].what, "add");
    EXPECT_EQ(m_archive.calls[3].name, m_archive.calls[2].folder + "e.txt");
    // An empty folder goes with an extracted entry, which is stored as "e.txt" and not under the
    // temporary path it was read from.
    EXPECT_EQ(m_archive.calls[3].folder, "");
    // Each file under its full path: two of one name are two entries.
    EXPECT_EQ(FakeArchive::read(target), (FakeArchive::Entries{{(m_root.folder() + "one/a.txt").substr(1), "first a"},
                                                               {(m_root.folder() + "two/a.txt").substr(1), "second a"},
                                                               {"e.txt", "entry e"}}));
    EXPECT_EQ(FakeArchive::read(source).size(), 1u);
    EXPECT_EQ(readFile(beside), "the user's own e");
    EXPECT_EQ(namesIn(m_root.folder() + "elsewhere"), (std::vector<std::string>{"e.txt", "src.lzh"}));
    EXPECT_TRUE(namesIn(m_tmp).empty());
    EXPECT_EQ(marksOf(list), marks);
    EXPECT_EQ(list.Count(), 4);
}

TEST_F(Operations, CompressIntoAnExistingArchiveKeepsItsEntries)
{
    const std::string target = m_root.write("out/old.lzh", "");
    FakeArchive::write(target, {{"old.txt", "old"}});
    TFile list;
    addFile(list, "one/new.txt", "new");
    EXPECT_EQ(gravlin::compressSelected(list, target, context()).count, 1);
    EXPECT_EQ(FakeArchive::read(target),
              (FakeArchive::Entries{{(m_root.folder() + "one/new.txt").substr(1), "new"}, {"old.txt", "old"}}));
}

TEST_F(Operations, CompressWithNothingMarkedMakesNoArchive)
{
    TFile list;
    addFile(list, "one/a.txt", "a", false);
    const std::string target = m_root.folder() + "new.lzh";
    const OperationResult result = gravlin::compressSelected(list, target, context());
    EXPECT_EQ(result.count, 0);
    EXPECT_TRUE(m_archive.calls.empty());
    // An archive without entries must not be made just because the command ran.
    EXPECT_FALSE(exists(target));
}

TEST_F(Operations, CompressReportsFailuresAndGoesOn)
{
    TFile list;
    addArchive(list, "arc/src.lzh", {{"bad.txt", "x"}, {"good.txt", "g"}}, {"bad.txt", "good.txt"});
    addFile(list, "one/refused.txt", "r");
    addFile(list, "one/fine.txt", "f");
    m_archive.failExtract.insert("bad.txt");
    // The fake refuses an addition by the stored name, which has no leading slash, hence
    // substr(1). Extractions are refused by the name of the entry.
    m_archive.failAdd.insert((m_root.folder() + "one/refused.txt").substr(1));
    const std::string target = m_root.folder() + "new.lzh";

    const OperationResult result = gravlin::compressSelected(list, target, context());

    EXPECT_EQ(result.count, 2);
    ASSERT_EQ(m_reported.size(), 2u);
    EXPECT_EQ(m_reported[0].index, 0);
    EXPECT_EQ(m_reported[0].failedStep, FailedStep::Extract);
    // The list is bad.txt, good.txt, refused.txt and fine.txt, so the refused file has index 2.
    EXPECT_EQ(m_reported[1].index, 2);
    EXPECT_EQ(m_reported[1].failedStep, FailedStep::ArchiveAdd);
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Compress, m_reported[1]), QStringLiteral("UNLHA Execute Error!"));
    // Nothing was added for the entry that could not be extracted.
    int adds = 0;
    for (const auto &call : m_archive.calls)
        adds += call.what == "add" ? 1 : 0;
    // Two additions that succeed and the refused one, which is recorded as a call as well.
    EXPECT_EQ(adds, 2 + 1);
    EXPECT_EQ(FakeArchive::read(target), (FakeArchive::Entries{{"good.txt", "g"},
                                                               {(m_root.folder() + "one/fine.txt").substr(1), "f"}}));
    EXPECT_TRUE(namesIn(m_tmp).empty());
}

// ---------------------------------------------------------------- progress

// What the progress window reads, as a tuple that prints and compares.
std::tuple<int, int, std::string> seenProgress(const OperationProgress &progress)
{
    // The three values come from one snapshot, so they belong to the same moment.
    const OperationProgress::Snapshot now = progress.snapshot();
    return {now.done, now.total, now.file};
}

TEST_F(Operations, EveryCommandTellsItsProgressEntryByEntry)
{
    for (const FileOperation operation :
         {FileOperation::Delete, FileOperation::Copy, FileOperation::Move, FileOperation::Compress}) {
        // The number of the operation names the folder, so the four runs use separate files.
        const std::string folder = "run" + std::to_string(static_cast<int>(operation)) + "/";
        SCOPED_TRACE(folder);
        // A file, one not marked, one gone since the search (it fails) and an
        // archive entry, named by its archive's folder.
        TFile list;
        addFile(list, folder + "a.txt", "a");
        addFile(list, folder + "skipped.txt", "s", false);
        addFile(list, folder + "gone.txt", "g");
        ASSERT_EQ(::unlink((m_root.folder() + folder + "gone.txt").c_str()), 0);
        addArchive(list, folder + "arc/src.lzh", {{"e.txt", "entry e"}}, {"e.txt"});
        const std::string destination = m_root.folder() + folder + "out/";
        ::mkdir(destination.c_str(), 0755);

        OperationProgress progress;
        std::vector<std::tuple<int, int, std::string>> seen;
        OperationContext ctx = context();
        ctx.progress = &progress;
        // The tick is given nothing, so it reads the progress object the run also writes to. It
        // must return true for the run to reach the last entry.
        ctx.tick = [&] {
            seen.push_back(seenProgress(progress));
            return true;
        };
        OperationResult result;
        switch (operation) {
        case FileOperation::Delete:
            result = gravlin::deleteSelected(list, DeleteMode::Permanent, ctx);
            break;
        case FileOperation::Copy:
            result = gravlin::copySelected(list, destination, ctx);
            break;
        case FileOperation::Move:
            result = gravlin::moveSelected(list, destination, ctx);
            break;
        case FileOperation::Compress:
            result = gravlin::compressSelected(list, destination + "new.lzh", ctx);
            break;
        }

        // a.txt and the archive entry succeed; gone.txt fails and is not counted.
        EXPECT_EQ(result.count, 2);
        const std::string at = m_root.folder() + folder;
        // The total of 3 covers marked entries only. The second row is the tick after skipped.txt,
        // which leaves the progress as it was, while gone.txt moves it on to 2 although it fails:
        // done counts entries dealt with, not successes.
        EXPECT_EQ(seen, (std::vector<std::tuple<int, int, std::string>>{
                            {1, 3, at + "a.txt"},
                            {1, 3, at + "a.txt"},
                            {2, 3, at + "gone.txt"},
                            {3, 3, at + "arc/e.txt"},
                        }));
    }
}

// ------------------------------------------- other paths of a removed file

// The commands that take files away from their paths: both deletes and a move.
struct RemovingCommand {
    const char *what;
    // One signature for all, so a test can loop over the commands. The two deletes ignore the
    // destination.
    std::function<OperationResult(TFile &, const std::string &destination, const OperationContext &)> run;
};

const RemovingCommand kRemovingCommands[] = {
    {"trash", [](TFile &list, const std::string &, const OperationContext &c) {
         return gravlin::deleteSelected(list, DeleteMode::Trash, c);
     }},
    {"delete for good", [](TFile &list, const std::string &, const OperationContext &c) {
         return gravlin::deleteSelected(list, DeleteMode::Permanent, c);
     }},
    {"move", [](TFile &list, const std::string &destination, const OperationContext &c) {
         return gravlin::moveSelected(list, destination, c);
     }},
};

// Lists a path that is there already, unmarked.
void listPath(TFile &list, const std::string &folder, const std::string &name)
{
    // The size is taken from the content on disk, so the file must be there already. The folder
    // must end in a slash, because the name is simply appended to it.
    list.AddFile(name, folder, static_cast<int64_t>(readFile(folder + name).size()), 0);
}

// Names of one file elsewhere keep it: a hard link's path stays listed, and
// so does another file of the same name and size.
TEST_F(Operations, AHardLinkOfARemovedFileAndAFileOfTheSameNameStayListed)
{
    int n = 0;
    for (const RemovingCommand &command : kRemovingCommands) {
        SCOPED_TRACE(command.what);
        const std::string relative = "links" + std::to_string(n++) + "/";
        const std::string at = m_root.folder() + relative;
        const std::string first = m_root.write(relative + "1/f", "same");
        // The same name and content as the first file, but written separately and thus a file of
        // its own. Taking equal names and sizes for the same file would wrongly drop it.
        m_root.write(relative + "4/f", "same");
        for (const char *folder : {"3", "5", "dest"})
            ::mkdir((at + folder).c_str(), 0755);
        // Two more names of the marked file, one with the same name in another folder and one with
        // a different name. Neither path goes away when the first one is removed.
        ASSERT_EQ(::link(first.c_str(), (at + "3/f").c_str()), 0);
        ASSERT_EQ(::link(first.c_str(), (at + "5/g").c_str()), 0);
        TFile list;
        for (const char *folder : {"1/", "3/", "4/"})
            listPath(list, at + folder, "f");
        listPath(list, at + "5/", "g");
        list.Select(0);

        const OperationResult result = command.run(list, at + "dest/", context());

        EXPECT_TRUE(m_reported.empty());
        EXPECT_EQ(result.count, 1);
        EXPECT_FALSE(exists(first));
        // Marks after the run tell which lines are to be dropped: the removed path keeps its mark,
        // and the other three, all still on disk, have none.
        EXPECT_EQ(marksOf(list), (std::vector<bool>{true, false, false, false}));
    }
}

// A folder mounted at a second place shows its files under two paths. Once
// the file leaves one, the other is gone too and leaves the list with it; a
// hard link of the file outside the mount is still there and stays, as does
// another file of the mounted folder.
TEST_F(Operations, APathGoneWithAFileRemovedUnderAnotherLeavesTheList)
{
    struct Case {
        const char *what;
        int marked;   // 0: the path in the folder, 1: the path in its second mount
    };
    // Both directions are tried, since the path that was not marked must be found either way.
    // Moving from the second mount is also a different path through the system, as a rename
    // between two mounts is refused even on one file system.
    const Case cases[] = {{"from the folder", 0}, {"from its second mount", 1}};
    int n = 0;
    for (const RemovingCommand &command : kRemovingCommands) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(command.what) + " " + c.what);
            const std::string relative = "bound" + std::to_string(n++) + "/";
            const std::string at = m_root.folder() + relative;
            const std::string file = m_root.write(relative + "1/f", "bound");
            m_root.write(relative + "1/h", "beside");
            for (const char *folder : {"2", "3", "dest"})
                ::mkdir((at + folder).c_str(), 0755);
            // Lies in a folder that is not mounted twice, so this name stays on disk when the file
            // leaves "1" and "2".
            ASSERT_EQ(::link(file.c_str(), (at + "3/f").c_str()), 0);
            if (::mount((at + "1").c_str(), (at + "2").c_str(), nullptr, MS_BIND, nullptr) != 0)
                GTEST_SKIP() << "cannot bind-mount a folder here (needs root with CAP_SYS_ADMIN): "
                             << std::strerror(errno);
            // Unmounts when the round ends, also when a failed assertion leaves it early.
            // Otherwise the mount would still be inside the temporary folder when that is cleared
            // away; MNT_DETACH takes it off even if something is still using it.
            struct Unmount {
                std::string folder;
                ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
            } unmount{at + "2"};

            TFile list;
            listPath(list, at + "1/", "f");
            listPath(list, at + "2/", "f");
            listPath(list, at + "3/", "f");
            // Only its path below the mount is listed. It must keep its place in the list, so a
            // removal may not be taken for the whole folder going away.
            listPath(list, at + "2/", "h");
            list.Select(c.marked);

            const OperationResult result = command.run(list, at + "dest/", context());

            EXPECT_TRUE(m_reported.empty());
            // One file went, so the count is 1 although two lines leave the list.
            EXPECT_EQ(result.count, 1);
            EXPECT_FALSE(exists(at + "1/f"));
            EXPECT_FALSE(exists(at + "2/f"));
            // Whichever of the first two paths was marked at the start, both are marked now and
            // will be dropped. The hard link in "3" and the neighbour h stay unmarked.
            EXPECT_EQ(marksOf(list), (std::vector<bool>{true, true, false, false}));
        }
    }
}

} // namespace
