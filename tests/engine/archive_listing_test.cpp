// The archive listing (SearchLZH): reading the archiver's listing into the
// found-file list, on hand-made lines and on real archives listed through
// the archiver library.

#include <gtest/gtest.h>

#include <filesystem>

#include "archiver/archiver_library.h"
#include "archiver/lib/gravlin_lha.h"
#include "archiver/messages.h"
#include "archiver/unlha_component.h"
#include "lha_fixtures.h"
#include "search/archive_listing.h"
#include "selection/content_reader.h"
#include "common/dos_time.h"
#include "test_support.h"

using gravlin::addListedEntries;
using gravlin::DateTimeParts;
using gravlin::packDosDateTime;
using gravlin::test::readFile;
using gravlin::test::TempDir;

namespace {

std::vector<std::string> listingLines(const std::vector<std::pair<std::string, std::string>> &entries,
                                      int extraLines = 0)
{
    std::vector<std::string> lines = {"Listing of archive: x.lzh", "", "Name", "  Original ...", "-----"};
    for (const auto &[name, fields] : entries) {
        lines.push_back(name);
        lines.push_back(fields);
    }
    lines.insert(lines.end(), {"-----", "  total", "End of listing"});
    for (int i = 0; i < extraLines; ++i)
        lines.push_back("extra " + std::to_string(i));
    return lines;
}

uint32_t dos(int y, int mo, int d, int h, int mi, int s)
{
    return packDosDateTime(DateTimeParts{y, mo, d, h, mi, s});
}

} // namespace

TEST(ListedEntries, LineCountsGiveTheEntryCount)
{
    const auto one = std::pair<std::string, std::string>{"a.txt", "10 5 50.0% 20-01-02 03:04:06 ---a -lh5- 1234"};
    struct Case {
        std::vector<std::string> lines;
        int entries;
    } cases[] = {
        {listingLines({one}), 1},                       // 10 lines
        {listingLines({one}, 1), 1},                    // 11 lines: one more than needed
        {listingLines({one, one}), 2},
        {{"h0", "h1", "h2", "h3", "h4", "a.txt", one.second, "f0", "f1"}, 0},   // 9 lines
        {listingLines({}), 0},
        {{"only one line"}, 0},
        {{}, 0},
    };
    for (const Case &c : cases) {
        TFile list;
        EXPECT_EQ(addListedEntries(c.lines, "/d/x.lzh", list), c.entries) << c.lines.size() << " lines";
        EXPECT_EQ(list.Count(), c.entries);
    }
}

TEST(ListedEntries, FieldLineGivesSizeAndDateTime)
{
    TFile list;
    addListedEntries(listingLines({{" name with blanks.txt ", "1234 x y 96-09-15 12:34:56 z"},
                                   {"later.txt", "5 x y 37-12-31 23:59:58 z"}}),
                     "/data/old.lzh", list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Name, " name with blanks.txt ");   // the whole name line
    EXPECT_EQ(list.Items(0).Path, "/data/old.lzh");
    EXPECT_EQ(list.Items(0).Size, 1234);
    EXPECT_EQ(list.Items(0).Date, dos(1996, 9, 15, 12, 34, 56));
    EXPECT_FALSE(list.Items(0).Selected);
    EXPECT_EQ(list.Items(1).Date, dos(2037, 12, 31, 23, 59, 58));
}

