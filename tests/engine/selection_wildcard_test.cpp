/*
 * Checks the wildcard matching behind the wanted-name rule by comparing it with slow reference
 * functions written out in this file. Tables of fixed cases run through both matchers, so a wrong
 * expectation and a wrong matcher both show up, and random patterns then look for disagreements
 * that the tables miss. A typed pattern becomes a name part and an extension part, a file name is
 * split the same way, and both parts have to match. The last test leaves the reference out and
 * uses a pattern with many stars, where recursion would not finish in useful time.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "common/names.h"
#include "selection/condition.h"
#include "selection/wildcard.h"

using namespace gravlin;

namespace {

// The matcher as the original program walked it, recursion and all: the
// reference the fast matcher must agree with.
bool referenceCheck(const std::string &text, const std::string &pattern)
{
    if (pattern == "*")
        return true;
    // Until the first star, one index serves both strings: pattern byte i is held against text
    // byte i. A star ends this walk, since the rest is then matched by recursion on suffixes of
    // the text.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char p = pattern[i];
        if (p == '?')
            continue;
        if (p == '*') {
            // This has to come before the length test below: "ab*" matches "ab" with its star
            // standing past the last byte.
            if (i == pattern.size() - 1)
                return true;
            if (i >= text.size())
                return false;
            const std::string rest = pattern.substr(i + 1);
            // The star takes the bytes from i up to j, none when j equals i, so "a*c" matches
            // "ac". j stops before the end of the text, so the rest is never tried on an empty
            // suffix.
            for (std::size_t j = i; j < text.size(); ++j) {
                if (referenceCheck(text.substr(j), rest))
                    return true;
            }
            return false;
        }
        if (i >= text.size())
            return false;
        if (foldAscii(text[i]) != foldAscii(p))
            return false;
    }
    return text.size() <= pattern.size();
}

// Name/extension split as the original did it: the last dot, scanning from
// the start; "*" for an empty extension.
std::pair<std::string, std::string> referenceSplit(const std::string &name)
{
    std::size_t dot = std::string::npos;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A slash forgets the dots before it, so "dir.d/file" has no extension.
        if (name[i] == '.')
            dot = i;
        else if (name[i] == '/')
            dot = std::string::npos;
    }
    if (dot == std::string::npos)
        return {name, "*"};
    std::string ext = name.substr(dot + 1);
    return {name.substr(0, dot), ext.empty() ? "*" : ext};
}

bool referenceNameMatch(const std::string &fileName, const SearchPattern &pattern)
{
    const auto [name, ext] = referenceSplit(fileName);
    // A file without an extension brings the text "*", one byte, to the second check. So "*.?"
    // accepts "readme", while "*.txt" refuses it because "*" differs from "t".
    return referenceCheck(name, pattern.name) && referenceCheck(ext, pattern.ext);
}

// One part pattern against one text, by the matcher the wanted-name rule uses.
bool partMatches(std::string_view text, std::string_view pattern)
{
    return WildcardPattern(pattern).CheckPattern(text);
}

// A file name against both parts of the wanted-name pattern, as the rule
// tests each file.
bool nameMatches(std::string_view fileName, const SearchPattern &pattern)
{
    return NameMatcher(pattern).MyCompare(fileName);
}

SearchPattern patternFor(const char *typed)
{
    Condition condition;
    // Without this flag the typed text is ignored and both parts come back as "*".
    condition.wantedName = true;
    condition.namePattern = QString::fromUtf8(typed);
    return SetSearchFileName(condition);
}

std::string randomText(std::mt19937 &rng, const std::string &alphabet, int maxLength)
{
    std::uniform_int_distribution<int> length(0, maxLength);
    // Both bounds are inclusive, so the alphabet must not be empty: size() - 1 would wrap around.
    // A byte repeated in the alphabet is drawn more often.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (int n = length(rng); n > 0; --n)
        out += alphabet[pick(rng)];
    return out;
}

} // namespace

TEST(Wildcard, PartPatterns)
{
    const struct {
        const char *text;
        const char *pattern;
        bool match;
    } cases[] = {
        {"", "*", true},         {"anything", "*", true},  {"", "", true},
        {"x", "", false},        {"abc", "ABC", true},     {"abd", "abc", false},
        {"abcd", "abc", false},  {"ab", "abc", false},
        // "?" also takes a position past the end of the text.
        {"a", "a??", true},      {"ab", "a??", true},      {"abc", "a??", true},
        {"abcd", "a??", false},  {"a", "?a", false},       {"", "?", true},
        // A "*" before the end needs a byte at its position.
        {"ac", "a*c", true},     {"abbc", "a*c", true},    {"ab", "a*c", false},
        {"a", "a*?", false},     {"ab", "a*?", true},      {"ab", "ab*", true},
        {"a", "a**", false},     {"ab", "a**", true},      {"", "*?", false},
        {"", "*a", false},       {"a", "*a", true},        {"bab", "*a", false},
        {"abXcd", "a*c?", true}, {"abXc", "a*c?", true},   {"abXcde", "a*c?", false},
        // "?" is one byte: a two-byte character takes two.
        {"\xc3\xa9", "?", false}, {"\xc3\xa9", "??", true}, {"\xc3\xa9", "\xc3\x89", false},
    };
    // The same expectation is put to both matchers, which ties the reference to the table before
    // the random tests rely on it.
    for (const auto &c : cases) {
        EXPECT_EQ(partMatches(c.text, c.pattern), c.match) << '"' << c.text << "\" vs \"" << c.pattern << '"';
        EXPECT_EQ(referenceCheck(c.text, c.pattern), c.match) << "reference: " << c.text << " vs " << c.pattern;
    }
}

TEST(Wildcard, NameSplit)
{
    const struct {
        const char *name;
        const char *namePart;
        const char *extPart;
    } cases[] = {
        {"a.txtb.txt", "a.txtb", "txt"}, {"readme", "readme", "*"}, {"abc.", "abc", "*"},
        {".txt", "", "txt"},             {"x.tar.gz", "x.tar", "gz"}, {"", "", "*"},
        {"dir.d/file", "dir.d/file", "*"}, {"\xe8\xa1\xa8.csv", "\xe8\xa1\xa8", "csv"},
    };
    for (const auto &c : cases) {
        const NameParts parts = splitName(c.name);
        EXPECT_EQ(parts.name, c.namePart) << c.name;
        EXPECT_EQ(parts.ext, c.extPart) << c.name;
    }
}

TEST(Wildcard, SearchPatternFromTheDialog)
{
    Condition condition;
    condition.namePattern = QStringLiteral("abc.txt");
    // Not checked: every name is wanted, whatever the field holds.
    SearchPattern p = SetSearchFileName(condition);
    EXPECT_EQ(p.name, "*");
    EXPECT_EQ(p.ext, "*");
    condition.wantedName = true;
    // With the rule switched on, an empty field still wants every name.
    condition.namePattern.clear();
    p = SetSearchFileName(condition);
    EXPECT_EQ(p.name, "*");
    EXPECT_EQ(p.ext, "*");

    const struct {
        const char *typed;
        const char *name;
        const char *ext;
    } cases[] = {
        {"abc", "abc", "*"}, {"abc.", "abc", "*"}, {".txt", "", "txt"},
        {"*.tar.gz", "*.tar", "gz"}, {"*.?", "*", "?"}, {"表*.csv", "\xe8\xa1\xa8*", "csv"},
    };
    for (const auto &c : cases) {
        p = patternFor(c.typed);
        EXPECT_EQ(p.name, c.name) << c.typed;
        EXPECT_EQ(p.ext, c.ext) << c.typed;
    }
}

TEST(Wildcard, WantedNameTable)
{
    const struct {
        const char *pattern;
        const char *fileName;
        bool match;
    } cases[] = {
        {"abc", "abc", true},       {"abc", "ABC.TXT", true},  {"abc", "abc.doc", true},
        {"abc", "abcd", false},     {"abc.", "abc", true},     {"abc.", "ABC.TXT", true},
        {"abc.", "abc.doc", true},  {".txt", ".txt", true},    {".txt", ".TXT", true},
        {".txt", "a.txt", false},   {".txt", "txt", false},    {"*.txt", "readme", false},
        {"*.txt", "readme.TXT", true}, {"*.?", "readme", true}, {"*.?", "a.b", true},
        {"*.?", "a.bc", false},     {"a??", "a", true},        {"a??", "abc.x", true},
        {"a??", "abcd", false},     {"?a", "a", false},        {"a*c", "ac", true},
        {"a*c", "abbc.txt", true},  {"a*?", "a", false},       {"ab*", "ab", true},
        {"a.txtb.txt", "a.txtb.txt", true}, {"a.txtb", "a.txtb.txt", false},
        {"*", "anything.at.all", true}, {"*", ".hidden", true},
    };
    for (const auto &c : cases) {
        // The pattern takes the same route as typed text, so "abc." gets the extension "*" and
        // accepts "abc.doc".
        const SearchPattern pattern = patternFor(c.pattern);
        EXPECT_EQ(nameMatches(c.fileName, pattern), c.match) << c.pattern << " vs " << c.fileName;
        EXPECT_EQ(referenceNameMatch(c.fileName, pattern), c.match) << "reference: " << c.pattern;
    }
}

TEST(Wildcard, AgreesWithTheReferenceOnRandomPatterns)
{
    // The fixed seed repeats the same sequence on each run, so a mismatch can be reproduced.
    std::mt19937 rng(20240517);
    int matched = 0;
    for (int round = 0; round < 300000; ++round) {
        // Two of the six bytes are stars, and the mixed case in both alphabets exercises the
        // folding.
        const std::string pattern = randomText(rng, "aAb?**", 7);
        const std::string text = randomText(rng, "aBb", 8);
        const bool expected = referenceCheck(text, pattern);
        matched += expected;
        ASSERT_EQ(partMatches(text, pattern), expected) << '"' << text << "\" vs \"" << pattern << '"';
    }
    // The alphabets were chosen so that both outcomes are common.
    EXPECT_GT(matched, 30000);
    // The bounds are 10% and 90% of the 300000 rounds. Agreement would prove little if nearly
    // every pair had the same outcome.
    EXPECT_LT(matched, 270000);

    // Longer texts, where the pieces between stars can fit in many places.
    for (int round = 0; round < 30000; ++round) {
        const std::string pattern = randomText(rng, "ab??***", 10);
        const std::string text = randomText(rng, "aab", 16);
        ASSERT_EQ(partMatches(text, pattern), referenceCheck(text, pattern))
            << '"' << text << "\" vs \"" << pattern << '"';
    }

    for (int round = 0; round < 100000; ++round) {
        SearchPattern pattern;
        pattern.name = randomText(rng, "a?*", 4);
        pattern.ext = randomText(rng, "b?*", 3);
        // A typed pattern never yields an empty extension part, so the random one is brought into
        // the same form. An empty name part is left alone, since ".txt" yields one.
        if (pattern.ext.empty())
            pattern.ext = "*";
        const std::string fileName = randomText(rng, "aAb.", 8);
        ASSERT_EQ(nameMatches(fileName, pattern), referenceNameMatch(fileName, pattern))
            << pattern.name << "." << pattern.ext << " vs " << fileName;
    }
}

TEST(Wildcard, ManyStarsStayFast)
{
    // The recursive walk would try on the order of 200^30 placements here.
    std::string pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "*a";
    pattern += "*b";
    const std::string text(200, 'a');
    // No "b" exists in the text, so a backtracking matcher would have to exhaust every placement
    // before refusing.
    EXPECT_FALSE(partMatches(text, pattern));
    EXPECT_TRUE(partMatches(text + "b", pattern));
    EXPECT_TRUE(partMatches(text + "B", pattern));
    // Thirty "a"s are needed before the "b".
    EXPECT_FALSE(partMatches(std::string(29, 'a') + "b", pattern));
    // Each star may take nothing, so 31 bytes are just enough for the 31 letters of the pattern.
    EXPECT_TRUE(partMatches(std::string(30, 'a') + "b", pattern));
}
