#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

#include "common/dos_time.h"
#include "search/found_file_list.h"
#include "common/names.h"
#include "test_support.h"

using gravlin::test::TempDir;

namespace {

// The sort as the original program did it, step by step: the reference the
// fast sort must agree with, ties included.
int referenceCompare(const TAFile &a, const TAFile &b, int key)
{
    switch (key) {
    case 1:
        return a.Size < b.Size ? -1 : (a.Size > b.Size ? 1 : 0);
    case 2:
        return a.Date < b.Date ? -1 : (a.Date > b.Date ? 1 : 0);
    case 3:
        return gravlin::compareAsciiFold(a.Path, b.Path);
    default:
        return gravlin::compareAsciiFold(a.Name, b.Name);
    }
}

void referenceSort(TFile &list)
{
    if (list.Count() < 2)
        return;
    for (int i = 0; i < list.Count() - 1; ++i) {
        int best = i;
        for (int j = i + 1; j < list.Count(); ++j) {
            const int c = referenceCompare(list.Items(best), list.Items(j), static_cast<int>(list.SortKey));
            if (list.Ascending && c > 0)
                best = j;
            if (!list.Ascending && c < 0)
                best = j;
        }
        std::swap(list.Items(best), list.Items(i));
    }
}

std::vector<std::string> idsOf(const TFile &list)
{
    // Each test entry carries a unique id in the low bits of its path.
    std::vector<std::string> ids;
    for (const TAFile &f : list)
        ids.push_back(f.Path + "|" + f.Name);
    return ids;
}

TFile randomList(std::mt19937 &rng, int n)
{
    static const char *names[] = {"a", "A", "abc.TXT", "ABC.txt", "abc", "ab", "b", "B.", "\xc3\xa9", "\xc3\x89", "z~", "Z_"};
    TFile list;
    std::uniform_int_distribution<int> pickName(0, 11);
    std::uniform_int_distribution<int> small(0, 3);
    for (int i = 0; i < n; ++i) {
        const std::string folder = "/d" + std::string(1, static_cast<char>('a' + small(rng))) + "/";
        // The id is kept after a NUL-free marker so that equal keys stay equal.
        list.AddFile(names[pickName(rng)], folder + "#" + std::to_string(i), small(rng) * 5,
                     static_cast<uint32_t>(small(rng)) << 16);
    }
    return list;
}

} // namespace

TEST(FoundFileList, SortAgreesWithTheSelectionSortOnRandomListsWithTies)
{
    std::mt19937 rng(20261215);
    for (int round = 0; round < 300; ++round) {
        // Empty, one, two and three entries first; a few long lists at the end.
        const int n = round < 12 ? round % 4 : (round >= 296 ? 1500 : 1 + static_cast<int>(rng() % 60));
        for (int key = 0; key < 4; ++key) {
            for (bool ascending : {true, false}) {
                TFile fast = randomList(rng, n);
                if (key == 3) {
                    // Paths carry their id: strip it so that paths tie too.
                    TFile tied;
                    for (const TAFile &f : fast)
                        tied.AddFile(f.Name + "#" + f.Path.substr(f.Path.find('#') + 1),
                                     f.Path.substr(0, f.Path.find('#')), f.Size, f.Date);
                    fast = std::move(tied);
                }
                TFile slow = fast;
                fast.SortKey = slow.SortKey = static_cast<gravlin::SortBy>(key);
                fast.Ascending = slow.Ascending = ascending;
                fast.Sort();
                referenceSort(slow);
                ASSERT_EQ(idsOf(fast), idsOf(slow)) << "n=" << n << " key=" << key << " asc=" << ascending;
            }
        }
    }
}

TEST(FoundFileList, ASortStoppedByItsTickLeavesTheListAsItWasOrSortsItWhole)
{
    // Long enough for the tick to be asked many times, every few thousand
    // entries, with ties in every key.
    std::mt19937 rng(1216);
    const TFile original = randomList(rng, 10000);
    for (int key = 0; key < 5; ++key) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE("key " + std::to_string(key) + (ascending ? " ascending" : " descending"));
            const auto prepared = [&] {
                TFile list = original;
                list.SortKey = static_cast<gravlin::SortBy>(key);
                list.Ascending = ascending;
                return list;
            };
            TFile sorted = prepared();
            sorted.Sort();

            int asked = 0;
            TFile counted = prepared();
            ASSERT_TRUE(counted.Sort([&] {
                ++asked;
                return true;
            }));
            EXPECT_EQ(idsOf(counted), idsOf(sorted));
            // The name order asks throughout, not only between stages.
            if (key == 0) {
                EXPECT_GE(asked, 10000 / 4096 * 3);
            }

            // Stopped at each question in turn: either untouched or whole.
            int stopped = 0;
            for (int stopAt = 1; stopAt <= asked; ++stopAt) {
                TFile list = prepared();
                int calls = 0;
                if (list.Sort([&] { return ++calls < stopAt; })) {
                    ASSERT_EQ(idsOf(list), idsOf(sorted)) << "stopped at " << stopAt;
                } else {
                    ASSERT_EQ(idsOf(list), idsOf(original)) << "stopped at " << stopAt;
                    ++stopped;
                }
            }
            EXPECT_GT(stopped, 0);
        }
    }
}

