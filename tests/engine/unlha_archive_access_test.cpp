// The file operations' archiver access over the archiver component and the
// real archiver library: each call stands alone, names go through whole, and
// the operations run end to end on real archives.

#include <gtest/gtest.h>

#include <sstream>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "archiver/archiver_library.h"
#include "archiver/unlha_component.h"
#include "fileops/file_operations.h"
#include "fileops/unlha_archive_access.h"
#include "fileops_support.h"
#include "lha_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;
using gravlin::Status;
using gravlin::UnlhaArchiveAccess;
using gravlin::test::readFile;
using gravlin::test::shell;
using gravlin::test::TempDir;
using gravlin::test::kArchiverLibrary;

namespace {

// A writable copy of one of the sample archives.
std::string copySample(const TempDir &dir, const char *name, const std::string &as)
{
    const std::string target = dir.folder() + as;
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(std::string(GRAVLIN_SAMPLES_DIR) + "/" + name, target);
    // copy_file carries over the sample's mode, so a read-only sample would give a read-only copy;
    // the owner's read and write bits are therefore set outright.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    return target;
}

// The stored names of an archive, through the component's listing.
std::vector<std::string> entriesOf(const std::string &archive)
{
    TUnlha unlha;
    unlha.Command = TUnlha::cmdView;
    unlha.ARCFileName = archive;
    unlha.ARCPattern = "*.*";
    // A failed listing comes back as one marker entry rather than an empty list, so a comparison
    // with expected names fails and shows why.
    if (unlha.Execute() != 0)
        return {"<cannot list>"};
    std::vector<std::string> names;
    const auto &lines = unlha.OutputLines;
    // Names stand on every second line from index 5, and the last three lines are never read as
    // names. With 12 output lines the loop takes 5 and 7 and stops at 9, since 9 + 3 is not below
    // 12.
    for (std::size_t line = 5; line + 3 < lines.size(); line += 2)
        names.push_back(lines[line]);
    return names;
}

// Whether Debian's lhasa finds the archive sound.
bool lhasaTests(const std::string &archive)
{
    // The single quotes keep blanks in the path together, but the path itself must not hold a
    // single quote, which would end the quoting. A missing lhasa also counts as false, because the
    // shell then exits with a non-zero code.
    const std::string command = "lhasa t '" + archive + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs each test with the real library, a fresh component and a fresh folder. The library path
// lives outside the fixture, so TearDown resets it for whatever runs next. m_unlha must stay
// declared before m_access, which is built from it; the tests reach into m_unlha to see or disturb
// what m_access works with.
class UnlhaAccess : public ::testing::Test {
protected:
    void SetUp() override { gravlin::setArchiverLibraryPath(kArchiverLibrary); }
    void TearDown() override { gravlin::setArchiverLibraryPath({}); }

    TUnlha m_unlha;
    UnlhaArchiveAccess m_access{m_unlha};
    gravlin::ExtractedEntry m_written;
    TempDir m_dir;
};

} // namespace

TEST_F(UnlhaAccess, ExtractsByExactNameIntoTheFolderAndNeverReplaces)
{
    // The blanks and both kinds of quotes in the archive name, and the blanks in the target
    // folder, would break any step that split or unquoted a name.
    const std::string archive = copySample(m_dir, "s1_level0_lh5.lzh", "arc 'one' \"x\".lzh");
    const std::string target = m_dir.folder() + "out with blank/";
    fs::create_directories(target);

    ASSERT_TRUE(m_access.extract(archive, "letter.txt", target, m_written).ok());
    EXPECT_EQ(m_unlha.Command, TUnlha::cmdExtract);
    EXPECT_EQ(m_unlha.BaseDirName, target);
    EXPECT_EQ(fs::file_size(target + "letter.txt"), 6000u);

    // A second extraction would replace the file: refused, the file kept.
    const std::string before = readFile(target + "letter.txt");
    // The target still holds letter.txt from the first extraction. EEXIST tells this refusal from
    // other failures, and the content comparison shows that the refused call did not touch the
    // file.
    const Status again = m_access.extract(archive, "letter.txt", target, m_written);
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.code(), EEXIST);
    EXPECT_EQ(readFile(target + "letter.txt"), before);

    // No wildcard meaning, and a missing entry says which.
    const Status missing = m_access.extract(archive, "*.txt", target, m_written);
    // As a pattern, "*.txt" would match letter.txt, which the archive does hold; ENOENT shows it
    // was looked up as a literal name.
    EXPECT_EQ(missing.code(), ENOENT);
    EXPECT_NE(missing.message().find("*.txt"), std::string::npos) << missing.message();
}

