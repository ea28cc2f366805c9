// The note after a search that could not read some folders: the count, the
// first folders by name, and how many more.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/messages.h"
#include "test_support.h"

namespace search_messages = gravlin::search_messages;

namespace {

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

class SearchMessages : public ::testing::Test {
protected:
    void SetUp() override { gravlin::test::useLocale("en_US"); }
};

TEST_F(SearchMessages, FoldersNotReadAreCountedAndTheFirstNamed)
{
    const std::string deep = "/data/" + std::string(3000, 'd') + "/end";
    const struct {
        uint64_t count;
        std::vector<std::string> named;
        QString expected;
    } cases[] = {
        // Without names: the count alone, as before.
        {3, {}, u8("3個のフォルダーは読めなかったため検索していません。")},
        // Every folder named: no "more".
        {2, {"/home/u/a", "/"}, u8("2個のフォルダーは読めなかったため検索していません。\n\n/home/u/a\n/")},
        // More than named: how many more, with the group separator.
        {1234, {"/x/1", "/x/2", "/x/3", "/x/4", "/x/5"},
         u8("1,234個のフォルダーは読めなかったため検索していません。\n\n/x/1\n/x/2\n/x/3\n/x/4\n/x/5\nほか1,229個")},
        // A name longer than a box can show keeps its beginning and its end.
        {1, {deep},
         u8("1個のフォルダーは読めなかったため検索していません。\n\n/data/") + QString(47, u'd') + QChar(0x2026)
             + QString(102, u'd') + u8("/end")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(search_messages::foldersNotRead(c.count, c.named), c.expected);
    }
}

} // namespace
