// Reading the archiver library's listing (archiver/listing_parse.h): the
// fields of a line, the century of a two-digit year, the reason of a failed
// listing, and every entry of the real listings read whole.

#include <gtest/gtest.h>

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