TEST_F(UnlhaAccess, EveryCallResetsTheOptionsFirst)
{
    // The library refuses any switch; a switch left over from elsewhere must
    // not make the next command fail.
    const std::string archive = copySample(m_dir, "s3_level2_stored_empty_lh5.lzh", "a.lzh");
    const std::string file = m_dir.write("src/new.txt", "new\n");
    const std::string target = m_dir.folder() + "out/";
    fs::create_directories(target);
    const std::vector<std::pair<const char *, std::function<Status()>>> calls = {
        {"extract", [&] { return m_access.extract(archive, "log.txt", target, m_written); }},
        {"remove", [&] { return m_access.remove(archive, {"zero.txt"}); }},
        {"add", [&] { return m_access.add(archive, m_dir.folder() + "src/", file); }},
    };
    for (const auto &[what, call] : calls) {
        m_unlha.Options = "-x";
        const Status status = call();
        EXPECT_TRUE(status.ok()) << what << ": " << status.message();
        EXPECT_TRUE(m_unlha.Options.empty()) << what;
    }
    EXPECT_EQ(entriesOf(archive), (std::vector<std::string>{"photo.raw", "log.txt", "new.txt"}));
    EXPECT_TRUE(lhasaTests(archive));
}

TEST_F(UnlhaAccess, RemoveAndAddKeepTheOtherEntries)
{
    const std::string archive = copySample(m_dir, "s1_level0_lh5.lzh", "keep.lzh");
    ASSERT_TRUE(m_access.remove(archive, {"letter.txt"}).ok());
    EXPECT_EQ(entriesOf(archive), std::vector<std::string>{"data.csv"});
    EXPECT_EQ(m_access.remove(archive, {"letter.txt"}).code(), ENOENT);
    // A name twice, or one holding a line feed (no listed name does), is
    // refused whole.
    EXPECT_EQ(m_access.remove(archive, {"data.csv", "data.csv"}).code(), EINVAL);
    EXPECT_EQ(m_access.remove(archive, {"data.csv\nletter.txt"}).code(), EINVAL);
    EXPECT_EQ(entriesOf(archive), std::vector<std::string>{"data.csv"});

    // Add creates a missing archive, adds to an existing one, and replaces
    // an entry of the same name.
    const std::string made = m_dir.folder() + "made.lzh";
    const std::string one = m_dir.write("a/one.txt", std::string(5000, 'a'));
    const std::string two = m_dir.write("b/two.txt", "two\n");
    const std::string oneAgain = m_dir.write("c/one.txt", "newer\n");
    ASSERT_TRUE(m_access.add(made, m_dir.folder() + "a/", one).ok());
    ASSERT_TRUE(m_access.add(made, m_dir.folder() + "b/", two).ok());
    ASSERT_TRUE(m_access.add(made, m_dir.folder() + "c/", oneAgain).ok());
    EXPECT_EQ(entriesOf(made).size(), 2u);
    EXPECT_TRUE(lhasaTests(made));
    const std::string out = m_dir.folder() + "out/";
    fs::create_directories(out);
    ASSERT_TRUE(m_access.extract(made, "one.txt", out, m_written).ok());
    EXPECT_EQ(readFile(out + "one.txt"), "newer\n");

    const Status absent = m_access.add(made, m_dir.folder(), m_dir.folder() + "absent.txt");
    EXPECT_FALSE(absent.ok());
    EXPECT_NE(absent.message().find("absent.txt"), std::string::npos) << absent.message();
}

TEST_F(UnlhaAccess, WithoutTheLibraryEveryCallFails)
{
    gravlin::setArchiverLibraryPath("/nonexistent/libgravlin_lha.so");
    const std::string archive = copySample(m_dir, "s1_level0_lh5.lzh", "x.lzh");
    const Status status = m_access.extract(archive, "letter.txt", m_dir.folder(), m_written);
    EXPECT_EQ(status.code(), ENOSYS);
    EXPECT_NE(status.message().find("cannot be loaded"), std::string::npos);
    EXPECT_EQ(m_access.remove(archive, {"letter.txt"}).code(), ENOSYS);
    EXPECT_EQ(m_access.add(archive, m_dir.folder(), archive).code(), ENOSYS);
    gravlin::setArchiverLibraryPath(kArchiverLibrary);
    EXPECT_EQ(entriesOf(archive), (std::vector<std::string>{"letter.txt", "data.csv"}));
}

