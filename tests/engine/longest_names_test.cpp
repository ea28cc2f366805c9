#include "results/longest_names.h"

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
