// Decoding one archive entry into the caller's callback through the archiver
// library and TUnlha::DecodeEntry: the same bytes as an extraction, no file
// written, damaged entries and a stopping caller reported.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include "archiver/archiver_library.h"
#include "archiver/lib/gravlin_lha.h"
#include "archiver/unlha_component.h"
#include "lha_fixtures.h"
#include "selection/content_reader.h"
#include "test_support.h"

namespace fs = std::filesystem;
using gravlin::test::FixtureEntry;
using gravlin::test::TempDir;
using gravlin::test::kArchiverLibrary;

namespace {

std::string sample(const std::string &name)
{
    return std::string(GRAVLIN_SAMPLES_DIR) + "/" + name;
}

class EntryDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        gravlin::setArchiverLibraryPath(kArchiverLibrary);
        ASSERT_TRUE(TUnlha::Load());
    }
    void TearDown() override { gravlin::setArchiverLibraryPath({}); }

    static int decode(const std::string &archive, const std::string &name, std::string &data)
    {
        data.clear();
        return TUnlha::DecodeEntry(archive, name, [&](const uint8_t *bytes, std::size_t length) {
            data.append(reinterpret_cast<const char *>(bytes), length);
            return true;
        });
    }

    static std::vector<gravlin::ListedEntry> listed(const std::string &archive)
    {
        TUnlha unlha;
        unlha.Command = TUnlha::cmdView;
        unlha.ARCFileName = archive;
        unlha.Execute();
        return gravlin::readListedEntries(unlha.OutputLines);
    }
};

} // namespace

// Every entry of the good samples decodes to exactly the bytes an extraction
// writes, with the size and CRC the listing shows, and leaves no file behind.
TEST_F(EntryDecode, SameBytesAsExtraction)
{
    for (const char *archive : {"s1_level0_lh5.lzh", "s2_level1_sjis_dir.lzh", "s3_level2_stored_empty_lh5.lzh",
                                "s4_level2_windows_style.lzh"}) {
        SCOPED_TRACE(archive);
        const std::vector<gravlin::ListedEntry> entries = listed(sample(archive));
        ASSERT_FALSE(entries.empty());
        for (const gravlin::ListedEntry &entry : entries) {
            SCOPED_TRACE(entry.name);
            TempDir out;
            std::string data;
            ASSERT_EQ(decode(sample(archive), entry.name, data), GRAVLIN_LHA_OK);
            EXPECT_EQ(data.size(), entry.size);
            EXPECT_EQ(gravlin::test::plainCrc16(data), entry.crc);
            EXPECT_TRUE(fs::is_empty(out.path()));

            TUnlha unlha;
            unlha.Command = TUnlha::cmdExtract;
            unlha.ARCFileName = sample(archive);
            unlha.ARCPattern = entry.name;
            unlha.BaseDirName = out.folder();
            ASSERT_EQ(unlha.Execute(), 0);
            EXPECT_EQ(gravlin::test::readFile(out.folder() + entry.name), data);
        }
    }
}

TEST_F(EntryDecode, FailuresAreReported)
{
    TempDir dir;
    const std::string good = gravlin::test::randomBytes(5000, 7);
    FixtureEntry wrongCrc{.name = "wrong.bin", .data = good, .crc = static_cast<uint16_t>(gravlin::test::plainCrc16(good) ^ 1)};
    const std::string archive = dir.write("made.lzh", gravlin::test::archiveOf({gravlin::test::level2Entry(
                                                          FixtureEntry{.name = "good.bin", .data = good}),
                                                      gravlin::test::level2Entry(wrongCrc)}));
    // The packed data of the only entry is cut short.
    std::string whole = gravlin::test::archiveOf({gravlin::test::level2Entry(FixtureEntry{.name = "cut.bin", .data = good})});
    const std::string cut = dir.write("cut.lzh", whole.substr(0, whole.size() - 1000));

    struct Case {
        std::string archive;
        std::string name;
        int result;
    } cases[] = {
        {sample("s5_level1_bad_crc.lzh"), "GOOD.TXT", GRAVLIN_LHA_OK},
        {sample("s5_level1_bad_crc.lzh"), "BROKEN.TXT", GRAVLIN_LHA_CRC_ERROR},
        {archive, "good.bin", GRAVLIN_LHA_OK},
        {archive, "wrong.bin", GRAVLIN_LHA_CRC_ERROR},
        {cut, "cut.bin", GRAVLIN_LHA_DAMAGED},
        {archive, "missing.bin", GRAVLIN_LHA_NOT_FOUND},
        {archive, "GOOD.BIN", GRAVLIN_LHA_NOT_FOUND},    // exact names only
        {archive, "*.bin", GRAVLIN_LHA_NOT_FOUND},       // no wildcards
        {dir.folder() + "none.lzh", "a", GRAVLIN_LHA_CANNOT_OPEN},
        {archive, "", GRAVLIN_LHA_BAD_ARGUMENTS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive + " " + c.name);
        std::string data;
        EXPECT_EQ(decode(c.archive, c.name, data), c.result);
        if (c.result == GRAVLIN_LHA_OK) {
            EXPECT_EQ(data.size(), c.name == "good.bin" ? good.size() : 18u);
        }
    }
}