// The operations end to end over the real archiver.

TEST_F(UnlhaAccess, DeleteForGoodLeavesTheSameNamedFileBesideTheArchive)
{
    const std::string archive = copySample(m_dir, "s1_level0_lh5.lzh", "box/ARC.LZH");
    const std::string beside = m_dir.write("box/letter.txt", "the user's own letter\n");
    TFile list;
    // For an entry inside an archive, the second argument is the archive's path rather than a
    // folder. The size given here is what result.bytes is checked against.
    list.AddFile("letter.txt", archive, 6000, 0);
    list.Select(0);
    gravlin::OperationContext context;
    // The operations reach the archive through this pointer, so m_access must outlive the context.
    context.archive = &m_access;
    const gravlin::OperationResult result = gravlin::deleteSelected(list, gravlin::DeleteMode::Permanent, context);
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(result.bytes, 6000);
    EXPECT_EQ(result.failureCount(), 0);
    EXPECT_EQ(entriesOf(archive), std::vector<std::string>{"data.csv"});
    EXPECT_EQ(readFile(beside), "the user's own letter\n");
    // Nothing of ours is left beside the archive.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(m_dir.folder() + "box"))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order. After sorting, "ARC.LZH" comes before "letter.txt"
    // because capitals sort first by byte value.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ARC.LZH", "letter.txt"}));
    EXPECT_TRUE(lhasaTests(archive));
}

TEST_F(UnlhaAccess, CopyMoveAndCompressEntriesInFolders)
{
    // Entries whose stored names hold a folder (Shift-JIS in the archive).
    const std::string archive = copySample(m_dir, "s2_level1_sjis_dir.lzh", "src/s2.lzh");
    const std::vector<std::string> stored = entriesOf(archive);
    std::vector<std::string> files;
    for (const std::string &name : stored) {
        if (!name.empty() && name.back() != '/')
            files.push_back(name);
    }
    ASSERT_EQ(files.size(), 2u);
    // Listed as the search lists them: the size and date the listing gives.
    std::vector<gravlin::ListingEntry> listed;
    ASSERT_TRUE(m_access.list(archive, listed).ok());
    TFile list;
    for (const gravlin::ListingEntry &entry : listed)
        if (std::find(files.begin(), files.end(), entry.name) != files.end())
            list.AddFile(entry.name, archive, entry.size, entry.dosDateTime);
    ASSERT_EQ(list.Count(), 2);
    list.Select(0);
    list.Select(1);
    gravlin::OperationContext context;
    context.archive = &m_access;

    const std::string copies = m_dir.folder() + "copies/";
    fs::create_directories(copies);
    EXPECT_EQ(gravlin::copySelected(list, copies, context).count, 2);
    for (const std::string &name : files)
        EXPECT_TRUE(fs::is_regular_file(copies + name)) << name;

    const std::string packed = m_dir.folder() + "packed.lzh";
    EXPECT_EQ(gravlin::compressSelected(list, packed, context).count, 2);
    EXPECT_EQ(entriesOf(packed), files);
    EXPECT_TRUE(lhasaTests(packed));

    const std::string moved = m_dir.folder() + "moved/";
    fs::create_directories(moved);
    const gravlin::OperationResult result = gravlin::moveSelected(list, moved, context);
    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(result.failureCount(), 0);
    for (const std::string &name : files) {
        EXPECT_TRUE(fs::is_regular_file(moved + name)) << name;
        EXPECT_EQ(readFile(moved + name), readFile(copies + name)) << name;
    }
    // Only the folder entry is left in the archive.
    EXPECT_EQ(entriesOf(archive).size(), stored.size() - 2);
}

