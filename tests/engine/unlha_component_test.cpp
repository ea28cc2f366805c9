// The archiver component TUnlha: loading the library, passing names as
// separate arguments (blanks and quotes included), and its output lines.

#include <gtest/gtest.h>

#include <filesystem>

#include "archiver/archiver_library.h"
#include "archiver/lib/gravlin_lha.h"
#include "archiver/unlha_component.h"
#include "test_support.h"

namespace fs = std::filesystem;
using gravlin::test::readFile;
using gravlin::test::TempDir;
using gravlin::test::kArchiverLibrary;

namespace {

std::string sample(const char *name)
{
    return std::string(GRAVLIN_SAMPLES_DIR) + "/" + name;
}

class Unlha : public ::testing::Test {
protected:
    void SetUp() override { gravlin::setArchiverLibraryPath(kArchiverLibrary); }
    void TearDown() override { gravlin::setArchiverLibraryPath({}); }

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

    TUnlha m_unlha;
};

} // namespace

TEST(OutputLines, SplitAtEachLineFeed)
{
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
    for (const Case &c : cases)
        EXPECT_EQ(gravlin::splitOutputLines(c.text.data(), c.text.size()), c.lines);
}

TEST_F(Unlha, ListingHasHeaderTwoLinesPerEntryAndFooter)
{
    ASSERT_EQ(run(TUnlha::cmdView, sample("s1_level0_lh5.lzh"), "*.*"), 0);
    const auto &lines = m_unlha.OutputLines;
    ASSERT_EQ(lines.size(), 5u + 2 * 2 + 3);
    EXPECT_EQ(lines[5], "letter.txt");
    EXPECT_EQ(lines[7], "data.csv");
    EXPECT_NE(lines[6].find(" 02-02-02 14:30:00 "), std::string::npos) << lines[6];

    // A listing that fails still has its frame, with the reason in line 1.
    EXPECT_EQ(run(TUnlha::cmdView, "/nonexistent.lzh", "*.*"), GRAVLIN_LHA_CANNOT_OPEN);
    ASSERT_EQ(m_unlha.OutputLines.size(), 8u);
    EXPECT_NE(m_unlha.OutputLines[1].find("/nonexistent.lzh"), std::string::npos);
}

TEST_F(Unlha, NamesWithBlanksAndQuotesGoThroughWhole)
{
    TempDir dir;
    const std::string folder = dir.folder() + "a \"folder\" with 'quotes'/";
    const std::string file = dir.write("src/say \"hi\" & 'bye' $HOME; `x`.txt", "quoted content\n");
    const std::string archive = folder + "my \"archive\" 'x' .lzh";
    fs::create_directories(folder);

    ASSERT_EQ(run(TUnlha::cmdAdd, archive, file, dir.folder() + "src/"), 0) << m_unlha.OutputLines.at(0);
    ASSERT_EQ(run(TUnlha::cmdView, archive, "*.*"), 0);
    ASSERT_EQ(m_unlha.OutputLines.size(), 10u);
    const std::string name = m_unlha.OutputLines[5];
    EXPECT_EQ(name, "say \"hi\" & 'bye' $HOME; `x`.txt");

    const std::string target = dir.folder() + "out with blank/";
    fs::create_directories(target);
    ASSERT_EQ(run(TUnlha::cmdExtract, archive, name, target), 0);
    EXPECT_EQ(readFile(target + name), "quoted content\n");
    // Extracting again would replace the file: refused.
    EXPECT_EQ(run(TUnlha::cmdExtract, archive, name, target), GRAVLIN_LHA_TARGET_EXISTS);
    EXPECT_FALSE(m_unlha.OutputLines.empty());

    ASSERT_EQ(run(TUnlha::cmdDelete, archive, name), 0);
    ASSERT_EQ(run(TUnlha::cmdView, archive, "*.*"), 0);
    EXPECT_EQ(m_unlha.OutputLines.size(), 8u);
}

TEST_F(Unlha, ResetOptionsAndUnknownSwitches)
{
    m_unlha.Options = "-x";
    m_unlha.Command = TUnlha::cmdView;
    m_unlha.ARCFileName = sample("s1_level0_lh5.lzh");
    EXPECT_EQ(m_unlha.Execute(), GRAVLIN_LHA_BAD_ARGUMENTS);
    m_unlha.ResetOptions();
    EXPECT_TRUE(m_unlha.Options.empty());
    EXPECT_EQ(m_unlha.Execute(), 0);
}

TEST_F(Unlha, MissingLibraryOrEntryPointFails)
{
    gravlin::setArchiverLibraryPath("/nonexistent/libgravlin_lha.so");
    EXPECT_FALSE(TUnlha::Load());
    EXPECT_EQ(run(TUnlha::cmdView, sample("s1_level0_lh5.lzh"), "*.*"), TUnlha::kNotLoaded);
    EXPECT_TRUE(m_unlha.OutputLines.empty());

    // A library without our entry point.
    gravlin::setArchiverLibraryPath("libdl.so.2");
    EXPECT_FALSE(TUnlha::Load());
    EXPECT_NE(run(TUnlha::cmdView, sample("s1_level0_lh5.lzh"), "*.*"), 0);

    gravlin::setArchiverLibraryPath(kArchiverLibrary);
    EXPECT_TRUE(TUnlha::Load());
    EXPECT_EQ(run(TUnlha::cmdView, sample("s1_level0_lh5.lzh"), "*.*"), 0);
}

TEST(ArchiverLibrary, IsBuiltBesideTheProgram)
{
    gravlin::setArchiverLibraryPath(kArchiverLibrary);
    EXPECT_TRUE(gravlin::archiverLibraryLoadable());
    gravlin::setArchiverLibraryPath({});
}
