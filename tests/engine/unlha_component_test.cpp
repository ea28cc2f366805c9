// The archiver component TUnlha: loading the library, passing names as
// separate arguments (blanks and quotes included), and its output lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>

#include "archiver/archiver_library.h"
#include "archiver/lib/gravlin_lha.h"
#include "archiver/unlha_component.h"
#include "lha_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;
using gravlin::test::readFile;
using gravlin::test::TempDir;
using gravlin::test::kArchiverLibrary;

namespace {

// The macro is wrapped in a std::string first, because + on a literal and a char pointer would not
// compile.
std::string sample(const char *name)
{
    return std::string(GRAVLIN_SAMPLES_DIR) + "/" + name;
}

// The library path is set through a free function and outlives a test, so SetUp puts in the built
// library and TearDown replaces the path again. A test may therefore point it elsewhere without
// disturbing the next one.
class Unlha : public ::testing::Test {
protected:
    void SetUp() override { gravlin::setArchiverLibraryPath(kArchiverLibrary); }
    void TearDown() override { gravlin::setArchiverLibraryPath({}); }

    // Runs one command and hands back its result code; the text it produced stays in
    // m_unlha.OutputLines for the caller to read. Each field is written on each call, so a base
    // folder left by an earlier command is not carried into this one.
    int run(TUnlha::TCommand command, const std::string &archive, const std::string &pattern,
            const std::string &base = {})
    {
        m_unlha.ResetOptions();
        m_unlha.Command = command;
        m_unlha.ARCFileName = archive;
        m_unlha.ARCPattern = pattern;
        m_unlha.BaseDirName = base;
        return m_unlha.Execute();
    }

    // GoogleTest builds a new fixture for each test, so this object starts fresh there, but all
    // commands within one test share it. OutputLines then belongs to the latest command.
    TUnlha m_unlha;
};

} // namespace

TEST(OutputLines, SplitAtEachLineFeed)
{
    // A final line without a line feed still counts, so "a\nb" gives two lines, while a closing
    // line feed opens no further one: "\n\n" gives two empty lines, not three.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"\n\n", {"", ""}},
        {"", {}},
        {"a\r\nb\n", {"a\r", "b"}},                   // nothing but the LF is removed
        {std::string("a\nb\0c\nd\n", 8), {"a", "b"}}, // the text ends at its first NUL
    };
    // The length goes in beside the pointer, so in the NUL case all 8 bytes are offered and
    // stopping after "b" is the work of splitOutputLines.
    for (const Case &c : cases)
        EXPECT_EQ(gravlin::splitOutputLines(c.text.data(), c.text.size()), c.lines);
}

TEST_F(Unlha, ListingHasHeaderTwoLinesPerEntryAndFooter)
{
    // ASSERT, not EXPECT: the fixed indexes below are valid only if the listing came out with its
    // full number of lines.
    ASSERT_EQ(run(TUnlha::cmdView, sample("s1_level0_lh5.lzh"), "*.*"), 0);
    const auto &lines = m_unlha.OutputLines;
    ASSERT_EQ(lines.size(), 5u + 2 * 2 + 3);
    EXPECT_EQ(lines[5], "letter.txt");
    EXPECT_EQ(lines[7], "data.csv");
    EXPECT_NE(lines[6].find(" 02-02-02 14:30:00 "), std::string::npos) << lines[6];

    // A listing that fails still has its frame, with the reason in line 1.
    EXPECT_EQ(run(TUnlha::cmdView, "/nonexistent.lzh", "*.*"), GRAVLIN_LHA_CANNOT_OPEN);
    // With no entries only the frame is left: 5 + 3 = 8 lines.
    ASSERT_EQ(m_unlha.OutputLines.size(), 8u);
    EXPECT_NE(m_unlha.OutputLines[1].find("/nonexistent.lzh"), std::string::npos);
}