TEST_F(UnlhaAccess, CompressStoresEachFileUnderItsPath)
{
    // Two files of one name from two folders, and an entry of another
    // archive: three entries, none replacing another. The entry's base is
    // its archive's folder: it is stored under its own name alone.
    const std::string a = m_dir.write("a/x.txt", "from a\n");
    const std::string b = m_dir.write("b/x.txt", std::string(3000, 'b'));
    const std::string source = copySample(m_dir, "s1_level0_lh5.lzh", "p/q.lzh");
    TFile list;
    list.AddFile("x.txt", m_dir.folder() + "a/", 7, 0);
    list.AddFile("x.txt", m_dir.folder() + "b/", 3000, 0);
    list.AddFile("letter.txt", source, 6000, 0);
    for (int i = 0; i < list.Count(); ++i)
        list.Select(i);
    gravlin::OperationContext context;
    context.archive = &m_access;
    const std::string packed = m_dir.folder() + "out/packed.lzh";
    fs::create_directories(m_dir.folder() + "out");
    ASSERT_EQ(gravlin::compressSelected(list, packed, context).count, 3);

    const std::string root = m_dir.folder().substr(1);   // no leading "/", as tar stores it
    const std::vector<std::string> stored = {root + "a/x.txt", root + "b/x.txt", "letter.txt"};
    EXPECT_EQ(entriesOf(packed), stored);
    const std::string out = m_dir.folder() + "extracted/";
    const std::string letter = m_dir.folder() + "letter/";
    fs::create_directories(out);
    fs::create_directories(letter);
    ASSERT_TRUE(m_access.extract(source, "letter.txt", letter, m_written).ok());
    for (const std::string &name : stored)
        ASSERT_TRUE(m_access.extract(packed, name, out, m_written).ok()) << name;
    EXPECT_EQ(readFile(out + stored[0]), "from a\n");
    EXPECT_EQ(readFile(out + stored[1]), std::string(3000, 'b'));
    EXPECT_EQ(readFile(out + stored[2]), readFile(letter + "letter.txt"));
    // The source archive and the folders are as they were; no copy is left.
    EXPECT_EQ(entriesOf(source), (std::vector<std::string>{"letter.txt", "data.csv"}));
    EXPECT_EQ(readFile(a), "from a\n");

    // The same file added again updates its own entry.
    m_dir.write("a/x.txt", "a changed\n");
    list.Unselect(1);
    list.Unselect(2);
    ASSERT_EQ(gravlin::compressSelected(list, packed, context).count, 1);
    EXPECT_EQ(entriesOf(packed), (std::vector<std::string>{stored[1], stored[2], stored[0]}));
    const std::string again = m_dir.folder() + "again/";
    fs::create_directories(again);
    ASSERT_TRUE(m_access.extract(packed, stored[0], again, m_written).ok());
    EXPECT_EQ(readFile(again + stored[0]), "a changed\n");

    // The peers read the folders too.
    std::string output;
    if (shell("command -v lhasa", output) != 0)
        GTEST_SKIP() << "lhasa is not installed (Debian package lhasa); interoperability not checked";
    EXPECT_TRUE(lhasaTests(packed));
    const std::string byLhasa = m_dir.folder() + "by-lhasa";
    fs::create_directories(byLhasa);
    ASSERT_EQ(shell("cd '" + byLhasa + "' && lhasa xq '" + packed + "'", output), 0) << output;
    EXPECT_EQ(readFile(byLhasa + "/" + stored[0]), "a changed\n");
    EXPECT_EQ(readFile(byLhasa + "/" + stored[1]), std::string(3000, 'b'));
    EXPECT_EQ(readFile(byLhasa + "/" + stored[2]), readFile(letter + "letter.txt"));
    if (shell("command -v jlha", output) != 0)
        GTEST_SKIP() << "jlha is not installed (Debian package jlha-utils); checked with lhasa only";
    // jlha exits 0 even when it fails: read what it lists.
    shell("jlha l '" + packed + "'", output);
    for (const std::string &name : stored)
        EXPECT_NE(output.find(name), std::string::npos) << name << "\n" << output;
    EXPECT_EQ(output.find("p/letter.txt"), std::string::npos) << output;
}

// An entry that lies in a folder inside its archive keeps that folder, and
// nothing of the folders its archive lies in: its archive's folder is the
// base it is stored from.
TEST_F(UnlhaAccess, CompressStoresAnEntryUnderItsPathBelowItsArchivesFolder)
{
    const std::string source = copySample(m_dir, "s2_level1_sjis_dir.lzh", "deep/er/names.lzh");
    const std::string inner = "フォルダ/list.txt";
    TFile list;
    list.AddFile(inner, source, 17, 0);
    list.Select(0);
    gravlin::OperationContext context;
    context.archive = &m_access;
    const std::string packed = m_dir.folder() + "packed.lzh";
    ASSERT_EQ(gravlin::compressSelected(list, packed, context).count, 1);
    EXPECT_EQ(entriesOf(packed), std::vector<std::string>{inner});

    std::string output;
    if (shell("command -v lhasa", output) != 0)
        GTEST_SKIP() << "lhasa is not installed (Debian package lhasa); the stored path not checked by a peer";
    EXPECT_TRUE(lhasaTests(packed));
    ASSERT_EQ(shell("lhasa l '" + packed + "'", output), 0) << output;
    // lhasa shows the Shift-JIS folder name as it can; the path has one
    // folder, that of the entry, and no folder of the disk.
    std::size_t files = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.ends_with("/list.txt"))
            continue;
        ++files;
        const std::string path = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 1) << output;
    }
    EXPECT_EQ(files, 1u) << output;
    EXPECT_EQ(output.find("deep"), std::string::npos) << output;
    EXPECT_EQ(output.find(m_dir.folder().substr(1)), std::string::npos) << output;
}