TEST(ListedEntries, TimeAndOddFields)
{
    struct Case {
        std::string fields;
        bool added;
        int64_t size;
        uint32_t date;
    } cases[] = {
        {"5 x y 20-01-02 03:04:05", true, 5, dos(2020, 1, 2, 0, 0, 0)},      // time last: midnight
        {"5 x y 20-01-02 03:04 more", true, 5, dos(2020, 1, 2, 3, 4, 0)},    // missing seconds
        {"5 x y 20-01-02 7 more", true, 5, dos(2020, 1, 2, 7, 0, 0)},
        {"5 x y 00-00-00 00:00:00 a", true, 5, 0},                           // unknown date
        {"5    x   y   20-01-02   03:04:06   a", true, 5, dos(2020, 1, 2, 3, 4, 6)},
        {"4294967296 x y 20-01-02 03:04:06 a", true, 4294967296LL, dos(2020, 1, 2, 3, 4, 6)},
        {"abc x y 20-01-02 03:04:06 a", false, 0, 0},                        // size not a number
        {"-5 x y 20-01-02 03:04:06 a", false, 0, 0},
        {"5 x y 2O-01-02 03:04:06 a", false, 0, 0},                          // letter O in the year
        {"5 x y 20-01 03:04:06 a", false, 0, 0},
        {"5 x y 20-01-02 3h:04 a", false, 0, 0},
    };
    for (const Case &c : cases) {
        TFile list;
        addListedEntries(listingLines({{"a", c.fields}, {"b", "1 x y 20-01-02 03:04:06 a"}}), "/a.lzh", list);
        // An unreadable entry is passed over; the next one still counts.
        ASSERT_EQ(list.Count(), c.added ? 2 : 1) << c.fields;
        if (c.added) {
            EXPECT_EQ(list.Items(0).Size, c.size) << c.fields;
            EXPECT_EQ(list.Items(0).Date, c.date) << c.fields;
        }
        EXPECT_EQ(list.Items(list.Count() - 1).Name, "b");
    }
}

TEST(ListedEntries, SearchAndContentRuleReadOneFieldLineAlike)
{
    // The content rule reads an entry only from a whole field line, as the
    // archiver writes it: eight fields, the last a CRC of four hex digits.
    // Where the search passes an entry over, so does the content rule.
    struct Case {
        std::string fields;
        bool searched;
        bool compared;
        uint16_t crc;
    } cases[] = {
        {"        10            5  50.0% 20-01-02 03:04:06 ---a -lh5- 1A2B", true, true, 0x1A2B},
        {"10 5 50.0% 20-01-02 03:04:06 ---a -lh5- 00ff", true, true, 0x00FF},
        {"10 10 100.0% 00-00-00 00:00:00 ---- -lh0- 0000", true, true, 0},        // unknown date
        {"10 5 50.0% 20-01-02 03:04:06 ---a -lh5-", true, false, 0},              // no CRC
        {"10 5 50.0% 20-01-02 03:04:06 ---a -lh5- more 1234", true, false, 0},    // a field too many
        {"10 x 50.0% 20-01-02 03:04:06 ---a -lh5- 1234", true, false, 0},         // packed size
        {"10 5 50.0% 20-01-02 03:04:06 ---a -lh5- 12345", true, false, 0},
        {"10 5 50.0% 20-01-02 03:04:06 ---a -lh5- 123", true, false, 0},
        {"10 5 50.0% 20-01-02 03:04:06 ---a -lh5- 12G4", true, false, 0},
        {"10 5 50.0% 20-01-02 03:04:06 ---a -lh5- +123", true, false, 0},
        {"10 5 50.0% 20-01-02 03:04:06 ---a -lh5- 0x12", true, false, 0},
        {"10 5 50.0% 20-01-02 03:04:06 ---a -lh5- -001", true, false, 0},
        {"+10 5 50.0% 20-01-02 03:04:06 ---a -lh5- 1234", false, false, 0},       // a sign is no digit
        {"9223372036854775808 5 50.0% 20-01-02 03:04:06 ---a -lh5- 1234", false, false, 0},
        {"10 5 50.0% 2O-01-02 03:04:06 ---a -lh5- 1234", false, false, 0},        // letter O in the year
        {"10 5 50.0% 20-01-02 3h:04 ---a -lh5- 1234", false, false, 0},
        {"10\t5 50.0% 20-01-02 03:04:06 ---a -lh5- 1234", false, false, 0},      // only a blank separates
    };
    for (const Case &c : cases) {
        const std::vector<std::string> lines = listingLines({{"a", c.fields}, {"b", "1 1 100.0% 20-01-02 03:04:06 ---- -lh0- FFFF"}});
        TFile list;
        addListedEntries(lines, "/a.lzh", list);
        ASSERT_EQ(list.Count(), c.searched ? 2 : 1) << c.fields;
        const std::vector<gravlin::ListedEntry> entries = gravlin::readListedEntries(lines);
        ASSERT_EQ(entries.size(), c.compared ? 2u : 1u) << c.fields;
        if (c.compared) {
            EXPECT_EQ(entries[0].name, "a");
            EXPECT_EQ(entries[0].size, 10u) << c.fields;
            EXPECT_EQ(entries[0].crc, c.crc) << c.fields;
        }
        EXPECT_EQ(entries.back().name, "b");
        EXPECT_EQ(entries.back().crc, 0xFFFF);
    }
}