TEST_F(Unlha, NamesWithBlanksAndQuotesGoThroughWhole)
{
    TempDir dir;
    // Blanks and both kinds of quotes appear in the folder, the archive and the file name, so a
    // name that was split or unquoted anywhere on its way would no longer match.
    const std::string folder = dir.folder() + "a \"folder\" with 'quotes'/";
    const std::string file = dir.write("src/say \"hi\" & 'bye' $HOME; `x`.txt", "quoted content\n");
    const std::string archive = folder + "my \"archive\" 'x' .lzh";
    // The folder has to be there before the add, which fails with GRAVLIN_LHA_WRITE_FAILED when
    // the archive's folder is missing.
    fs::create_directories(folder);

    // The base folder is cut from the stored name: a file below src/ is listed without "src/". The
    // message after << is evaluated only when the assertion fails.
    ASSERT_EQ(run(TUnlha::cmdAdd, archive, file, dir.folder() + "src/"), 0) << m_unlha.OutputLines.at(0);
    ASSERT_EQ(run(TUnlha::cmdView, archive, "*.*"), 0);
    // One entry: 5 + 2 + 3 lines, with its name at index 5.
    ASSERT_EQ(m_unlha.OutputLines.size(), 10u);
    // A copy, not a reference, because the commands below produce new output lines while this name
    // is still needed as their pattern.
    const std::string name = m_unlha.OutputLines[5];
    EXPECT_EQ(name, "say \"hi\" & 'bye' $HOME; `x`.txt");

    const std::string target = dir.folder() + "out with blank/";
    fs::create_directories(target);
    // The name exactly as listed must also work as the pattern that selects the entry.
    ASSERT_EQ(run(TUnlha::cmdExtract, archive, name, target), 0);
    EXPECT_EQ(readFile(target + name), "quoted content\n");
    // Extracting again would replace the file: refused.
    EXPECT_EQ(run(TUnlha::cmdExtract, archive, name, target), GRAVLIN_LHA_TARGET_EXISTS);
    EXPECT_FALSE(m_unlha.OutputLines.empty());

    ASSERT_EQ(run(TUnlha::cmdDelete, archive, name), 0);
    ASSERT_EQ(run(TUnlha::cmdView, archive, "*.*"), 0);
    // Deleting the last entry leaves an archive that still lists without an error, as a bare frame
    // of 8 lines.
    EXPECT_EQ(m_unlha.OutputLines.size(), 8u);
}

// Archives of other makers' tools that lhasa reads list without an error
// and each file comes out: OS-9/68K level-2 headers counted two bytes
// short, Amiga LhA's folders and comments, Amiga and PMarc self-extractors,
// a stub longer than 64 KiB.
TEST_F(Unlha, OtherMakersArchivesListAndExtract)
{
    using gravlin::test::archiveOf;
    using gravlin::test::FixtureEntry;
    // One ordinary entry shared by the three cases with a stub in front, so that these differ only
    // in what precedes the archive.
    const std::string only = gravlin::test::level0Entry({.name = "only.txt", .data = "the only entry"});
    const struct {
        const char *what;
        std::string bytes;
        // The names expected in the listing, files only. The Amiga case stores two entries but
        // expects one name, because the folder entry "amiga/" is not listed. Its file name is 19
        // bytes long: 11 for the path, a NUL and 7 for the comment, and only the part before the
        // NUL is the name.
        std::vector<std::string> names;
    } cases[] = {
        {"OS-9/68K", archiveOf({gravlin::test::level2Entry({.name = "os9.txt", .data = "os9", .os = 'K', .sizeShortBy = 2})}),
         {"os9.txt"}},
        {"Amiga folder and comment",
         archiveOf({gravlin::test::level0Entry({.name = "amiga/"}),
                    gravlin::test::level0Entry({.name = std::string("amiga/a.txt\0comment", 19), .data = "a"})}),
         {"amiga/a.txt"}},
        {"Amiga self-extractor", gravlin::test::amigaProgramStub() + archiveOf({only}), {"only.txt"}},
        {"PMarc self-extractor", gravlin::test::pmarcProgramStub() + archiveOf({only}), {"only.txt"}},
        {"stub of 100,000 bytes", std::string(100000, 'x') + archiveOf({only}), {"only.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that an extracted "only.txt" is not in the way of the
        // next case, where it would be refused as an existing target.
        TempDir dir;
        const std::string archive = dir.write("odd.lzh", c.bytes);
        ASSERT_EQ(run(TUnlha::cmdView, archive, "*.*"), 0) << m_unlha.OutputLines.at(1);
        const auto &lines = m_unlha.OutputLines;
        ASSERT_EQ(lines.size(), 5u + 2 * c.names.size() + 3);
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(lines[5 + 2 * i], c.names[i]);
        // Extraction does not create its target folder; a missing one fails with
        // GRAVLIN_LHA_WRITE_FAILED.
        fs::create_directory(dir.path() / "out");
        for (const std::string &name : c.names)
            EXPECT_EQ(run(TUnlha::cmdExtract, archive, name, dir.folder() + "out/"), 0) << name;
        // For "amiga/a.txt" this also shows that the folder inside the entry's name was made below
        // out.
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / c.names.back()));
    }
}