// Entries of one stored name from two archives are both kept by a compress:
// the first under its name, the second below its archive's folder, never
// the second in place of the first.
TEST_F(UnlhaAccess, CompressKeepsEntriesOfOneNameFromTwoArchives)
{
    const std::string first = copySample(m_dir, "s2_level1_sjis_dir.lzh", "one/names.lzh");
    const std::string second = copySample(m_dir, "s2_level1_sjis_dir.lzh", "two/names.lzh");
    const std::string inner = "フォルダ/list.txt";
    TFile list;
    list.AddFile(inner, first, 17, 0);
    list.AddFile(inner, second, 17, 0);
    list.Select(0);
    list.Select(1);
    gravlin::OperationContext context;
    context.archive = &m_access;
    const std::string packed = m_dir.folder() + "packed.lzh";
    ASSERT_EQ(gravlin::compressSelected(list, packed, context).count, 2);
    const std::string secondFolder = m_dir.folder().substr(1) + "two/";
    EXPECT_EQ(entriesOf(packed), (std::vector<std::string>{inner, secondFolder + inner}));
}

// Three entries stored under one name are listed x.txt, x.txt\#2, x.txt\#3;
// those numbers count the entries before each. Whichever of them are marked,
// a delete (into the trash or for good) or a move takes exactly those out of
// the archive, in one rewrite, and leaves the others as they were.
TEST_F(UnlhaAccess, SameNamedEntriesLeaveTheirArchiveExactlyAsMarked)
{
    using gravlin::test::FixtureEntry;
    const std::vector<std::string> contents = {"AAAA", "BBBB", "CCCC"};
    const std::vector<std::vector<int>> markings = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}};
    enum class Command { Trash, Permanent, Move };

    // Moves every file the archiver writes into the destination on to a
    // folder of its own, so that marked entries of one name all land.
    class Collecting : public gravlin::ArchiveAccess {
    public:
        Collecting(gravlin::ArchiveAccess &real, std::string destination, std::string collected)
            : m_real(real), m_destination(std::move(destination)), m_collected(std::move(collected))
        {
        }
        gravlin::ArchiverStatus extract(const std::string &archive, const std::string &entryName,
                                        const std::string &targetFolder, gravlin::ExtractedEntry &written) override
        {
            return m_real.extract(archive, entryName, targetFolder, written);
        }
        gravlin::ArchiverStatus list(const std::string &archive, std::vector<gravlin::ListingEntry> &entries) override
        {
            return m_real.list(archive, entries);
        }
        gravlin::ArchiverStatus remove(const std::string &archive, const std::vector<std::string> &names) override
        {
            return m_real.remove(archive, names);
        }
        gravlin::ArchiverStatus add(const std::string &, const std::string &, const std::string &) override
        {
            return Status::failure(ENOSYS, "not here");
        }
        gravlin::ArchiverStatus addEntry(const std::string &, const std::string &, const std::string &,
                                         const gravlin::StoredEntryName &) override
        {
            return Status::failure(ENOSYS, "not here");
        }
        // Called after each entry of the list: the moved file goes on.
        void collect()
        {
            for (const auto &file : fs::directory_iterator(m_destination))
                fs::rename(file.path(), m_collected + std::to_string(m_count++));
        }

    private:
        gravlin::ArchiveAccess &m_real;
        std::string m_destination;
        std::string m_collected;
        int m_count = 0;
    };

    for (const Command command : {Command::Trash, Command::Permanent, Command::Move}) {
        for (const bool compared : {false, true}) {
            for (const std::vector<int> &marked : markings) {
                std::string what = command == Command::Trash ? "trash" : command == Command::Move ? "move" : "for good";
                what += compared ? ", compared:" : ":";
                for (const int m : marked)
                    what += " " + std::to_string(m + 1);
                SCOPED_TRACE(what);
                TempDir dir;
                const gravlin::test::ScopedEnv dataHome("XDG_DATA_HOME", dir.folder() + "data");
                std::vector<std::string> parts;
                for (const std::string &content : contents)
                    parts.push_back(gravlin::test::level2Entry(FixtureEntry{.name = "x.txt", .data = content}));
                const std::string archive = dir.write("arc/three.lzh", gravlin::test::archiveOf(parts));
                const std::string destination = dir.folder() + "dest/";
                const std::string collected = dir.folder() + "collected/";
                fs::create_directories(destination);
                fs::create_directories(collected);

                // The list as the search makes it from the listing.
                std::vector<gravlin::ListingEntry> listed;
                ASSERT_TRUE(m_access.list(archive, listed).ok());
                ASSERT_EQ(listed.size(), 3u);
                EXPECT_EQ(listed[2].name, "x.txt\\#3");
                TFile list;
                for (const gravlin::ListingEntry &entry : listed) {
                    list.AddFile(entry.name, archive, entry.size, entry.dosDateTime);
                    // A compared entry's record is its archive's identity.
                    if (compared)
                        list.SetIdentity(list.Count() - 1, *gravlin::identityAt(archive));
                }
                for (const int m : marked)
                    list.Select(m);

                Collecting access(m_access, destination, collected);
                gravlin::OperationContext context;
                context.archive = &access;
                context.tick = [&] {
                    access.collect();
                    return true;
                };
                const gravlin::OperationResult result
                    = command == Command::Move ? gravlin::moveSelected(list, destination, context)
                    : gravlin::deleteSelected(list, command == Command::Trash ? gravlin::DeleteMode::Trash
                                                                              : gravlin::DeleteMode::Permanent,
                                              context);
                EXPECT_EQ(result.count, static_cast<double>(marked.size()));
                EXPECT_EQ(result.failureCount(), 0);
                EXPECT_TRUE(result.changedLeft.empty());

                // What stays in the archive: exactly the unmarked, in order.
                std::vector<std::string> expectedLeft;
                std::vector<std::string> expectedOut;
                for (int i = 0; i < 3; ++i)
                    (std::find(marked.begin(), marked.end(), i) == marked.end() ? expectedLeft : expectedOut)
                        .push_back(contents[static_cast<std::size_t>(i)]);
                std::vector<std::string> left;
                const std::vector<std::string> names = entriesOf(archive);
                for (const std::string &name : names) {
                    std::string data;
                    EXPECT_EQ(TUnlha::DecodeEntry(archive, name,
                                                  [&](const uint8_t *bytes, std::size_t length) {
                                                      data.append(reinterpret_cast<const char *>(bytes), length);
                                                      return true;
                                                  }),
                              0)
                        << name;
                    left.push_back(data);
                }
                EXPECT_EQ(left, expectedLeft);
                EXPECT_TRUE(lhasaTests(archive));
                // The entries that stay in the list are named as the archive
                // lists them now, each by its own bytes, for the next command.
                for (int i = 0; i < 3; ++i) {
                    if (list.IsSelected(i))
                        continue;
                    std::string data;
                    TUnlha::DecodeEntry(archive, list.Items(i).Name, [&](const uint8_t *bytes, std::size_t length) {
                        data.append(reinterpret_cast<const char *>(bytes), length);
                        return true;
                    });
                    EXPECT_EQ(data, contents[static_cast<std::size_t>(i)]) << std::string(list.Items(i).Name);
                }

                // What came out: in the trash, in the destination, or nowhere.
                const std::string outFolder = command == Command::Trash ? dir.folder() + "data/Trash/files/"
                                            : command == Command::Move  ? collected
                                                                        : std::string();
                std::vector<std::string> out;
                if (!outFolder.empty() && fs::exists(outFolder))
                    for (const auto &file : fs::directory_iterator(outFolder))
                        out.push_back(readFile(file.path().string()));
                std::sort(out.begin(), out.end());
                EXPECT_EQ(out, command == Command::Permanent ? std::vector<std::string>{} : expectedOut);
                EXPECT_FALSE(fs::exists(dir.folder() + "data/Trash/files") && command != Command::Trash);
                EXPECT_TRUE(fs::is_empty(destination));
            }
        }
    }
}