class SearchLzh : public ::testing::Test {
protected:
    void SetUp() override { gravlin::setArchiverLibraryPath(std::string(GRAVLIN_BIN_DIR) + "/libgravlin_lha.so"); }
    void TearDown() override { gravlin::setArchiverLibraryPath({}); }

    void search(const std::string &archive)
    {
        gravlin::searchLzh(m_unlha, archive, m_list,
                           [this](const std::string &m, const std::string &archivePath, const std::string &reason) {
                               m_messages.push_back(m);
                               m_archives.push_back(archivePath);
                               m_reasons.push_back(reason);
                           });
    }
    static std::string sample(const char *name) { return std::string(GRAVLIN_SAMPLES_DIR) + "/" + name; }

    TUnlha m_unlha;
    TFile m_list;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_archives;
    std::vector<std::string> m_reasons;
};

TEST_F(SearchLzh, AddsEachArchivedFileInOrder)
{
    // An earlier file operation's settings must not leak into the listing.
    m_unlha.Options = "-unknown-switch";
    m_unlha.BaseDirName = "/somewhere/";
    m_unlha.Command = TUnlha::cmdDelete;
    m_unlha.ARCPattern = "letter.txt";
    const std::string archive = sample("s1_level0_lh5.lzh");
    search(archive);
    EXPECT_TRUE(m_messages.empty());
    ASSERT_EQ(m_list.Count(), 2);
    EXPECT_EQ(m_list.Items(0).Name, "letter.txt");
    EXPECT_EQ(m_list.Items(1).Name, "data.csv");
    for (const TAFile &f : m_list) {
        EXPECT_EQ(f.Path, archive);
        EXPECT_EQ(f.Date, dos(2002, 2, 2, 14, 30, 0));
    }
    EXPECT_EQ(m_list.Items(0).Size, 6000);
    EXPECT_EQ(m_list.Items(1).Size, 3155);
    EXPECT_EQ(m_unlha.ARCPattern, "*.*");
    EXPECT_TRUE(m_unlha.BaseDirName.empty());
    EXPECT_TRUE(m_unlha.OutputLines.empty());
}