TEST_F(Unlha, ResetOptionsAndUnknownSwitches)
{
    // The fields are set by hand, since run() starts with ResetOptions and would wipe the switch
    // under test.
    m_unlha.Options = "-x";
    m_unlha.Command = TUnlha::cmdView;
    m_unlha.ARCFileName = sample("s1_level0_lh5.lzh");
    EXPECT_EQ(m_unlha.Execute(), GRAVLIN_LHA_BAD_ARGUMENTS);
    m_unlha.ResetOptions();
    EXPECT_TRUE(m_unlha.Options.empty());
    // Command and ARCFileName are not set again: ResetOptions clears the switches and leaves the
    // rest of the command ready to run.
    EXPECT_EQ(m_unlha.Execute(), 0);
}

TEST_F(Unlha, MissingLibraryOrEntryPointFails)
{
    gravlin::setArchiverLibraryPath("/nonexistent/libgravlin_lha.so");
    EXPECT_FALSE(TUnlha::Load());
    // The component itself reports this with its own code, and no output lines appear.
    EXPECT_EQ(run(TUnlha::cmdView, sample("s1_level0_lh5.lzh"), "*.*"), TUnlha::kNotLoaded);
    EXPECT_TRUE(m_unlha.OutputLines.empty());

    // A library without our entry point.
    gravlin::setArchiverLibraryPath("libdl.so.2");
    EXPECT_FALSE(TUnlha::Load());
    // Any failure will do here; which code comes back is left open.
    EXPECT_NE(run(TUnlha::cmdView, sample("s1_level0_lh5.lzh"), "*.*"), 0);

    // A failed load must not stick: once the path is right again, the same object works without
    // being rebuilt.
    gravlin::setArchiverLibraryPath(kArchiverLibrary);
    EXPECT_TRUE(TUnlha::Load());
    EXPECT_EQ(run(TUnlha::cmdView, sample("s1_level0_lh5.lzh"), "*.*"), 0);
}