TEST(FoundFileList, NameSortAgreesOnLongNamesThatTieForManyBytes)
{
    // Names that agree in their first 8 or 16 bytes, end exactly there, or
    // differ only in letter case far in: the sort looks at names eight bytes
    // at a time and must still order (and tie) them as the whole text says.
    static const char *names[] = {
        "abcdefgh",         "ABCDEFGH",          "abcdefg",           "abcdefghi",
        "abcdefgh\x01",     "abcdefghijklmnop",  "ABCDEFGHIJKLMNOP",  "abcdefghijklmnoq",
        "abcdefghijklmnopq", "abcdefghijklmno",   "photo 2001-01-01 001.jpg", "PHOTO 2001-01-01 001.JPG",
        "photo 2001-01-01 002.jpg", "photo 2001-01-01", "\xe5\x86\x99\xe7\x9c\x9f 0001.jpg", "\xe5\x86\x99\xe7\x9c\x9f 0001.JPG",
        "a very long name of a file that goes on.txt", "a very long name of a file that goes on.TXT",
        "a very long name of a file that goes on.txu", "a very long name of a file",
    };
    std::mt19937 rng(1215);
    for (int round = 0; round < 40; ++round) {
        const int n = round < 30 ? 1 + static_cast<int>(rng() % 80) : 1200 + static_cast<int>(rng() % 400);
        for (bool ascending : {true, false}) {
            TFile fast;
            for (int i = 0; i < n; ++i)
                fast.AddFile(names[rng() % std::size(names)], "/#" + std::to_string(i), 0, 0);
            TFile slow = fast;
            fast.SortKey = slow.SortKey = gravlin::SortBy::Name;
            fast.Ascending = slow.Ascending = ascending;
            fast.Sort();
            referenceSort(slow);
            ASSERT_EQ(idsOf(fast), idsOf(slow)) << "n=" << n << " asc=" << ascending;
        }
    }
}

TEST(FoundFileList, NameSortFoldsOnlyAsciiLettersAtEveryPlaceOfAName)
{
    // Names of 1 to 20 bytes, so that letters fall at every place of the
    // eight-byte pieces the sort compares and pieces end inside and at the
    // end of names. The bytes sit at the edges of a-z and A-Z, and bytes of
    // 0x80 and above whose low seven bits spell a letter must not fold.
    struct Case {
        const char *what;
        std::string alphabet;
        int count;
    };
    const Case cases[] = {
        {"letter edges and high bytes, few entries", "@AZ[`az{\x7f\x80\xc1\xe1\xfa\xfb\xff", 31},
        {"letter edges and high bytes, many entries", "@AZ[`az{\x7f\x80\xc1\xe1\xfa\xfb\xff", 2500},
        {"two letters in both cases: long ties", "aAbB", 2500},
        {"a high byte against its ASCII letter", "a\xe1" "A\xc1", 700},
    };
    std::mt19937 rng(1216);
    for (const Case &c : cases) {
        for (bool ascending : {true, false}) {
            TFile fast;
            for (int i = 0; i < c.count; ++i) {
                std::string name(1 + rng() % 20, ' ');
                for (char &b : name)
                    b = c.alphabet[rng() % c.alphabet.size()];
                fast.AddFile(name, "/#" + std::to_string(i), 0, 0);
            }
            TFile slow = fast;
            fast.SortKey = slow.SortKey = gravlin::SortBy::Name;
            fast.Ascending = slow.Ascending = ascending;
            fast.Sort();
            referenceSort(slow);
            ASSERT_EQ(idsOf(fast), idsOf(slow)) << c.what << (ascending ? ", ascending" : ", descending");
        }
    }
}

