// Archive entries are known by their stored bytes from the listing to every
// command: entries whose names differ only in bytes that are no text are
// listed, saved, read, deleted, copied and compressed each as itself, over
// the real archiver library and real archives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/archiver_library.h"
#include "archiver/unlha_component.h"
#include "fileops/file_operations.h"
#include "fileops/unlha_archive_access.h"
#include "fileops_support.h"
#include "common/hex_text.h"
#include "lha_fixtures.h"
#include "search/archive_listing.h"
#include "search/found_file_list.h"
#include "test_support.h"

using gravlin::DeleteMode;
using gravlin::OperationContext;
using gravlin::UnlhaArchiveAccess;
using gravlin::test::FixtureEntry;
using gravlin::test::namesIn;
using gravlin::test::readFile;
using gravlin::test::ScopedEnv;
using gravlin::test::TempDir;
using gravlin::test::kArchiverLibrary;

namespace {

// The entries of the archive: stored bytes, header OS id, how the list
// shows them, and their data.
struct Entry {
    std::string stored;
    uint8_t os;
    std::string listed;
    std::string data;
};

const std::vector<Entry> kEntries = {
    {"caf\xE9.txt", 'W', "caf\\xE9.txt", "the first entry"},
    {"caf\xE8.txt", 'W', "caf\\xE8.txt", "the second entry"},
    {"\xC3\xBD.TXT", 'W', "ﾃｽ.TXT", "half-width katakana"},   // bytes that are "ý.TXT" in UTF-8
    {"\xE8\xA1\xA8.txt", 'U', "表.txt", "a Unix name"},
    {"a\tb.txt", 'W', "a\tb.txt", "a tab"},
};

class EntryNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        gravlin::setArchiverLibraryPath(kArchiverLibrary);
        std::vector<std::string> parts;
        for (const Entry &e : kEntries)
            parts.push_back(gravlin::test::level2Entry(FixtureEntry{.name = e.stored, .data = e.data, .os = e.os}));
        m_archive = m_dir.write("src/names.lzh", gravlin::test::archiveOf(parts));
    }
    void TearDown() override { gravlin::setArchiverLibraryPath({}); }

    // The archive's entries as a search lists them.
    TFile listed(const std::string &archive)
    {
        TFile list;
        gravlin::searchLzh(m_unlha, archive, list, [](const std::string &, const std::string &, const std::string &reason) {
            ADD_FAILURE() << "listing failed: " << reason;
        });
        return list;
    }

    static std::vector<std::string> namesOf(const TFile &list)
    {
        std::vector<std::string> names;
        for (const TAFile &f : list)
            names.push_back(f.Name.str());
        return names;
    }

    static std::string decoded(const std::string &archive, const std::string &name)
    {
        std::string data;
        const int result = TUnlha::DecodeEntry(archive, name, [&](const uint8_t *bytes, std::size_t length) {
            data.append(reinterpret_cast<const char *>(bytes), length);
            return true;
        });
        return result == 0 ? data : "<error " + std::to_string(result) + ">";
    }

    OperationContext context()
    {
        OperationContext context;
        context.archive = &m_access;
        context.onFailure = [](const gravlin::FileOutcome &outcome) { ADD_FAILURE() << outcome.status.message(); };
        return context;
    }

    TempDir m_dir;
    ScopedEnv m_dataHome{"XDG_DATA_HOME", m_dir.folder() + "data"};
    ScopedEnv m_tmpDir{"TMPDIR", m_dir.folder()};
    TUnlha m_unlha;
    UnlhaArchiveAccess m_access{m_unlha};
    std::string m_archive;
};

} // namespace

TEST_F(EntryNames, AreListedSavedAndReadEachAsItself)
{
    TFile list = listed(m_archive);
    std::vector<std::string> expected;
    for (const Entry &e : kEntries)
        expected.push_back(e.listed);
    EXPECT_EQ(namesOf(list), expected);

    // The saved lists keep the two names apart as well.
    for (const char *file : {"list.txt", "list.csv"}) {
        const std::string saved = m_dir.folder() + file;
        ASSERT_TRUE(list.SaveToFile(saved));
        const std::string text = readFile(saved);
        for (const Entry &e : kEntries)
            EXPECT_NE(text.find(e.listed), std::string::npos) << file << ": " << e.listed;
    }

    // The content comparison reads each entry's own bytes.
    for (const Entry &e : kEntries)
        EXPECT_EQ(decoded(m_archive, e.listed), e.data) << e.listed;
}

TEST_F(EntryNames, MarkingTheSecondOfTwoAlikeNamesDeletesThatOneOnly)
{
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(mode == DeleteMode::Trash ? "trash" : "for good");
        const std::string archive = m_dir.write(mode == DeleteMode::Trash ? "t/a.lzh" : "p/a.lzh", readFile(m_archive));
        TFile list = listed(archive);
        list.Select(1);
        const gravlin::OperationResult result = gravlin::deleteSelected(list, mode, context());
        EXPECT_EQ(result.count, 1);
        EXPECT_EQ(result.failureCount(), 0);

        const std::vector<std::string> left = namesOf(listed(archive));
        EXPECT_EQ(left, (std::vector<std::string>{"caf\\xE9.txt", "ﾃｽ.TXT", "表.txt", "a\tb.txt"}));
        EXPECT_EQ(decoded(archive, "caf\\xE9.txt"), "the first entry");
        if (mode == DeleteMode::Trash) {
            // The trash holds the second entry under its own bytes.
            EXPECT_EQ(readFile(m_dir.folder() + "data/Trash/files/caf\xE8.txt"), "the second entry");
            EXPECT_EQ(namesIn(m_dir.folder() + "data/Trash/files"), std::vector<std::string>{"caf\xE8.txt"});
        }
    }
}

TEST_F(EntryNames, CopyAndCompressKeepTheStoredBytes)
{
    TFile list = listed(m_archive);
    for (int i = 1; i < list.Count(); ++i)
        list.Select(i);

    // Copied out: the bytes that are no text stay bytes, the rest is text.
    const std::string copies = m_dir.folder() + "copies/";
    ASSERT_EQ(::mkdir(copies.c_str(), 0755), 0);
    EXPECT_EQ(gravlin::copySelected(list, copies, context()).count, 4);
    EXPECT_EQ(namesIn(copies), (std::vector<std::string>{"a\tb.txt", "caf\xE8.txt", "表.txt", "ﾃｽ.TXT"}));
    EXPECT_EQ(readFile(copies + "caf\xE8.txt"), "the second entry");
    EXPECT_EQ(readFile(copies + "ﾃｽ.TXT"), "half-width katakana");

    // Compressed into another archive: stored under exactly the bytes the
    // source stored (their path below the source archive's folder), read
    // the same way.
    const std::string packed = m_dir.folder() + "packed.lzh";
    EXPECT_EQ(gravlin::compressSelected(list, packed, context()).count, 4);
    EXPECT_EQ(namesOf(listed(packed)),
              (std::vector<std::string>{"caf\\xE8.txt", "ﾃｽ.TXT", "表.txt", "a\tb.txt"}));
    const std::string bytes = readFile(packed);
    for (int i = 1; i < static_cast<int>(kEntries.size()); ++i)
        EXPECT_NE(bytes.find(kEntries[i].stored), std::string::npos) << gravlin::hexText(kEntries[i].stored);
    EXPECT_EQ(bytes.find("caf\xE9"), std::string::npos);
    EXPECT_EQ(decoded(packed, "caf\\xE8.txt"), "the second entry");
    EXPECT_EQ(decoded(packed, "表.txt"), "a Unix name");
}