// The caller may stop after any piece; an exception thrown by its callback
// reaches it again instead of crossing the library.
TEST_F(EntryDecode, CallerStops)
{
    int calls = 0;
    EXPECT_EQ(TUnlha::DecodeEntry(sample("s3_level2_stored_empty_lh5.lzh"), "log.txt",
                                  [&](const uint8_t *, std::size_t) {
                                      ++calls;
                                      return false;
                                  }),
              GRAVLIN_LHA_STOPPED);
    EXPECT_EQ(calls, 1);

    EXPECT_THROW(TUnlha::DecodeEntry(sample("s1_level0_lh5.lzh"), "letter.txt",
                                     [](const uint8_t *, std::size_t) -> bool { throw std::runtime_error("x"); }),
                 std::runtime_error);

    // An empty entry is decoded without a single call.
    calls = 0;
    EXPECT_EQ(TUnlha::DecodeEntry(sample("s3_level2_stored_empty_lh5.lzh"), "zero.txt",
                                  [&](const uint8_t *, std::size_t) { return ++calls, true; }),
              GRAVLIN_LHA_OK);
    EXPECT_EQ(calls, 0);
}

// Entries decoded one after another from one archive: each the right one,
// the first of two of one name, and an archive changed in between (replaced,
// or rewritten in place at the same size) is read as it is now.
TEST_F(EntryDecode, OneArchiveEntryAfterEntry)
{
    TempDir dir;
    std::vector<std::string> entries;
    std::vector<std::string> contents;
    for (int i = 0; i < 600; ++i) {
        contents.push_back(gravlin::test::randomBytes(100 + static_cast<std::size_t>(i % 7), static_cast<uint32_t>(i)));
        entries.push_back(gravlin::test::level2Entry(
            FixtureEntry{.name = "e" + std::to_string(i) + ".bin", .data = contents.back()}));
    }
    entries.push_back(gravlin::test::level2Entry(FixtureEntry{.name = "e5.bin", .data = "a later entry of that name"}));
    const std::string archive = dir.write("many.lzh", gravlin::test::archiveOf(entries));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 600; i += round == 0 ? 1 : 37) {
            std::string data;
            ASSERT_EQ(decode(archive, "e" + std::to_string(i) + ".bin", data), GRAVLIN_LHA_OK) << i;
            ASSERT_EQ(data, contents[static_cast<std::size_t>(i)]) << i;
        }
    }

    const std::string one = gravlin::test::randomBytes(3000, 100), two = gravlin::test::randomBytes(3000, 101);
    const auto pair = [](const std::string &first, const std::string &second) {
        return gravlin::test::archiveOf({gravlin::test::level2Entry(FixtureEntry{.name = "x", .data = first}),
                                         gravlin::test::level2Entry(FixtureEntry{.name = "y", .data = second})});
    };
    const std::string swapped = dir.write("swapped.lzh", pair(one, two));
    std::string data;
    ASSERT_EQ(decode(swapped, "x", data), GRAVLIN_LHA_OK);
    EXPECT_EQ(data, one);

    // Replaced by another file of the same size.
    dir.write("next.lzh", pair(two, one));
    fs::rename(dir.path() / "next.lzh", swapped);
    ASSERT_EQ(decode(swapped, "x", data), GRAVLIN_LHA_OK);
    EXPECT_EQ(data, two);

    // Rewritten in place: the same file, a new modification time.
    struct stat before {};
    ASSERT_EQ(::stat(swapped.c_str(), &before), 0);
    dir.write("swapped.lzh", pair(one, two));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, swapped.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(swapped.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(decode(swapped, "x", data), GRAVLIN_LHA_OK);
    EXPECT_EQ(data, one);
    EXPECT_EQ(decode(swapped, "z", data), GRAVLIN_LHA_NOT_FOUND);
}

TEST(EntryDecodeLibrary, MissingLibrary)
{
    gravlin::setArchiverLibraryPath("/nonexistent/libgravlin_lha.so");
    EXPECT_EQ(TUnlha::DecodeEntry(sample("s1_level0_lh5.lzh"), "letter.txt",
                                  [](const uint8_t *, std::size_t) { return true; }),
              TUnlha::kNotLoaded);
    gravlin::setArchiverLibraryPath({});
}
