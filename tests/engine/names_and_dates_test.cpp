/*
 * Checks name rules, byte and text formatting, and DOS date handling against fixed expected
 * values, mostly in tables of cases. The name tests take extensions and compare text with only
 * ASCII letters folded, then hold the eight-byte fold to the single-byte one. The date tests pack
 * calendar parts into 32 bits, unpack them again and pass packed values to the display functions,
 * where 0 stands for no date. Those display functions take no locale argument, so a locale is set
 * before the calls that depend on it.
 */
#include <cstring>

#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>

#include "common/display_format.h"
#include "common/dos_time.h"
#include "common/names.h"
#include "test_support.h"

using namespace gravlin;

TEST(Names, ExtensionRule)
{
    // The extension runs from the last dot of the last path part and includes that dot. So
    // "old.lzh.bak" gives ".bak", "list." gives a lone ".", and "dir.d/file" gives nothing because
    // its dot belongs to the folder. A leading dot counts too, which makes ".hidden" all
    // extension.
    const struct {
        const char *name;
        const char *ext;
    } cases[] = {
        {"a.txt", ".txt"}, {"old.lzh.bak", ".bak"}, {"list.", "."},   {"list", ""},
        {"dir.d/file", ""}, {"/a/b.LZH", ".LZH"},   {".hidden", ".hidden"}, {"a:b", ""},
        {"\xe8\xa1\xa8.csv", ".csv"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(extensionOf(c.name), c.ext) << c.name;
    EXPECT_TRUE(hasLzhExtension("x.lzh"));
    EXPECT_TRUE(hasLzhExtension("x.Lzh"));
    EXPECT_FALSE(hasLzhExtension("x.lzh.bak"));
    EXPECT_FALSE(hasLzhExtension("lzh"));
}

TEST(Names, AsciiFoldedComparison)
{
    EXPECT_EQ(compareAsciiFold("abc", "ABC"), 0);
    EXPECT_LT(compareAsciiFold("ab", "abc"), 0);
    EXPECT_GT(compareAsciiFold("b", "A"), 0);
    // "_" (0x5F) lies between "Z" and "a": after folding "a" is "A" < "_".
    EXPECT_LT(compareAsciiFold("a", "_"), 0);
    // Bytes are unsigned: a UTF-8 lead byte is above every ASCII byte.
    EXPECT_GT(compareAsciiFold("\xc3\xa9", "z"), 0);
    // These are é and É in UTF-8, which differ in their second byte (0xA9 and 0x89). Only ASCII
    // letters fold, so the two stay different.
    EXPECT_FALSE(equalsAsciiFold("\xc3\xa9", "\xc3\x89"));
    EXPECT_TRUE(equalsAsciiFold("Data", "dATA"));
}

TEST(Names, EightBytesFoldedAtOnceAsOneByOne)
{
    // Every byte value at every place, beside neighbours of every kind
    // (letters, their borders, bytes of 0x80 and above): no carry may reach
    // the next byte.
    const unsigned char neighbours[] = {0x00, '@', 'A', 'Z', '[', '`', 'a', 'z', '{', 0x7F, 0x80, 0xC1, 0xE1, 0xFA, 0xFF};
    for (unsigned value = 0; value < 256; ++value) {
        for (unsigned place = 0; place < 8; ++place) {
            for (const unsigned char other : neighbours) {
                unsigned char bytes[8];
                // The neighbours count up from their start value and wrap past 0xFF, so one word
                // mixes letters, borders and high bytes: from 'Z' they run on through '[' and '\'.
                for (unsigned b = 0; b < 8; ++b)
                    bytes[b] = b == place ? static_cast<unsigned char>(value) : static_cast<unsigned char>(other + b);
                uint64_t raw;
                // Copying in and out with memcpy keeps the bytes in memory order, so the
                // comparison holds on either byte order.
                std::memcpy(&raw, bytes, 8);
                const uint64_t folded = foldAsciiWord(raw);
                unsigned char got[8];
                std::memcpy(got, &folded, 8);
                for (unsigned b = 0; b < 8; ++b)
                    ASSERT_EQ(got[b], static_cast<unsigned char>(foldAscii(static_cast<char>(bytes[b]))))
                        << "byte " << value << " at " << place << " beside " << unsigned(other) << ", place " << b;
            }
        }
    }
}

TEST(DisplayFormat, NumberRule)
{
    test::useLocale("en_US");
    // The singular belongs to zero alone; one byte already reads "1 bytes".
    EXPECT_EQ(formatByteTotal(0), "0 byte");
    EXPECT_EQ(formatByteTotal(1), "1 bytes");
    EXPECT_EQ(formatByteTotal(15), "15 bytes");
    // The sum is 2^33 - 1, beyond 32 bits yet still exact in a double.
    EXPECT_EQ(formatByteTotal(4294967296.0 + 4294967295.0), "8,589,934,591 bytes");
    EXPECT_EQ(formatWholeNumber(1234567), "1,234,567");
    test::useLocale("de_DE");
    EXPECT_EQ(formatByteTotal(5000000000.0), "5.000.000.000 bytes");
}

// A text too long to show keeps its beginning and more of its end, "…"
// between, never half of a character beyond the first 65,536.
TEST(DisplayFormat, LongTextsAreShortenedInTheMiddle)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");   // two UTF-16 units
    const QString ellipsis(QChar(0x2026));
    const struct {
        QString text;
        int longest;
        QString expected;
    } cases[] = {
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghijk", 10, "abc" + ellipsis + "fghijk"},
        {"abcdefghijklmnopqrstuvwxyz", 9, "abc" + ellipsis + "vwxyz"},
        // A pair cut by the beginning or by the end is left out whole.
        {"ab" + emoji + "defghijklmnopqrstuvwxyz", 10, "ab" + ellipsis + "uvwxyz"},
        {"abcdefghijklmnopqrst" + emoji + "vwxyz", 10, "abc" + ellipsis + "vwxyz"},
        // One that fits stays.
        {"abcdefghijklmnopqrstuvw" + emoji + "yz", 10, "abc" + ellipsis + "vw" + emoji + "yz"},
    };
    // The limit counts UTF-16 units, the ellipsis included. With 10, nine units remain: three for
    // the beginning and six for the end. A pair cut at either border is dropped without a
    // replacement, so that result is one unit shorter than the limit.
    for (const auto &c : cases)
        EXPECT_EQ(gravlin::shortenedInTheMiddle(c.text, c.longest), c.expected) << c.text.toStdString();
}

TEST(DosTime, PackingRoundTripAndRange)
{
    // Seconds are even here because the packed form stores them in steps of two; an odd one would
    // not come back the same. The years 1980 and 2107 are the ends of the range.
    const DateTimeParts cases[] = {
        {1980, 1, 1, 0, 0, 0}, {1996, 9, 15, 12, 34, 56}, {2107, 12, 31, 23, 59, 58}, {2024, 2, 29, 1, 2, 4},
    };
    for (const auto &p : cases) {
        const uint32_t packed = packDosDateTime(p);
        ASSERT_NE(packed, 0u);
        DateTimeParts back;
        ASSERT_TRUE(unpackDosDateTime(packed, back));
        EXPECT_EQ(back.year, p.year);
        EXPECT_EQ(back.month, p.month);
        EXPECT_EQ(back.day, p.day);
        EXPECT_EQ(back.hour, p.hour);
        EXPECT_EQ(back.minute, p.minute);
        EXPECT_EQ(back.second, p.second);
    }
    // An odd second is rounded down, 57 to 56.
    EXPECT_EQ(packDosDateTime({1996, 9, 15, 12, 34, 57}), packDosDateTime({1996, 9, 15, 12, 34, 56}));
    // Parts outside the range or the calendar pack to 0, the same value as an unknown date: a year
    // too early, a year too late, February 29 of a common year, and month 13.
    EXPECT_EQ(packDosDateTime({1979, 12, 31, 23, 59, 59}), 0u);
    EXPECT_EQ(packDosDateTime({2108, 1, 1, 0, 0, 0}), 0u);
    EXPECT_EQ(packDosDateTime({2023, 2, 29, 0, 0, 0}), 0u);
    EXPECT_EQ(packDosDateTime({2023, 13, 1, 0, 0, 0}), 0u);
    DateTimeParts none;
    EXPECT_FALSE(unpackDosDateTime(0, none));

    // File times: the tests run with TZ=UTC.
    EXPECT_EQ(dosDateTimeFromUnix(0), 0u);                 // 1970
    EXPECT_EQ(dosDateTimeFromUnix(315532800), packDosDateTime({1980, 1, 1, 0, 0, 0}));
    // This second count no longer fits 32 bits, so the conversion has to take a 64-bit time.
    EXPECT_EQ(dosDateTimeFromUnix(4354819200LL), 0u);      // 2108-01-01
    EXPECT_EQ(dosDateTimeFromUnix(842790896), packDosDateTime({1996, 9, 15, 12, 34, 56}));
}

TEST(DisplayFormat, DatesFollowTheLocaleWithTheYearInFullAndUnknownIsEmpty)
{
    const uint32_t packed = packDosDateTime({1996, 9, 15, 14, 34, 56});
    const struct {
        const char *locale;
        const char *date;
        const char *time;
    } cases[] = {
        {"ja_JP", "1996/09/15", "14時34分56秒"},
        // Their own short formats have two-digit years ("15.09.96", "9/15/96").
        {"de_DE", "15.09.1996", "14:34:56"},
        {"en_US", "9/15/1996", nullptr},
        {"en_GB", "15/09/1996", "14:34:56"},
        // The C/POSIX locale's own form would be "15 Sep 1996".
        {"C", "1996-09-15", "14:34:56"},
    };
    for (const auto &c : cases) {
        test::useLocale(c.locale);
        EXPECT_EQ(formatDosDate(packed), QString::fromUtf8(c.date)) << c.locale;
        // The en_US row gives no expected time, so only its date is compared.
        if (c.time) {
            EXPECT_EQ(formatDosTime(packed), QString::fromUtf8(c.time)) << c.locale;
        }
        EXPECT_EQ(formatDosDate(0), "");
        EXPECT_EQ(formatDosTime(0), "");
    }
}

TEST(DisplayFormat, TheClockDayIsYearMonthDayInTwoDigitsWithTheLocalesSeparator)
{
    const struct {
        const char *locale;
        const char *day;
        const char *timeSeparator;
    } cases[] = {
        {"ja_JP", "97/03/15", ":"},
        // Day first in their own forms: the clock keeps year, month, day.
        {"de_DE", "97.03.15", ":"},
        {"en_US", "97/03/15", ":"},
        {"fi_FI", "97.03.15", "."},
        {"C", "97-03-15", ":"},
    };
    for (const auto &c : cases) {
        test::useLocale(c.locale);
        EXPECT_EQ(clockDay(QDate(1997, 3, 15)), QString::fromUtf8(c.day)) << c.locale;
        // Month 1 and day 4 must be padded with zeros to reach eight characters: three two-digit
        // fields and two separators.
        EXPECT_EQ(clockDay(QDate(2027, 1, 4)).size(), 8) << c.locale;
        EXPECT_EQ(timeSeparator(), QString::fromUtf8(c.timeSeparator)) << c.locale;
    }
    test::useLocale("ja_JP");
    // The century is dropped, and the year 2000 still shows both digits, "00".
    EXPECT_EQ(clockDay(QDate(2000, 12, 1)), "00/12/01");
}