TEST_F(SearchLzh, NamesFoldersAndTimesOfAllHeaderLevels)
{
    search(sample("s2_level1_sjis_dir.lzh"));      // its directory entry is no file
    search(sample("s3_level2_stored_empty_lh5.lzh"));
    search(sample("s4_level2_windows_style.lzh"));
    search(sample("s5_level1_bad_crc.lzh"));       // listing does not check data CRCs
    EXPECT_TRUE(m_messages.empty());
    struct Expected {
        const char *name;
        int64_t size;
        uint32_t date;
    } expected[] = {
        {"フォルダ/list.txt", 17, dos(2011, 11, 11, 11, 11, 10)},
        {"フォルダ/メモ.txt", 420, dos(2011, 11, 11, 11, 11, 10)},
        {"photo.raw", 3000, dos(2015, 3, 4, 22, 10, 44)},   // Unix time, shown in local time (UTC here)
        {"zero.txt", 0, dos(2015, 3, 4, 22, 10, 44)},
        {"log.txt", 12000, dos(2015, 3, 4, 22, 10, 44)},
        {"report.txt", 9000, dos(2004, 8, 9, 10, 11, 12)},
        {"作業/表計算.csv", 1500, dos(2004, 8, 9, 10, 11, 14)},
        {"GOOD.TXT", 18, dos(1995, 6, 7, 8, 9, 10)},
        {"BROKEN.TXT", 4000, dos(1995, 6, 7, 8, 9, 10)},
    };
    ASSERT_EQ(m_list.Count(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < m_list.Count(); ++i) {
        EXPECT_EQ(m_list.Items(i).Name, expected[i].name);
        EXPECT_EQ(m_list.Items(i).Size, expected[i].size) << expected[i].name;
        EXPECT_EQ(m_list.Items(i).Date, expected[i].date) << expected[i].name;
    }
}

TEST_F(SearchLzh, DatesOfTheComingDecadesAreKept)
{
    // Entries written with Unix times (the tests run in UTC): the listing
    // shows two-digit years, and the search must give each its own century.
    // Times the two digits cannot tell apart are unknown rather than wrong.
    const struct {
        uint32_t unixTime;
        uint32_t date;
    } cases[] = {
        {2145916798u, dos(2037, 12, 31, 23, 59, 58)},
        {315532800u, dos(1980, 1, 1, 0, 0, 0)},
        {946684798u, dos(1999, 12, 31, 23, 59, 58)},
        {946684800u, dos(2000, 1, 1, 0, 0, 0)},
        {1797404400u, dos(2026, 12, 16, 7, 0, 0)},
        {3471292798u, dos(2079, 12, 31, 23, 59, 58)},
        {3471292800u, 0},   // 2080-01-01 would read as 1980
        {315532798u, 0},    // 1979-12-31 would read as 2079
    };
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        entries.push_back(gravlin::test::level2Entry(
            {.name = "f" + std::to_string(i) + ".txt", .data = "x", .time = cases[i].unixTime}));
    TempDir dir;
    search(dir.write("dates.lzh", gravlin::test::archiveOf(entries)));
    EXPECT_TRUE(m_messages.empty());
    ASSERT_EQ(m_list.Count(), static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(m_list.Items(static_cast<int>(i)).Date, cases[i].date) << "entry " << i;
}

TEST_F(SearchLzh, EntriesStoredWithTheirFoldersAreFoundUnderThem)
{
    // What compress makes: files stored under their paths. Each is found as
    // one entry whose Name is its stored path and whose Path is the archive.
    TempDir dir;
    const std::string archive = dir.folder() + "packed.lzh";
    for (const std::string &file : {dir.write("a/x.txt", "from a"), dir.write("b/x.txt", "from b, longer")}) {
        m_unlha.ResetOptions();
        m_unlha.Command = TUnlha::cmdAdd;
        m_unlha.ARCFileName = archive;
        m_unlha.ARCPattern = file;
        m_unlha.BaseDirName.clear();
        ASSERT_EQ(m_unlha.Execute(), 0) << file;
    }
    search(archive);
    EXPECT_TRUE(m_messages.empty());
    const std::string root = dir.folder().substr(1);
    ASSERT_EQ(m_list.Count(), 2);
    EXPECT_EQ(m_list.Items(0).Name, root + "a/x.txt");
    EXPECT_EQ(m_list.Items(1).Name, root + "b/x.txt");
    EXPECT_EQ(m_list.Items(0).Size, 6);
    EXPECT_EQ(m_list.Items(1).Size, 14);
    for (const TAFile &f : m_list)
        EXPECT_EQ(f.Path, archive);
}

TEST_F(SearchLzh, FailingArchiveShowsTheMessageOnceAndAddsNothing)
{
    TempDir dir;
    const struct {
        std::string archive;
        int code;
    } cases[] = {
        {dir.write("garbage.lzh", "this is no archive at all"), GRAVLIN_LHA_DAMAGED},
        {dir.write("empty.lzh", ""), GRAVLIN_LHA_DAMAGED},
        {dir.folder() + "missing.lzh", GRAVLIN_LHA_CANNOT_OPEN},
        {dir.folder(), GRAVLIN_LHA_CANNOT_OPEN},
    };
    for (const auto &[archive, code] : cases) {
        m_messages.clear();
        m_archives.clear();
        m_reasons.clear();
        search(archive);
        EXPECT_EQ(m_messages, std::vector<std::string>{"Unlha Error !"}) << archive;
        // The user learns which archive failed, and why, in Japanese: the
        // reason the library's code stands for, not its English words.
        EXPECT_EQ(m_archives, std::vector<std::string>{archive});
        ASSERT_EQ(m_reasons.size(), 1u);
        EXPECT_EQ(m_reasons[0], gravlin::archiver_messages::reasonFor(code)) << archive;
        EXPECT_FALSE(m_reasons[0].empty()) << archive;
        EXPECT_EQ(m_reasons[0].find('\n'), std::string::npos) << m_reasons[0];
        EXPECT_EQ(m_list.Count(), 0) << archive;
    }
}

TEST_F(SearchLzh, ASelfExtractorWithoutEntriesListsAsEmpty)
{
    // What deleting the last entry of a self-extracting archive leaves: its
    // stub and the end byte. Nothing to report, nothing to list.
    TempDir dir;
    search(dir.write("sfx.lzh", gravlin::test::programStub() + std::string(1, '\0')));
    EXPECT_TRUE(m_messages.empty()) << (m_reasons.empty() ? std::string() : m_reasons[0]);
    EXPECT_EQ(m_list.Count(), 0);
}

TEST_F(SearchLzh, DamagedArchiveKeepsItsReadablePart)
{
    TempDir dir;
    const std::string bytes = readFile(sample("s3_level2_stored_empty_lh5.lzh"));
    search(dir.write("cut.lzh", bytes.substr(0, bytes.size() - 50)));
    EXPECT_EQ(m_messages, std::vector<std::string>{"Unlha Error !"});
    ASSERT_EQ(m_list.Count(), 2);
    EXPECT_EQ(m_list.Items(1).Name, "zero.txt");
}

TEST_F(SearchLzh, WithoutTheLibraryNothingIsListed)
{
    gravlin::setArchiverLibraryPath("/nonexistent/libgravlin_lha.so");
    search(sample("s1_level0_lh5.lzh"));
    EXPECT_EQ(m_messages, std::vector<std::string>{"Unlha Error !"});
    EXPECT_EQ(m_reasons, std::vector<std::string>{gravlin::archiver_messages::reasonFor(TUnlha::kNotLoaded)});
    EXPECT_EQ(m_list.Count(), 0);
}

TEST_F(SearchLzh, LargeArchivesAreNotCutShort)
{
    // The old archiver gave at most 65535 bytes of listing, so the files of
    // a large archive silently went missing from the search.
    TempDir dir;
    std::vector<std::string> entries;
    const int count = 3000;
    for (int i = 0; i < count; ++i)
        entries.push_back(gravlin::test::level2Entry(
            {.name = "a-rather-long-file-name-number-" + std::to_string(i) + ".txt", .data = std::to_string(i)}));
    const std::string archive = dir.write("big.lzh", gravlin::test::archiveOf(entries));

    m_unlha.Command = TUnlha::cmdView;
    m_unlha.ARCFileName = archive;
    m_unlha.ARCPattern = "*.*";
    ASSERT_EQ(m_unlha.Execute(), 0);
    std::size_t bytes = 0;
    for (const std::string &line : m_unlha.OutputLines)
        bytes += line.size() + 1;
    EXPECT_GT(bytes, 200000u);

    search(archive);
    EXPECT_TRUE(m_messages.empty());
    ASSERT_EQ(m_list.Count(), count);
    EXPECT_EQ(m_list.Items(count - 1).Name, "a-rather-long-file-name-number-2999.txt");
    EXPECT_EQ(m_list.Items(count - 1).Size, 4);
}
