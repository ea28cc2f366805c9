/*
 * Checks the rules that mark files by size, date and folder, the readers that turn field texts
 * into a condition, and the removal of marked or unmarked files. The size and date tests build a
 * list by hand, make a Condition from texts, run one rule and compare the marks by position.
 * Results travel in the Selected flag of the files, so a list shared by several cases has its
 * marks cleared in between. Date texts depend on the default locale, which must be set before a
 * text is written or read. Removal is measured against a plain one-by-one deletion.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <QLocale>

#include "common/display_format.h"
#include "common/dos_time.h"
#include "selection/condition_texts.h"
#include "selection/selection_rules.h"
#include "test_support.h"

using namespace gravlin;
using gravlin::test::marksOf;

namespace {

// The removal tests name each file after its first position, so this list of names shows both
// which files are left and their order.
std::vector<std::string> namesOf(const TFile &list)
{
    std::vector<std::string> names;
    for (const TAFile &f : list)
        names.push_back(f.Name);
    return names;
}

// DOS times count seconds in steps of two, so callers pass even seconds; 23:59:58 is the last time
// of a day that can be stored.
uint32_t at(int year, int month, int day, int hour, int minute, int second)
{
    return packDosDateTime({year, month, day, hour, minute, second});
}

// The size condition as the dialog reads it from its fields' texts.
Condition sizeCondition(const char *comparator, const char *size)
{
    Condition c;
    c.wantedSize = true;
    // The rule is switched on whatever the texts hold. An unreadable comparator or size therefore
    // still reaches the rule, which then has to mark nothing.
    readSizeFields(c, QString::fromUtf8(comparator), QString::fromUtf8(size));
    return c;
}

Condition dateCondition(const char *comparator, const QString &day)
{
    Condition c;
    c.wantedDate = true;
    readDateFields(c, QString::fromUtf8(comparator), day);
    return c;
}

// QLocale() is the default locale at the moment of the call, so the same day gives another text
// after test::useLocale.
QString shortDate(int year, int month, int day)
{
    return QLocale().toString(QDate(year, month, day), shortDateFormat());
}

} // namespace

TEST(SizeRule, ComparatorsAndLimits)
{
    TFile list;
    // 1000 and 1001 lie on both sides of the limit used below. 4294967296 is 2^32, whose low 32
    // bits are all zero: a comparison cut to 32 bits would take it for 0 and mark it in the "= 0"
    // case.
    for (const int64_t size : {int64_t{0}, int64_t{1}, int64_t{1000}, int64_t{1001}, int64_t{4294967296}})
        list.AddFile("f", "/", size, 0);
    const struct {
        const char *comparator;
        // A leading $ makes the number hexadecimal: $3E8 is 1000, while $FFFFFFFF fills all 32
        // bits and reads as -1, which even an empty file exceeds.
        const char *size;
        std::vector<bool> marks;
    } cases[] = {
        {"=", "0", {true, false, false, false, false}},
        {"<", "0", {false, false, false, false, false}},
        {"<=", "0", {true, false, false, false, false}},
        {">", "1000", {false, false, false, true, true}},
        {">=", "1000", {false, false, true, true, true}},
        {"<", "1000", {true, true, false, false, false}},
        {"<=", "1000", {true, true, true, false, false}},
        {"=", "  +1001", {false, false, false, true, false}},
        {">", "-5", {true, true, true, true, true}},
        {">", "2147483647", {false, false, false, false, true}},
        {"=", "$3E8", {false, false, true, false, false}},
        {">", "$FFFFFFFF", {true, true, true, true, true}},
        // A text that is none of the five never holds.
        {"=<", "0", {false, false, false, false, false}},
        {"", "0", {false, false, false, false, false}},
        // No size: nothing to compare with.
        {"=", "", {false, false, false, false, false}},
    };
    for (const auto &c : cases) {
        // The cases share one list. A mark left by the case before would hide a file that the rule
        // failed to mark.
        for (TAFile &f : list)
            f.Selected = false;
        // True means that the rule ran to its end, not that it marked something; the cases without
        // a usable comparator or size return true as well.
        EXPECT_TRUE(SelectChkSize(list, sizeCondition(c.comparator, c.size)));
        EXPECT_EQ(marksOf(list), c.marks) << c.comparator << " " << c.size;
    }
}

// Leading blanks and one sign are accepted before decimal digits, but no trailing blank, no tab
// and no sign before $. Decimal numbers must fit a signed 32-bit value. Hexadecimal ones may have
// up to eight digits and take their sign from the top bit, so $80000000 is the lowest value, and
// $0FFFFFFFF is refused for its ninth digit.
TEST(SizeRule, ReadsSizeTextLikeTheSizeField)
{
    const struct {
        const char *text;
        // An empty optional keeps "no number" apart from a real 0. The lowest value is written as
        // -2147483647 - 1 because 2147483648 does not fit an int literal.
        std::optional<int32_t> value;
    } cases[] = {
        {"0", 0},
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"   42", 42},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$10", 16},
        {"$ff", 255},
        {"$FFFFFFFF", -1},
        {"$80000000", -2147483647 - 1},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"$", std::nullopt},
        {"12a", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$100000000", std::nullopt},
        {"$0FFFFFFFF", std::nullopt},
        {"-$10", std::nullopt},
        {"12 ", std::nullopt},
        {"\t12", std::nullopt},
        {"1 2", std::nullopt},
        {"\xef\xbc\x91", std::nullopt}, // a full-width digit one
    };
    for (const auto &c : cases)
        EXPECT_EQ(readSizeText(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
}

TEST(SizeRule, StopsWhenAborted)
{
    TFile list;
    for (int i = 0; i < 5; ++i)
        list.AddFile("f", "/", 10, 0);
    int calls = 0;
    // The tick answers true once, then false. Two marks result because a file is marked before the
    // tick is asked: the first file and call 1, the second file and call 2, then the stop.
    EXPECT_FALSE(SelectChkSize(list, sizeCondition("=", "10"), [&] { return ++calls < 2; }));
    // The marks set so far stay.
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, true, false, false, false}));
}

TEST(Comparators, LookUp)
{
    // Each comparator's value is its position in the comparator boxes.
    const struct {
        const char *text;
        int position; // -1: none
    } cases[] = {
        {"=", 0}, {">", 1}, {">=", 2}, {"<", 3}, {"<=", 4}, {"=>", -1}, {" =", -1}, {"", -1},
    };
    for (const auto &c : cases) {
        const std::optional<Comparator> comparator = comparatorFor(QString::fromUtf8(c.text));
        // Position 0 belongs to "=", so a missing comparator is mapped to -1 to keep the two
        // apart.
        EXPECT_EQ(comparator ? static_cast<int>(*comparator) : -1, c.position) << '"' << c.text << '"';
    }
    // The loop compares bare numbers; these two lines tie enumerator names to positions 2 and 3,
    // so swapped enumerators would show.
    EXPECT_EQ(comparatorFor(">="), Comparator::GreaterOrEqual);
    EXPECT_EQ(comparatorFor("<"), Comparator::Less);
}

TEST(DateRule, ComparesCalendarDays)
{
    // The date literals further down are written year first, so the locale is fixed here and the
    // ASSERT below stops the test if its format differs.
    test::useLocale("ja_JP");
    TFile list;
    list.AddFile("early", "/", 1, at(2024, 5, 16, 23, 59, 58));
    list.AddFile("morning", "/", 1, at(2024, 5, 17, 0, 0, 0));
    list.AddFile("evening", "/", 1, at(2024, 5, 17, 23, 59, 58));
    list.AddFile("late", "/", 1, at(2024, 5, 18, 0, 0, 0));
    // A packed date of 0 stands for an unknown date, which no comparator may mark, not even "<".
    list.AddFile("unknown", "/", 1, 0);
    const QString day = shortDate(2024, 5, 17);
    ASSERT_EQ(day, "2024/05/17");
    const struct {
        const char *comparator;
        std::vector<bool> marks;
    } cases[] = {
        {"=", {false, true, true, false, false}},
        {">", {false, false, false, true, false}},
        {">=", {false, true, true, true, false}},
        {"<", {true, false, false, false, false}},
        {"<=", {true, true, true, false, false}},
        {"!", {false, false, false, false, false}},
    };
    for (const auto &c : cases) {
        for (TAFile &f : list)
            f.Selected = false;
        EXPECT_TRUE(SelectChkDate(list, dateCondition(c.comparator, day)));
        EXPECT_EQ(marksOf(list), c.marks) << c.comparator;
    }
    // No day, or a text that names none: nothing is marked.
    for (const QString &text : {QString(), QStringLiteral("someday")}) {
        for (TAFile &f : list)
            f.Selected = false;
        EXPECT_TRUE(SelectChkDate(list, dateCondition(">=", text)));
        EXPECT_EQ(marksOf(list), std::vector<bool>(5, false));
    }
    // A day before 1980 or after 2107 still compares.
    for (TAFile &f : list)
        f.Selected = false;
    // Packed DOS dates span 1980 to 2107, so this day could not be packed for the comparison; it
    // has to be compared as a calendar day.
    SelectChkDate(list, dateCondition(">", QStringLiteral("1970/01/01")));
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, true, true, true, false}));
    for (TAFile &f : list)
        f.Selected = false;
    // The unknown date stays unmarked here too. Taken as a very old date, it would come before
    // 2200 and be marked.
    SelectChkDate(list, dateCondition("<", QStringLiteral("2200/01/01")));
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, true, true, true, false}));
}

TEST(DateRule, ReadsTheLocalesShortDate)
{
    // Years counted from today keep some cases near the present and others decades away, whenever
    // the test runs.
    const int thisYear = QDate::currentDate().year();
    const struct {
        const char *locale;
        QDate day;
    } cases[] = {
        {"ja_JP", QDate(2024, 2, 29)},       {"C", QDate(1996, 9, 15)},
        {"en_GB", QDate(1980, 1, 1)},        {"en_US", QDate(thisYear, 12, 31)},
        {"en_US", QDate(thisYear - 40, 3, 4)}, {"de_DE", QDate(thisYear + 20, 7, 8)},
        {"ko_KR", QDate(thisYear - 10, 1, 2)},
    };
    for (const auto &c : cases) {
        test::useLocale(c.locale);
        const QString text = shortDate(c.day.year(), c.day.month(), c.day.day());
        EXPECT_EQ(readWantedDay(text), c.day) << c.locale << " " << text.toStdString();
    }
    test::useLocale("en_US");
    EXPECT_FALSE(readWantedDay(QStringLiteral("2/30/2024")).isValid());
    // en_US puts the month first, so 13 is no month; the reader must not swap the fields to rescue
    // the text.
    EXPECT_FALSE(readWantedDay(QStringLiteral("13/1/2024")).isValid());
    EXPECT_FALSE(readWantedDay(QString()).isValid());
    // The year is written in full, so no century is ever guessed: a day of
    // 1950 stays in 1950 where the locale itself writes "6/1/50".
    for (const char *locale : {"en_US", "de_DE", "C"}) {
        test::useLocale(locale);
        for (const QDate day : {QDate(1950, 6, 1), QDate(2050, 6, 1), QDate(1900, 2, 28), QDate(2000, 2, 29)})
            EXPECT_EQ(readWantedDay(shortDate(day.year(), day.month(), day.day())), day) << locale;
    }
    test::useLocale("en_US");
    // 1900 is divisible by 100 but not by 400 and so has no 29 February, unlike 2000 in the loop
    // above.
    EXPECT_FALSE(readWantedDay(QStringLiteral("2/29/1900")).isValid());
}

TEST(DateRule, StopsWhenAborted)
{
    test::useLocale("ja_JP");
    TFile list;
    for (int i = 0; i < 4; ++i)
        list.AddFile("f", "/", 1, at(2024, 5, 17, 12, 0, 0));
    int calls = 0;
    // All four files match, so the marks show only where the rule stopped: the third call answers
    // false after the third file was marked.
    EXPECT_FALSE(SelectChkDate(list, dateCondition(">=", "2024/05/17"), [&] { return ++calls < 3; }));
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, true, true, false}));
}

TEST(Removal, KeepsTheOrderOfTheRest)
{
    // A fixed seed repeats the same lists on each run, so a failing round can be run again.
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> length(0, 60);
    std::bernoulli_distribution coin(0.4);
    for (int round = 0; round < 400; ++round) {
        TFile list;
        for (int n = length(rng), i = 0; i < n; ++i) {
            list.AddFile(std::to_string(i), "/", i, 0);
            if (coin(rng))
                list.Select(i);
        }
        // Odd rounds drop the marked files and even rounds the unmarked ones, so both functions
        // meet lists of many lengths, empty ones included.
        const bool dropSelected = round % 2;
        // One by one, looking at the same position again after a removal.
        TFile slow = list;
        int removedSlow = 0;
        for (int i = 0; i < slow.Count();) {
            if (slow.IsSelected(i) == dropSelected) {
                slow.Delete(i);
                ++removedSlow;
            } else {
                ++i;
            }
        }
        // With a tick that asks to stop: a removal once begun is done whole.
        TFile ticked = list;
        const Tick stop = [] { return false; };
        const int removedTicked = dropSelected ? DeleteTrue(ticked, stop) : DeleteFalse(ticked, stop);
        // The list itself is shortened last, after both copies were taken from it.
        const int removed = dropSelected ? DeleteTrue(list) : DeleteFalse(list);
        EXPECT_EQ(removed, removedSlow);
        EXPECT_EQ(removedTicked, removedSlow);
        ASSERT_EQ(namesOf(list), namesOf(slow)) << "round " << round;
        ASSERT_EQ(marksOf(list), marksOf(slow)) << "round " << round;
        ASSERT_EQ(namesOf(ticked), namesOf(slow)) << "round " << round;
        ASSERT_EQ(marksOf(ticked), marksOf(slow)) << "round " << round;
    }
}

TEST(Removal, LetsEventsThroughOnALongList)
{
    TFile list;
    for (int i = 0; i < 50000; ++i) {
        list.AddFile(std::to_string(i), "/", i, 0);
        // Marks 0, 3, 6 up to 49998, which is 16667 files. DeleteFalse thus drops 33333, and the
        // last file kept, at position 16666, is 16666 * 3 = 49998.
        if (i % 3 == 0)
            list.Select(i);
    }
    // Counts the ticks during the removal. The bound below is 12, as 50000 / 4096 is an integer
    // division; asking more often is fine.
    int asked = 0;
    EXPECT_EQ(DeleteFalse(list, [&] {
                  ++asked;
                  return true;
              }),
              33333);
    ASSERT_EQ(list.Count(), 16667);
    EXPECT_EQ(list.Items(16666).Name, "49998");
    // Every few thousand files looked at or dropped.
    EXPECT_GE(asked, 50000 / 4096);
}

TEST(AutoSelect, WholeFolderPathLetterCaseAside)
{
    TFile list;
    list.AddFile("1", "/data/A/", 1, 0);
    list.AddFile("2", "/data/a/", 1, 0);
    list.AddFile("3", "/data/A/B/", 1, 0);
    list.AddFile("4", "/data/A/pack.lzh", 1, 0);
    list.AddFile("5", "/data/AB/", 1, 0);
    list.AddFile("6", "/data/", 1, 0);
    list.AddFile("7", "/", 1, 0);
    list.AddFile("8", "/data/A/", 1, 0);
    // The literal is split after \x89 because a hexadecimal escape takes every hex digit that
    // follows, and the E of "ES" is one. Letters beyond a-z fold here, unlike in the grouping by
    // name.
    list.AddFile("9", "/DONN\xc3\x89" "ES/\xc3\xa9t\xc3\xa9/", 1, 0);
    // Neither this path nor the next is valid UTF-8. Decoded, both would turn into the replacement
    // character that the third folder holds, yet neither may match it.
    list.AddFile("10", "/x\xff/", 1, 0);
    list.AddFile("11", "/x\xfe/", 1, 0);

    Condition c;
    c.folders = {QStringLiteral("/data/a/"), QString::fromUtf8("/donn\xc3\xa9" "es/\xc3\x89T\xc3\x89/"),
                 QString::fromUtf8("/x\xef\xbf\xbd/")};
    c.autoSelect = AutoSelectMode::InsideFolders;
    EXPECT_EQ(autoSelect(list, c), (std::vector<int>{0, 1, 7, 8}));
    EXPECT_EQ(marksOf(list),
              (std::vector<bool>{true, true, false, false, false, false, false, true, true, false, false}));

    c.autoSelect = AutoSelectMode::OutsideFolders;
    // Exactly the files missing from the first result: subfolders, archives in the folder and
    // names that merely begin alike count as outside.
    EXPECT_EQ(autoSelect(list, c), (std::vector<int>{2, 3, 4, 5, 6, 9, 10}));

    c.folders = {QStringLiteral("/")};
    c.autoSelect = AutoSelectMode::InsideFolders;
    // The root matches only the file directly in it, not everything below.
    EXPECT_EQ(autoSelect(list, c), (std::vector<int>{6}));
}

TEST(AutoSelect, EmptyFolderList)
{
    TFile list;
    list.AddFile("a", "/x/", 1, 0);
    list.AddFile("b", "/y/", 1, 0);
    // This mark shows that autoSelect replaces the marks instead of adding to them: with no
    // folders to be inside of, it must be gone afterwards.
    list.Select(0);
    Condition c;
    c.autoSelect = AutoSelectMode::InsideFolders;
    EXPECT_TRUE(autoSelect(list, c).empty());
    EXPECT_EQ(marksOf(list), (std::vector<bool>{false, false}));
    c.autoSelect = AutoSelectMode::OutsideFolders;
    EXPECT_EQ(autoSelect(list, c), (std::vector<int>{0, 1}));
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, true}));
}
