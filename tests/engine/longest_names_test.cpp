#include "results/longest_names.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/found_file_list.h"

namespace {

TFile listOf(const std::vector<std::string> &names)
{
    TFile list;
    for (const std::string &name : names)
        list.AddFile(name, "/data/", 1, 0);
    return list;
}

} // namespace

TEST(LongestNames, CountsCellsAsTheGridDrawsThem)
{
    const struct {
        std::string name;
        std::size_t cells;
    } cases[] = {
        {"", 0},
        {"a.txt", 5},
        {"caf\xC3\xA9", 4},                      // é: two bytes, one cell
        {"\xE9\x95\xB7\xE3\x81\x84.txt", 8},     // 長い: three bytes each, two cells each
        {"\xF0\x9F\x93\x81", 2},                 // a four-byte character
        {"\\xff\xFF", 5},                        // a byte that is no UTF-8 counts one
    };
    for (const auto &c : cases)
        EXPECT_EQ(gravlin::nameCells(c.name), c.cells) << c.name;
}

TEST(LongestNames, TakesTheWidestInOrderWithTiesInListOrder)
{
    const TFile list = listOf({"bb", "a", "\xE9\x95\xB7\xE3\x81\x84", "dddd", "cccc", "e", "ffff"});
    // 長い takes four cells: it ties with dddd, cccc and ffff and comes first.
    EXPECT_EQ(gravlin::longestNames(list, 3),
              (std::vector<std::string>{"\xE9\x95\xB7\xE3\x81\x84", "dddd", "cccc"}));
    EXPECT_EQ(gravlin::longestNames(list, 100).size(), 7u);
    EXPECT_EQ(gravlin::longestNames(list, 100).back(), "e");
    EXPECT_TRUE(gravlin::longestNames(list, 0).empty());
    EXPECT_TRUE(gravlin::longestNames(TFile{}, 5).empty());

    // The widest far down a long list is found.
    std::vector<std::string> many(5000, "name.txt");
    many[4321] = std::string(300, 'x');
    EXPECT_EQ(gravlin::longestNames(listOf(many), 1), std::vector<std::string>{std::string(300, 'x')});
}

TEST(LongestNames, ALongListInPartsGivesTheNamesOfOnePass)
{
    // Long enough to be looked through in parts; widths that tie often and
    // across the parts' borders, CJK names among them.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> length(1, 40);
    std::uniform_int_distribution<int> kind(0, 3);
    std::vector<std::string> names;
    for (int i = 0; i < 90000; ++i) {
        const int n = length(rng);
        names.push_back(kind(rng) == 0 ? std::string(static_cast<std::size_t>(n / 2), 'w') + "\xE5\x86\x99"
                                       : std::string(static_cast<std::size_t>(n), 'a' + i % 26));
    }
    std::vector<std::size_t> positions(names.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
        return gravlin::nameCells(names[a]) > gravlin::nameCells(names[b]);
    });
    const TFile list = listOf(names);
    for (const std::size_t count : {1u, 20u, 1000u}) {
        std::vector<std::string> expected;
        for (std::size_t k = 0; k < count; ++k)
            expected.push_back(names[positions[k]]);
        for (const unsigned threads : {1u, 2u, 3u, 16u})
            EXPECT_EQ(gravlin::longestNames(list, count, threads), expected) << count << " on " << threads;
    }
}