// Each way the library refuses a command, through the entry points the
// program calls, returns the code gravlin_lha.h documents for it.
TEST_F(Unlha, EveryRefusalReturnsTheCodeItsHeaderDocuments)
{
    TempDir dir;
    const std::string archive = dir.folder() + "a.lzh";
    // A copy in the temporary folder, because the cases below try to add to it and delete from it.
    fs::copy_file(sample("s1_level0_lh5.lzh"), archive);
    const std::string file = dir.write("src/f.txt", "data");
    const std::string notLzh = dir.write("plain.lzh", "no archive here, only text");
    // The first 40 bytes only, so the archive breaks off early.
    const std::string damaged = dir.write("cut.lzh", readFile(archive).substr(0, 40));
    const std::string fifo = dir.folder() + "pipe";
    // A blocking open of a pipe that has no writer would wait forever, so these cases would hang
    // rather than fail if the library simply opened it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string huge = dir.folder() + "huge.bin";   // sparse: 4 GiB of nothing
    // 4 << 30 is 4,294,967,296, one more than an unsigned 32-bit number can hold. The ull suffix
    // matters, as the shift would overflow an int.
    fs::resize_file(dir.write("huge.bin", ""), 4ull << 30);
    const std::string readOnly = dir.folder() + "ro.lzh";
    fs::copy_file(archive, readOnly);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    fs::create_directory(dir.path() / "out");
    const std::string out = dir.folder() + "out/";
    // This file makes extracting letter.txt fail. data.csv has no such file, so its cases are
    // refused for other reasons.
    dir.write("out/letter.txt", "already here");
    dir.write("blocked/sub", "a file where a folder would be");

    using gravlin::test::FixtureEntry;
    // Writes an archive holding just the given level-2 entry and returns its path, so each odd
    // archive below has a single thing wrong with it.
    auto oneEntry = [&](const char *name, const FixtureEntry &entry) {
        return dir.write(name, gravlin::test::archiveOf({gravlin::test::level2Entry(entry)}));
    };
    const std::string badCrc = oneEntry("crc.lzh", {.name = "x.txt", .data = "data", .crc = 0x1234});
    const std::string escaping = oneEntry("up.lzh", {.name = "../x.txt", .data = "x"});
    const std::string link = oneEntry("link.lzh", {.name = "link", .data = "/etc/passwd",
                                                   .extensions = {gravlin::test::extension(0x50, "\xFF\xA1")}});
    const std::string oddMethod = oneEntry("odd.lzh", {.name = "x.bin", .data = "x", .method = "-zz9-"});
    // The byte 0xFF ends the folder part of the stored name, so the entry is addressed as
    // "sub/x.txt". Extracted into blocked/, it needs a folder where the file "sub" already stands.
    const std::string inFolder = oneEntry("folder.lzh", {.name = "x.txt", .dir = "sub\xFF", .data = "x"});

    // Builds a command to be run later. It sets the fields itself instead of using run(), which
    // would drop the options, and it sets all five so that no case depends on the one before.
    auto call = [&](TUnlha::TCommand command, std::string arc, std::string name, std::string base = {},
                    std::string options = {}) {
        // Captured by value, since the parameters are gone by the time the table runs; references
        // to them would dangle.
        return [=, this] {
            m_unlha.Options = options;
            m_unlha.Command = command;
            m_unlha.ARCFileName = arc;
            m_unlha.ARCPattern = name;
            m_unlha.BaseDirName = base;
            return m_unlha.Execute();
        };
    };
    // Decodes an entry into a sink instead of a file. The sink's result says whether to continue,
    // so goOn = false stops at the first block and must yield GRAVLIN_LHA_STOPPED.
    auto decode = [](std::string arc, std::string name, bool goOn = true) {
        return [=] { return TUnlha::DecodeEntry(arc, name, [goOn](const uint8_t *, std::size_t) { return goOn; }); };
    };
    using C = TUnlha::TCommand;
    struct Case {
        const char *what;
        // std::function lets the two kinds of lambda, from call and decode, share one table.
        std::function<int()> run;
        int code;
    } cases[] = {
        {"unknown command", call(static_cast<C>(42), archive, "*"), GRAVLIN_LHA_BAD_ARGUMENTS},
        {"unknown option", call(C::cmdAdd, archive, file, {}, "-x"), GRAVLIN_LHA_BAD_ARGUMENTS},
        {"-o without -n", call(C::cmdAdd, archive, file, {}, "-o57"), GRAVLIN_LHA_BAD_ARGUMENTS},
        {"no archive", call(C::cmdView, "", "*"), GRAVLIN_LHA_BAD_ARGUMENTS},
        {"extract without a name", call(C::cmdExtract, archive, "", out), GRAVLIN_LHA_BAD_ARGUMENTS},
        {"extract without a folder", call(C::cmdExtract, archive, "data.csv", ""), GRAVLIN_LHA_BAD_ARGUMENTS},
        {"delete without a name", call(C::cmdDelete, archive, ""), GRAVLIN_LHA_BAD_ARGUMENTS},
        {"add without a file", call(C::cmdAdd, archive, ""), GRAVLIN_LHA_BAD_ARGUMENTS},
        {"add from outside its folder", call(C::cmdAdd, archive, file, out), GRAVLIN_LHA_BAD_ARGUMENTS},
        {"add a name with ..", call(C::cmdAdd, archive, dir.folder() + "src/../src/f.txt"), GRAVLIN_LHA_BAD_ARGUMENTS},
        {"add a folder's name", call(C::cmdAdd, archive, dir.folder() + "src/"), GRAVLIN_LHA_BAD_ARGUMENTS},
        {"decode without a name", decode(archive, ""), GRAVLIN_LHA_BAD_ARGUMENTS},

        {"list a missing archive", call(C::cmdView, dir.folder() + "none.lzh", "*"), GRAVLIN_LHA_CANNOT_OPEN},
        {"list a folder", call(C::cmdView, dir.folder() + "src", "*"), GRAVLIN_LHA_CANNOT_OPEN},
        {"list a named pipe", call(C::cmdView, fifo, "*"), GRAVLIN_LHA_CANNOT_OPEN},
        {"extract from a missing archive", call(C::cmdExtract, dir.folder() + "none.lzh", "x", out), GRAVLIN_LHA_CANNOT_OPEN},
        {"delete in a named pipe", call(C::cmdDelete, fifo, "x"), GRAVLIN_LHA_CANNOT_OPEN},
        {"add to a named pipe", call(C::cmdAdd, fifo, file), GRAVLIN_LHA_CANNOT_OPEN},
        {"add a missing file", call(C::cmdAdd, archive, dir.folder() + "none.txt"), GRAVLIN_LHA_CANNOT_OPEN},
        {"add a named pipe", call(C::cmdAdd, archive, fifo), GRAVLIN_LHA_CANNOT_OPEN},
        {"add a folder", call(C::cmdAdd, archive, dir.folder() + "src"), GRAVLIN_LHA_CANNOT_OPEN},
        {"decode from a missing archive", decode(dir.folder() + "none.lzh", "x"), GRAVLIN_LHA_CANNOT_OPEN},

        {"list no archive", call(C::cmdView, notLzh, "*"), GRAVLIN_LHA_DAMAGED},
        {"list a cut archive", call(C::cmdView, damaged, "*"), GRAVLIN_LHA_DAMAGED},
        {"delete in a cut archive", call(C::cmdDelete, damaged, "letter.txt"), GRAVLIN_LHA_DAMAGED},
        {"add to no archive", call(C::cmdAdd, notLzh, file), GRAVLIN_LHA_DAMAGED},

        {"extract a missing entry", call(C::cmdExtract, archive, "none.txt", out), GRAVLIN_LHA_NOT_FOUND},
        {"delete a missing entry", call(C::cmdDelete, archive, "none.txt"), GRAVLIN_LHA_NOT_FOUND},
        {"decode a missing entry", decode(archive, "none.txt"), GRAVLIN_LHA_NOT_FOUND},

        {"extract over a file", call(C::cmdExtract, archive, "letter.txt", out), GRAVLIN_LHA_TARGET_EXISTS},
        {"extract over a file as folder", call(C::cmdExtract, inFolder, "sub/x.txt", dir.folder() + "blocked/"),
         GRAVLIN_LHA_TARGET_EXISTS},

        {"extract a bad CRC", call(C::cmdExtract, badCrc, "x.txt", out), GRAVLIN_LHA_CRC_ERROR},
        {"decode a bad CRC", decode(badCrc, "x.txt"), GRAVLIN_LHA_CRC_ERROR},

        {"extract into a missing folder", call(C::cmdExtract, archive, "data.csv", dir.folder() + "none/"),
         GRAVLIN_LHA_WRITE_FAILED},
        {"add into a missing folder", call(C::cmdAdd, dir.folder() + "none/a.lzh", file), GRAVLIN_LHA_WRITE_FAILED},
        {"add to a read-only archive", call(C::cmdAdd, readOnly, file), GRAVLIN_LHA_WRITE_FAILED},
        {"delete in a read-only archive", call(C::cmdDelete, readOnly, "letter.txt"), GRAVLIN_LHA_WRITE_FAILED},

        {"extract a name leading up", call(C::cmdExtract, escaping, "../x.txt", out), GRAVLIN_LHA_UNSAFE_NAME},
        {"extract a link", call(C::cmdExtract, link, "link", out), GRAVLIN_LHA_UNSAFE_NAME},
        {"decode a link", decode(link, "link"), GRAVLIN_LHA_UNSAFE_NAME},

        {"extract an unknown method", call(C::cmdExtract, oddMethod, "x.bin", out), GRAVLIN_LHA_UNSUPPORTED},
        {"decode an unknown method", decode(oddMethod, "x.bin"), GRAVLIN_LHA_UNSUPPORTED},

        {"add 4 GiB", call(C::cmdAdd, archive, huge), GRAVLIN_LHA_TOO_LARGE},

        {"decode stopped by its sink", decode(archive, "letter.txt", false), GRAVLIN_LHA_STOPPED},
    };
    // Taken once all the files are prepared, as the reference for the check after each case.
    const std::string before = readFile(archive);
    for (const Case &c : cases) {
        EXPECT_EQ(c.run(), c.code) << c.what;
        // A refused command must leave the archive byte for byte as it was. This also keeps the
        // cases independent of their order, as each finds the same two entries.
        EXPECT_EQ(readFile(archive), before) << c.what;
    }
    // Out of memory and an internal fault cannot be made to happen here.
}

TEST(ArchiverLibrary, IsBuiltBesideTheProgram)
{
    // This test has no fixture, so it sets and replaces the path itself. The check in between is
    // an EXPECT, which lets the last line run even when it fails.
    gravlin::setArchiverLibraryPath(kArchiverLibrary);
    EXPECT_TRUE(gravlin::archiverLibraryLoadable());
    gravlin::setArchiverLibraryPath({});
}
