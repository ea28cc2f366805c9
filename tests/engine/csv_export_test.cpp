// The CSV list read back by CSV readers: every name and path, whatever its
// bytes, must come back whole, and lists of ordinary names keep their bytes.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

#include "common/display_format.h"
#include "common/dos_time.h"
#include "search/found_file_list.h"
#include "test_support.h"

using gravlin::test::readFile;
using gravlin::test::shell;
using gravlin::test::TempDir;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A strict RFC 4180 reader: records end in CR LF, a field in quotes may hold
// commas, CR, LF and doubled quotes. Fails the test on anything else.
Rows readCsv(const std::string &text)
{
    Rows rows;
    std::vector<std::string> row;
    std::string field;
    std::size_t i = 0;
    auto endField = [&] {
        row.push_back(field);
        field.clear();
    };
    while (i < text.size()) {
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "a quoted field is not closed";
                    return rows;
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r') {
                if (text[i] == '"' || text[i] == '\n') {
                    ADD_FAILURE() << "a bare field holds a quote or LF at byte " << i;
                    return rows;
                }
                field += text[i++];
            }
        }
        if (i < text.size() && text[i] == ',') {
            endField();
            ++i;
        } else if (text.compare(i, 2, "\r\n") == 0) {
            endField();
            rows.push_back(std::move(row));
            row.clear();
            i += 2;
        } else {
            ADD_FAILURE() << "a field is followed by neither a comma nor CR LF at byte " << i;
            return rows;
        }
    }
    EXPECT_TRUE(row.empty() && field.empty()) << "the last record has no CR LF";
    return rows;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Names and folders that a CSV reader would split or join wrongly unless
// they are quoted the standard way; the last ones are no UTF-8.
const std::vector<std::pair<std::string, std::string>> kAwkward = {
    {"we,ird\"name.txt", "/home/u/"},
    {"\"quoted\"", "/home/u/a \"b\",c/"},
    {"line\nbreak.txt", "/tmp/new\nline/"},
    {"carriage\rreturn", "/"},
    {"both\r\n.txt", "/x/"},
    {"\"", "/q\"/"},
    {"\"\"", "/"},
    {",", "/,/"},
    {"ends in a quote\"", "/"},
    {"bad \xff\xfe bytes", "/home/\x82\xa0/"},
    {"sjis \x95\x5c.csv", "/home/u/old.lzh"},
};

TFile listOf(const std::vector<std::pair<std::string, std::string>> &entries)
{
    TFile list;
    const uint32_t date = gravlin::packDosDateTime({2026, 12, 16, 5, 14, 8});
    int64_t size = 0;
    for (const auto &[name, path] : entries) {
        size += 1000;
        list.AddFile(name, path, size, size % 2000 ? date : 0);   // every other one of unknown date
    }
    return list;
}

} // namespace

TEST(CsvExport, AwkwardNamesReadBackWhole)
{
    TempDir dir;
    const TFile list = listOf(kAwkward);
    const std::string file = dir.folder() + "list.csv";
    ASSERT_TRUE(list.SaveToFile(file));

    const Rows rows = readCsv(readFile(file));
    ASSERT_EQ(rows.size(), kAwkward.size() + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"File Name", "Size", "Date", "Time", "Path"}));
    for (std::size_t i = 0; i < kAwkward.size(); ++i) {
        const TAFile &f = list.Items(static_cast<int>(i));
        ASSERT_EQ(rows[i + 1].size(), 5u) << hex(f.Name);
        EXPECT_EQ(rows[i + 1][0], f.Name) << hex(f.Name);
        EXPECT_EQ(rows[i + 1][1], std::to_string(f.Size));
        EXPECT_EQ(rows[i + 1][2], gravlin::formatDosDate(f.Date).toStdString());
        EXPECT_EQ(rows[i + 1][3], gravlin::formatDosTime(f.Date).toStdString());
        EXPECT_EQ(rows[i + 1][4], f.Path) << hex(f.Path);
    }
}

TEST(CsvExport, PythonsCsvModuleReadsEveryNameBack)
{
    std::string output;
    if (shell("python3 -c 'import csv' 2>/dev/null", output) != 0)
        GTEST_SKIP() << "python3 is not installed; checked with the test's own reader only";
    TempDir dir;
    const TFile list = listOf(kAwkward);
    const std::string file = dir.folder() + "list.csv";
    ASSERT_TRUE(list.SaveToFile(file));

    // Python reads the bytes that are no UTF-8 as surrogates and gives them
    // back unchanged; each row comes out as hex, one field per blank.
    const std::string script =
        "import csv, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape') as f:\n"
        "    for row in csv.reader(f, strict=True):\n"
        "        print(' '.join(x.encode('utf-8', 'surrogateescape').hex() for x in row))\n";
    const std::string scriptFile = dir.write("read.py", script);
    ASSERT_EQ(shell("python3 '" + scriptFile + "' '" + file + "'", output), 0) << output;

    std::string expected = hex("File Name") + " " + hex("Size") + " " + hex("Date") + " " + hex("Time") + " "
        + hex("Path") + "\n";
    for (const TAFile &f : list) {
        expected += hex(f.Name) + " " + hex(std::to_string(f.Size)) + " "
            + hex(gravlin::formatDosDate(f.Date).toStdString()) + " "
            + hex(gravlin::formatDosTime(f.Date).toStdString()) + " " + hex(f.Path) + "\n";
    }
    EXPECT_EQ(output, expected);
}

TEST(CsvExport, OrdinaryNamesKeepTheirBytes)
{
    // What the CSV list always was for names without quotes, CR or LF: the
    // name and path in quotes, size, date and time bare.
    const std::vector<std::pair<std::string, std::string>> ordinary = {
        {"report.doc", "/home/u/"},
        {"a name with blanks, and a comma.txt", "/home/u/my files/"},
        {"表計算.csv", "/home/u/old.lzh"},
        {"semi;colon\ttab\\backslash'single'.txt", "/"},
        {"\x82\xa0 no utf-8", "/tmp/\xff/"},
        {"", "/"},
    };
    TempDir dir;
    const TFile list = listOf(ordinary);
    const std::string file = dir.folder() + "list.csv";
    ASSERT_TRUE(list.SaveToFile(file));

    std::string expected = "\"File Name\",\"Size\",\"Date\",\"Time\",\"Path\"\r\n";
    for (const TAFile &f : list) {
        expected += "\"" + f.Name + "\"," + std::to_string(f.Size) + "," + gravlin::formatDosDate(f.Date).toStdString()
            + "," + gravlin::formatDosTime(f.Date).toStdString() + ",\"" + f.Path + "\"\r\n";
    }
    EXPECT_EQ(readFile(file), expected);
}