TEST(FoundFileList, SortExamples)
{
    TFile list;
    list.AddFile("x", "/0/", 5, 0);
    list.AddFile("y", "/1/", 5, 0);
    list.AddFile("z", "/2/", 1, 0);
    list.SortKey = gravlin::SortBy::Size;
    list.Ascending = true;
    list.Sort();
    // 1 from index 2, then the entry from index 1, then the one from index 0.
    EXPECT_EQ(list.Items(0).Path, "/2/");
    EXPECT_EQ(list.Items(1).Path, "/1/");
    EXPECT_EQ(list.Items(2).Path, "/0/");

    // abc.TXT and ABC.txt are equal names; all-equal keys stay in place both ways.
    TFile same;
    same.AddFile("abc.TXT", "/0/", 1, 0);
    same.AddFile("ABC.txt", "/1/", 1, 0);
    same.AddFile("abc.txt", "/2/", 1, 0);
    for (bool ascending : {true, false}) {
        same.SortKey = gravlin::SortBy::Name;
        same.Ascending = ascending;
        same.Sort();
        EXPECT_EQ(same.Items(0).Path, "/0/");
        EXPECT_EQ(same.Items(1).Path, "/1/");
        EXPECT_EQ(same.Items(2).Path, "/2/");
    }

    // Non-ASCII letters are not folded: "é" (c3 a9) sorts after "É" (c3 89).
    TFile accents;
    accents.AddFile("\xc3\xa9", "/", 0, 0);
    accents.AddFile("\xc3\x89", "/", 0, 0);
    accents.Ascending = true;
    accents.Sort();
    EXPECT_EQ(accents.Items(0).Name, "\xc3\x89");

    // Dates compare as unsigned numbers: unknown (0) first, 2107 last.
    TFile dates;
    dates.AddFile("late", "/", 0, 0xFFFF0000u);
    dates.AddFile("unknown", "/", 0, 0);
    dates.SortKey = gravlin::SortBy::Date;
    dates.Ascending = true;
    dates.Sort();
    EXPECT_EQ(dates.Items(0).Name, "unknown");
}

TEST(FoundFileList, ListOperations)
{
    TFile list;
    list.AddFile("a", "/x/", 3'000'000'000LL, 7);
    list.AddFile("b", "/y/", 1, 8);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Size, 3'000'000'000LL);
    EXPECT_FALSE(list.IsSelected(0));
    list.Select(1);
    EXPECT_TRUE(list.IsSelected(1));
    list.Delete(1);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).Name, "a");
    EXPECT_THROW(list.Items(1), std::out_of_range);
    EXPECT_THROW(list.Delete(-1), std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(FoundFileList, SaveFormChosenByExtension)
{
    const struct {
        const char *name;
        bool csv;
    } cases[] = {
        {"list.txt", false}, {"list", false},     {"list.", false},   {"list.csv", true},
        {"LIST.CSV", true},  {"list.cs", true},   {"list.c", true},   {"list.t", false},
        {"list.tx", false},  {"list.xls", false}, {"a.csv/list", false}, {"list.csv.bak", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gravlin::isCsvFileName(c.name), c.csv) << c.name;
}

TEST(FoundFileList, SaveWritesExactBytesInBothForms)
{
    gravlin::test::useLocale("de_DE");
    TempDir dir;
    TFile list;
    const uint32_t date = gravlin::packDosDateTime({1996, 9, 15, 14, 34, 56});
    list.AddFile("report.doc", "/home/u/", 1234567, date);
    list.AddFile("zero", "/home/u/old.lzh", 0, date);
    list.AddFile("nodate", "/", 5, 0);

    const std::string txt = dir.folder() + "list.txt";
    ASSERT_TRUE(list.SaveToFile(txt));
    EXPECT_EQ(gravlin::test::readFile(txt),
              "File Name , Size , Date , Time , Path\r\n"
              "report.doc , 1.234.567 , 15.09.1996 , 14:34:56 , /home/u/\r\n"
              "zero , 0 , 15.09.1996 , 14:34:56 , /home/u/old.lzh\r\n"
              "nodate , 5 ,  ,  , /\r\n");

    const std::string csv = dir.folder() + "LIST.CSV";
    ASSERT_TRUE(list.SaveToFile(csv));
    EXPECT_EQ(gravlin::test::readFile(csv),
              "\"File Name\",\"Size\",\"Date\",\"Time\",\"Path\"\r\n"
              "\"report.doc\",1234567,15.09.1996,14:34:56,\"/home/u/\"\r\n"
              "\"zero\",0,15.09.1996,14:34:56,\"/home/u/old.lzh\"\r\n"
              "\"nodate\",5,,,\"/\"\r\n");

    TFile empty;
    ASSERT_TRUE(empty.SaveToFile(dir.folder() + "empty.csv"));
    EXPECT_EQ(gravlin::test::readFile(dir.folder() + "empty.csv"),
              "\"File Name\",\"Size\",\"Date\",\"Time\",\"Path\"\r\n");
}

TEST(FoundFileList, SaveReportsFailureWithoutThrowing)
{
    TempDir dir;
    TFile list;
    list.AddFile("a", "/", 1, 0);
    EXPECT_FALSE(list.SaveToFile(dir.folder() + "missing/list.txt"));

    const std::string readOnly = dir.write("ro.txt", "keep");
    chmod(readOnly.c_str(), 0444);
    if (geteuid() != 0) {
        EXPECT_FALSE(list.SaveToFile(readOnly));
        EXPECT_EQ(gravlin::test::readFile(readOnly), "keep");
    }
    // root writes through permission bits; a full device fails for everyone.
    EXPECT_FALSE(list.SaveToFile("/dev/full"));
}
