// Reading the archiver library's listing (archiver/listing_parse.h): the
// fields of a line, the century of a two-digit year, the reason of a failed
// listing, every entry of the real listings read whole, and the names left
// after a delete.

#include <gtest/gtest.h>

#include <unordered_set>

#include "archiver/archiver_library.h"
#include "archiver/listing_parse.h"
#include "archiver/unlha_component.h"
#include "common/dos_codec.h"
#include "lha_fixtures.h"
#include "test_support.h"

using gravlin::listingFields;
using gravlin::ListingEntry;
using gravlin::parseListing;

TEST(ListingFields, SplitAtBlanksAndTrimmed)
{
    struct Case {
        std::string text;
        std::vector<std::string_view> fields;
    } cases[] = {
        {"  abc  def ", {"abc", "def"}},
        {"abc", {"abc"}},
        {"", {}},
        {"   ", {}},
        {"a b c", {"a", "b", "c"}},
        {"\tx   y\r\n", {"x", "y"}},       // control characters are trimmed like blanks
        {"x\ty z", {"x\ty", "z"}},         // but only a blank separates
        {"a \x01 b", {"a", "b"}},          // a field of control characters only is none
        {"表計算 1500", {"表計算", "1500"}},
        {"12:34:56", {"12:34:56"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listingFields(c.text), c.fields) << '"' << c.text << '"';
}

TEST(FullYear, TwoDigitYearsStayInTheDosDateRange)
{
    // 80-99 are the 1980s and 1990s, everything below lies after 2000, so
    // that an archive of today keeps the dates of the coming decades.
    const struct {
        int yy;
        int year;
    } cases[] = {
        {80, 1980}, {96, 1996}, {99, 1999}, {0, 2000}, {5, 2005}, {26, 2026}, {27, 2027}, {37, 2037}, {79, 2079},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gravlin::fullYear(c.yy), c.year) << c.yy;
}

TEST(ListingError, TheSecondLineWithoutItsLead)
{
    const struct {
        std::vector<std::string> lines;
        std::string reason;
    } cases[] = {
        {{"Listing of archive: a.lzh", "Error: damaged header at 42", "Name"}, "damaged header at 42"},
        {{"Listing of archive: a.lzh", "", "Name"}, ""},
        {{"Listing of archive: a.lzh", "cannot open a.lzh"}, "cannot open a.lzh"},
        {{"Listing of archive: a.lzh"}, ""},
        {{}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gravlin::listingError(c.lines), c.reason) << c.lines.size() << " lines";
}

TEST(ParseListing, FieldsOfAWholeLine)
{
    const std::vector<std::string> lines = {
        "Listing of archive: x.lzh", "", "Name", "  Original ...", "-----",
        " spaced name.txt ", "        6000         2511  41.9% 02-02-02 14:30:00 ---a -lh5- 0A1F",
        "-----", "  total", "End of listing"};
    const std::vector<ListingEntry> entries = parseListing(lines);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, " spaced name.txt ");
    EXPECT_EQ(entries[0].size, 6000);
    EXPECT_EQ(entries[0].packed, 2511);
    EXPECT_EQ(entries[0].crc, 0x0A1F);
    EXPECT_TRUE(entries[0].complete);
    EXPECT_EQ(entries[0].dosDateTime, gravlin::packDosDateTime({2002, 2, 2, 14, 30, 0}));
}

TEST(ParseListing, EveryEntryTheArchiverListsIsReadWhole)
{
    // Whatever the archiver writes, its reader takes in full: the listing of
    // each sample (damaged ones included) and of an archive of many names.
    gravlin::setArchiverLibraryPath(std::string(GRAVLIN_BIN_DIR) + "/libgravlin_lha.so");
    gravlin::test::TempDir dir;
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(gravlin::test::level2Entry({.name = "dir " + std::to_string(i % 7) + "/f " + std::to_string(i),
                                                   .data = std::string(static_cast<std::size_t>(i), 'x')}));
    const std::string samples = std::string(GRAVLIN_SAMPLES_DIR) + "/";
    for (const std::string &archive :
         {samples + "s1_level0_lh5.lzh", samples + "s2_level1_sjis_dir.lzh", samples + "s3_level2_stored_empty_lh5.lzh",
          samples + "s4_level2_windows_style.lzh", samples + "s5_level1_bad_crc.lzh",
          dir.write("many.lzh", gravlin::test::archiveOf(many))}) {
        TUnlha unlha;
        unlha.Command = TUnlha::cmdView;
        unlha.ARCFileName = archive;
        ASSERT_EQ(unlha.Execute(), 0) << archive;
        const std::vector<ListingEntry> entries = parseListing(unlha.OutputLines);
        ASSERT_GT(entries.size(), 0u) << archive;
        EXPECT_EQ(entries.size(), (unlha.OutputLines.size() - 8) / 2) << archive;
        for (const ListingEntry &entry : entries) {
            EXPECT_TRUE(entry.complete) << archive << ": " << entry.name;
            EXPECT_GE(entry.packed, 0);
        }
    }
    gravlin::setArchiverLibraryPath({});
}

// The names the entries that stay have after a delete are those the
// archiver then lists: the reader's rule and the archiver's numbering agree,
// for shared names in and out of folders, names with bytes that are no
// text, and names that hold "#" themselves.
TEST(NamesAfterRemoving, AreWhatTheArchiverListsAfterTheDelete)
{
    gravlin::setArchiverLibraryPath(std::string(GRAVLIN_BIN_DIR) + "/libgravlin_lha.so");
    const std::vector<gravlin::test::FixtureEntry> stored = {
        {.name = "a.txt", .data = "1"},          {.name = "a.txt", .dir = "b\xFF", .data = "2"},
        {.name = "a.txt", .data = "3"},          {.name = "caf\xE9", .data = "4"},
        {.name = "a.txt", .data = "5"},          {.name = "a.txt", .dir = "b\xFF", .data = "6"},
        {.name = "caf\xE9", .data = "7"},        {.name = "x\\#2", .data = "8", .os = 'U'},
        {.name = "x\\#2", .data = "9", .os = 'U'},
    };
    const std::vector<std::vector<int>> removals = {{0}, {1}, {0, 2}, {2, 4}, {3}, {0, 1, 3, 7}, {8}, {}};
    auto listed = [](const std::string &archive) {
        TUnlha unlha;
        unlha.Command = TUnlha::cmdView;
        unlha.ARCFileName = archive;
        EXPECT_EQ(unlha.Execute(), 0);
        std::vector<std::string> names;
        for (const ListingEntry &entry : parseListing(unlha.OutputLines))
            names.push_back(entry.name);
        return names;
    };
    for (const std::vector<int> &removal : removals) {
        std::string what;
        for (const int i : removal)
            what += " " + std::to_string(i);
        SCOPED_TRACE("removed:" + what);
        gravlin::test::TempDir dir;
        std::vector<std::string> parts;
        for (const auto &entry : stored)
            parts.push_back(gravlin::test::level2Entry(entry));
        const std::string archive = dir.write("names.lzh", gravlin::test::archiveOf(parts));
        const std::vector<std::string> before = listed(archive);
        ASSERT_EQ(before.size(), stored.size());
        std::vector<std::string> names;
        for (const int i : removal)
            names.push_back(before[static_cast<std::size_t>(i)]);
        const std::unordered_set<std::string> removed(names.begin(), names.end());
        if (!names.empty()) {
            TUnlha unlha;
            unlha.Command = TUnlha::cmdDelete;
            unlha.ARCFileName = archive;
            unlha.ARCPattern = gravlin::joinEntryNames(names);
            ASSERT_EQ(unlha.Execute(), 0);
        }
        const auto renamed = gravlin::namesAfterRemoving(before, removed);
        std::vector<std::string> expected;
        for (const std::string &name : before) {
            if (removed.contains(name))
                continue;
            const auto found = renamed.find(name);
            expected.push_back(found == renamed.end() ? name : found->second);
        }
        EXPECT_EQ(listed(archive), expected);
    }
    gravlin::setArchiverLibraryPath({});
}
