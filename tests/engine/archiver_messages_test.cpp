// The reasons the boxes give for the archiver's failures: every result code
// its header defines has a Japanese text of its own.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "archiver/lib/gravlin_lha.h"
#include "archiver/messages.h"
#include "archiver/unlha_component.h"
#include "test_support.h"

namespace {

// The result codes gravlin_lha.h defines ("#define GRAVLIN_LHA_<NAME> <number>"),
// read from the header itself, so that a code added there is seen here.
std::map<std::string, int> resultCodesOfTheHeader()
{
    const std::string header = gravlin::test::readFile(GRAVLIN_TEST_DATA_DIR "/../../archiver/lib/gravlin_lha.h");
    const std::regex define(R"(#define\s+GRAVLIN_LHA_([A-Z_]+)\s+(\d+))");
    std::map<std::string, int> codes;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), define); it != std::sregex_iterator(); ++it)
        codes[(*it)[1]] = std::stoi((*it)[2]);
    return codes;
}

// The ASCII words a Japanese reason may hold: names, not English.
bool onlyNamesInAscii(const std::string &text)
{
    static const std::set<std::string> allowed = {"LZH", "CRC", "GiB", "libgravlin_lha", "so"};
    const std::regex word("[A-Za-z_]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
        if (!allowed.count(it->str()))
            return false;
    }
    return true;
}

} // namespace

TEST(ArchiverReasons, EveryCodeOfTheHeaderHasAJapaneseTextOfItsOwn)
{
    using gravlin::archiver_messages::reasonFor;
    std::map<std::string, int> codes = resultCodesOfTheHeader();
    ASSERT_EQ(codes.at("OK"), GRAVLIN_LHA_OK);
    ASSERT_EQ(codes.at("STOPPED"), GRAVLIN_LHA_STOPPED);   // the header was read to its last code
    EXPECT_EQ(reasonFor(GRAVLIN_LHA_OK), "");
    codes.erase("OK");
    codes["(library not loaded)"] = TUnlha::kNotLoaded;

    const std::string unknown = reasonFor(9999);
    EXPECT_NE(unknown.find("9999"), std::string::npos) << unknown;
    std::set<std::string> seen;
    for (const auto &[name, code] : codes) {
        const std::string text = reasonFor(code);
        EXPECT_FALSE(text.empty()) << name;
        // Not the text of a code the program does not know.
        EXPECT_EQ(text.find(std::to_string(code) + "）"), std::string::npos) << name << ": " << text;
        EXPECT_TRUE(seen.insert(text).second) << name << " shares its text: " << text;
        EXPECT_TRUE(onlyNamesInAscii(text)) << name << ": " << text;
        EXPECT_NE(text.find("\xE3"), std::string::npos) << name << " has no kana: " << text;   // U+3000–U+3FFF
        EXPECT_EQ(text.find('\n'), std::string::npos) << name;
    }
}
