// The archiver library's stages on their own: CRC, names, header reading of
// real and damaged archives, Huffman tables, and the -lh5- encoder decoded
// back by liblhasa.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archiver/lib/archive_ops.h"
#include "archiver/lib/byte_source.h"
#include "archiver/lib/crc16.h"
#include "archiver/lib/entry_decoder.h"
#include "archiver/lib/entry_time.h"
#include "archiver/lib/header_reader.h"
#include "archiver/lib/header_writer.h"
#include "archiver/lib/huffman.h"
#include "archiver/lib/lh5_encoder.h"
#include "archiver/lib/name_codec.h"
#include "lha_fixtures.h"
#include "test_support.h"

using namespace gravlin::lha;
using gravlin::test::randomBytes;
using gravlin::test::readFile;
using gravlin::test::someText;

namespace {

// GRAVLIN_SAMPLES_DIR comes from the build as a string literal; wrapping it in std::string first
// is what makes the + join text.
std::string sample(const char *name)
{
    return readFile(std::string(GRAVLIN_SAMPLES_DIR) + "/" + name);
}

// Parses an archive held in memory. The source is given a pointer into bytes and ends with the
// call, so a caller may pass a temporary such as a substr() result.
Status readBytes(const std::string &bytes, ArchiveLayout &layout)
{
    MemorySource source(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return readArchive(source, layout);
}

// Two lower-case digits for each byte, so names with control bytes or broken text can be compared
// and printed. The loop variable must be unsigned: as a signed char, 0x95 would be negative and
// index before the digit table.
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Packs data with Lh5Encoder and returns what its sink received. The sink's true return tells the
// encoder to go on, and the checks inside mean that a failed write also fails the calling test.
std::string pack(const std::string &data, EncoderSettings settings = {})
{
    std::string packed;
    Lh5Encoder encoder(
        [&](const uint8_t *p, std::size_t n) {
            packed.append(reinterpret_cast<const char *>(p), n);
            return true;
        },
        settings);
    // Feed in uneven pieces: the encoder must not depend on how input arrives.
    std::size_t at = 0;
    // Piece sizes run 1, 10, 37, 118, 361 and so on: odd and even lengths at shifting offsets to
    // begin with, then growth fast enough that megabytes of input take few calls. The last piece
    // is cut to what is left.
    std::size_t piece = 1;
    while (at < data.size()) {
        const std::size_t n = std::min(piece, data.size() - at);
        EXPECT_TRUE(encoder.write(reinterpret_cast<const uint8_t *>(data.data() + at), n));
        at += n;
        piece = piece * 3 + 7;
    }
    // The size comparison below has to wait for finish(): until then the encoder may still hold
    // data it has not passed to the sink.
    EXPECT_TRUE(encoder.finish());
    EXPECT_EQ(encoder.packedSize(), packed.size());
    return packed;
}

// Decodes packed -lh5- data with liblhasa.
Status unpack(const std::string &packed, const std::string &original, std::string &decoded)
{
    // The header is filled in by hand and the packed stream is the whole source, hence offset 0. A
    // failure here therefore points at the encoder or decoder and not at header reading.
    EntryHeader entry;
    entry.method = "-lh5-";
    entry.dataOffset = 0;
    entry.packedSize = packed.size();
    entry.originalSize = original.size();
    // The CRC is taken over the original, so decodeEntry itself reports CrcError when the decoded
    // bytes differ, before the caller compares anything.
    entry.crc = crc16(original.data(), original.size());
    MemorySource source(reinterpret_cast<const uint8_t *>(packed.data()), packed.size());
    // The sink only appends, so leftovers from an earlier call would end up in front of the new
    // data.
    decoded.clear();
    return decodeEntry(source, entry, [&](const uint8_t *p, std::size_t n) {
        decoded.append(reinterpret_cast<const char *>(p), n);
        return true;
    });
}



} // namespace

// Checks the library's CRC and the fixtures' plain one against the same constants. The other tests
// rely on the plain one to build valid archives, so an error in it has to show here first.
TEST(Crc16, KnownValuesAndPieces)
{
    // The values can be worked by hand. For "a" the register starts as 0x61, and eight shifts,
    // with 0xA001 mixed in whenever a 1 bit drops out, leave 0xE8C1. Empty input leaves the
    // starting value 0.
    struct Case {
        std::string data;
        uint16_t crc;
    } cases[] = {{"", 0x0000}, {"123456789", 0xBB3D}, {"hello world\n", 0x9778}, {"a", 0xE8C1}};
    for (const Case &c : cases) {
        EXPECT_EQ(crc16(c.data.data(), c.data.size()), c.crc) << c.data;
        EXPECT_EQ(gravlin::test::plainCrc16(c.data), c.crc) << c.data;
    }
    // Any split into pieces gives the CRC of the whole (the 8-byte steps and
    // the byte steps must agree).
    const std::string data = randomBytes(1000, 1);
    const uint16_t whole = gravlin::test::plainCrc16(data);
    // Cuts of 7, 8 and 9 fall around the 8-byte step, 0 makes the first piece empty so that the
    // start value must come back unchanged, and 999 leaves a single byte for the second call.
    for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u}) {
        const uint16_t first = crc16Update(0, data.data(), cut);
        EXPECT_EQ(crc16Update(first, data.data() + cut, data.size() - cut), whole) << cut;
    }
}

TEST(NameCodec, ReadsEachNameInTheCodingItsHeaderGivesAndKeepsDistinctBytesDistinct)
{
    // The os value is the header's system byte, which settles how ambiguous bytes are read: C3 BD
    // is two half-width katakana under 'W', 'M' or 0 but one Latin letter under 'U'. Expected
    // names are UTF-8, with a byte that is no character written as \xNN.
    struct Case {
        std::string dir;
        std::string file;
        uint8_t os;
        std::string listed;
    } cases[] = {
        {"", "plain.txt", 'W', "plain.txt"},
        {"", "\x83\x5C\x95\x5C.txt", 'W', "ソ表.txt"},                 // Shift-JIS with 0x5C trail bytes
        {"", "\x83\x41\x83\x43.TXT", 0, "アイ.TXT"},                    // letter-like trail bytes, case kept
        // Half-width katakana whose bytes happen to be UTF-8 ("ý"): Shift-JIS
        // unless the header says Unix.
        {"", "\xC3\xBD.TXT", 'W', "ﾃｽ.TXT"},
        {"", "\xC3\xBD.TXT", 'M', "ﾃｽ.TXT"},
        {"", "\xC3\xBD.TXT", 0, "ﾃｽ.TXT"},
        {"", "\xC3\xBD.TXT", 'U', "ý.TXT"},
        {"", "\xE8\xA1\xA8.txt", 'U', "表.txt"},
        {"", "\xC4\x80.txt", 'W', "Ā.txt"},                             // UTF-8 only: read as UTF-8
        {"", "\x95\x5C.txt", 'U', "表.txt"},                            // Unix, but Shift-JIS only
        // CP932 has some characters under two codes: the one it writes back
        // is shown as the character, the other by its bytes.
        {"", "\xFA\x5C", 'W', "纊"},
        {"", "\xED\x40", 'W', "\\xED@"},
        // Neither: each byte that is no character is shown by its value.
        {"", "caf\xE9.txt", 'W', "caf\\xE9.txt"},
        {"", "caf\xE8.txt", 'W', "caf\\xE8.txt"},
        {"", "caf\xE9.txt", 'U', "caf\\xE9.txt"},
        {"", "bad\x80\xFD", 0, "bad\\x80\\xFD"},
        // A tab is kept; other control characters would break the line.
        {"", "a\tb.txt", 'W', "a\tb.txt"},
        {"", "line\nbreak\r.txt", 'W', "line\\x0Abreak\\x0D.txt"},
        {"", "del\x7F", 'U', "del\\x7F"},
        // Folders: 0xFF, and "\" or "/" at a character boundary.
        {"dir\xFFsub\xFF", "a.txt", 'W', "dir/sub/a.txt"},
        {"dir", "a.txt", 0, "dir/a.txt"},
        {"", "DIR\\SUB\\A.TXT", 0, "DIR/SUB/A.TXT"},
        {"\x8D\xEC\x8B\xC6\xFF", "\x95\x5C.csv", 'W', "作業/表.csv"},
    };
    for (const Case &c : cases) {
        // The trace shows bytes as hex because the names are often not printable; the system byte
        // appears as a number, 87 for 'W'.
        SCOPED_TRACE(hex(c.dir + c.file) + " os " + std::to_string(c.os));
        const EntryName name = readEntryName(c.dir, c.file, c.os);
        EXPECT_EQ(name.listed, c.listed);
        EXPECT_TRUE(isValidUtf8(name.listed));
        // Without a folder part or separators the stored name must equal the header's bytes. The
        // search for 0x5C also finds it as the second byte of a Shift-JIS character, so those
        // names skip this check; the one after the loop covers such a character.
        if (c.dir.empty() && c.file.find('\\') == std::string::npos) {
            EXPECT_EQ(hex(name.stored), hex(c.file));
        }
    }
    // The folder's 0xFF becomes "/", while the 0x5C inside the two-byte character 83 5C stays.
    // Replacing backslashes byte by byte would split that character into a folder and an empty
    // name.
    EXPECT_EQ(hex(readEntryName("d\xFF", "\x83\x5C", 'W').stored), hex("d/\x83\x5C"));
    // Where bytes are no text the file name on disk keeps them.
    EXPECT_EQ(hex(nameOnDisk("caf\\xE9.txt")), hex("caf\xE9.txt"));
    // Readable names pass through unchanged, their "/" included. The next check shows a \x0A
    // escape turned back into the newline byte it stood for.
    EXPECT_EQ(nameOnDisk("作業/表.csv"), "作業/表.csv");
    EXPECT_EQ(nameOnDisk("a\tb\\x0A"), "a\tb\n");
}

// The reverse direction: a name on disk becomes header bytes plus the system byte that makes a
// reader choose the right coding. Both results must fit together, since the same bytes can mean
// different names under 'W' and 'U'.
TEST(NameCodec, WritesShiftJisWhenItReadsBackAndSaysUnixForOtherUtf8)
{
    struct Case {
        std::string name;
        std::string stored;
        uint8_t os;
    } cases[] = {
        {"表計算.csv", "\x95\x5C\x8C\x76\x8E\x5A.csv", 'W'},
        {"report.txt", "report.txt", 'W'},
        {"über.txt", "über.txt", 'U'},          // no Shift-JIS: UTF-8, said so
        {"ﾂｱ", "\xC2\xB1", 'W'},                // Shift-JIS, read as such under 'W'
        {"ｱｲｳ.txt", "\xB1\xB2\xB3.txt", 'W'},
        {"a\tb.txt", "a\tb.txt", 'W'},
        {"caf\xE9.txt", "caf\xE9.txt", 'W'},    // no text: kept as it is
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Zero is none of the expected values, so an encoder that forgot to set os would be
        // noticed.
        uint8_t os = 0;
        const std::string stored = encodeNameForArchive(c.name, os);
        EXPECT_EQ(hex(stored), hex(c.stored));
        EXPECT_EQ(os, c.os);
        // Closes the circle: stored bytes and system byte are listed, then turned back into the
        // disk name. For caf\xE9.txt the listing holds the escape \xE9 and nameOnDisk restores the
        // single byte, so a name that is no text survives too.
        EXPECT_EQ(nameOnDisk(listedName({}, stored, os)), c.name);
    }
}

// One entry of a sample archive as it should be read. Several rows may name the same file, with
// index giving the entry's place in it.
struct ExpectedEntry {
    const char *file;
    std::size_t index;
    int level;
    const char *method;
    const char *storedHex;   // directory bytes + file name bytes
    const char *shown;
    uint64_t size;
    uint64_t packed;
    uint16_t crc;
};

// Compares header fields of sample archives at levels 0, 1 and 2 with fixed values. Packed data is
// not decoded here, so an entry's CRC is checked as a stored number and not against its contents.
TEST(HeaderReader, ReadsTheFixturesExactly)
{
    const ExpectedEntry expected[] = {
        {"s1_level0_lh5.lzh", 0, 0, "-lh5-", "6c65747465722e747874", "letter.txt", 6000, 1191, 0x1d50},
        {"s1_level0_lh5.lzh", 1, 0, "-lh5-", "646174612e637376", "data.csv", 3155, 1192, 0x8e9e},
        {"s2_level1_sjis_dir.lzh", 0, 1, "-lhd-", "83748348838b835fff", "フォルダ/", 0, 0, 0},
        {"s2_level1_sjis_dir.lzh", 1, 1, "-lh0-", "83748348838b835fff6c6973742e747874", "フォルダ/list.txt", 17, 17, 0x8965},
        {"s2_level1_sjis_dir.lzh", 2, 1, "-lh5-", "83748348838b835fff838183822e747874", "フォルダ/メモ.txt", 420, 31, 0x3a05},
        {"s3_level2_stored_empty_lh5.lzh", 0, 2, "-lh0-", "70686f746f2e726177", "photo.raw", 3000, 3000, 0x3543},
        {"s3_level2_stored_empty_lh5.lzh", 1, 2, "-lh0-", "7a65726f2e747874", "zero.txt", 0, 0, 0},
        {"s3_level2_stored_empty_lh5.lzh", 2, 2, "-lh5-", "6c6f672e747874", "log.txt", 12000, 2293, 0x0cb2},
        {"s4_level2_windows_style.lzh", 0, 2, "-lh5-", "7265706f72742e747874", "report.txt", 9000, 1568, 0x3f0d},
        {"s4_level2_windows_style.lzh", 1, 2, "-lh5-", "8dec8bc6ff955c8c768e5a2e637376", "作業/表計算.csv", 1500, 22, 0xda80},
        {"s5_level1_bad_crc.lzh", 0, 1, "-lh0-", "474f4f442e545854", "GOOD.TXT", 18, 18, 0xdc63},
        {"s5_level1_bad_crc.lzh", 1, 1, "-lh5-", "42524f4b454e2e545854", "BROKEN.TXT", 4000, 765, 0x01c9},
    };
    for (const ExpectedEntry &e : expected) {
        SCOPED_TRACE(std::string(e.file) + " #" + std::to_string(e.index));
        ArchiveLayout layout;
        ASSERT_TRUE(readBytes(sample(e.file), layout).ok());
        // Has to be an ASSERT: with too few entries the lookup below would read past the end of
        // the vector.
        ASSERT_LT(e.index, layout.entries.size());
        const EntryHeader &entry = layout.entries[e.index];
        EXPECT_EQ(entry.level, e.level);
        EXPECT_EQ(entry.method, e.method);
        // Brings the folder bytes to one form, ending in 0xFF, so that the table need not care
        // whether the header wrote the last separator. The cast matters because back() returns a
        // char, which where signed holds this byte as -1 and would never equal 0xFF.
        const std::string dir = entry.rawDir.empty() || static_cast<unsigned char>(entry.rawDir.back()) == 0xFF
            ? entry.rawDir
            : entry.rawDir + "\xFF";
        EXPECT_EQ(hex(dir + entry.rawFile), e.storedHex);
        EXPECT_EQ(listedName(entry.rawDir, entry.rawFile, entry.osId), e.shown);
        EXPECT_EQ(entry.originalSize, e.size);
        EXPECT_EQ(entry.packedSize, e.packed);
        EXPECT_EQ(entry.crc, e.crc);
    }
}

// Cuts sample archives at every length short of the whole and requires success exactly at the ends
// of entries. It guards both ways: damage must not pass as a shorter archive, and a missing end
// byte must not be called damage.
TEST(HeaderReader, EveryTruncationFailsCleanlyOrEndsAtAnEntry)
{
    for (const char *file : {"s1_level0_lh5.lzh", "s2_level1_sjis_dir.lzh", "s3_level2_stored_empty_lh5.lzh",
                             "s4_level2_windows_style.lzh"}) {
        const std::string bytes = sample(file);
        ArchiveLayout full;
        ASSERT_TRUE(readBytes(bytes, full).ok());
        // The permitted cuts come from reading the whole file, so this relies on endOffset() being
        // right. Length 0 is not among them, as an empty file counts as damaged.
        std::vector<uint64_t> boundaries;
        for (const EntryHeader &entry : full.entries)
            boundaries.push_back(entry.endOffset());
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            ArchiveLayout layout;
            const Status s = readBytes(bytes.substr(0, cut), layout);
            // A plain end of file right after an entry is a complete archive
            // (many writers leave out the end byte); anything else is damage.
            const bool atBoundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
            // Comparing the two flags for equality also catches a cut between entries that is
            // wrongly refused, which a plain check for failure would miss.
            EXPECT_EQ(s.ok(), atBoundary) << file << " cut at " << cut << ": " << s.message();
            if (!s.ok()) {
                EXPECT_FALSE(s.message().empty());
            }
        }
    }
}

// Each kind of damage must give Damaged together with a message naming its cause. Just a word or
// phrase of the message is compared, so the wording around it can change.
TEST(HeaderReader, DamagedHeadersAreReported)
{
    const std::string s2 = sample("s2_level1_sjis_dir.lzh");
    const std::string s3 = sample("s3_level2_stored_empty_lh5.lzh");
    std::string checksum = s2;
    // Byte 1 of a level-0 or level-1 header is the sum of the bytes that follow. Changing the
    // stored sum instead of the content leaves the other fields valid, so nothing else can be
    // blamed.
    checksum[1] = static_cast<char>(checksum[1] ^ 0x01);        // level-1 header checksum
    std::string headerCrc = s3;
    // Bytes 7 to 10 hold the packed size, lowest byte first, so this bit adds 0x40000000 and 3000
    // becomes more than a gigabyte. The reader must blame the header CRC and not data that runs
    // past the end of the file.
    headerCrc[10] = static_cast<char>(headerCrc[10] ^ 0x40);    // packed size, covered by the header CRC
    std::string level = s3;
    // Two size bytes, a five-byte method, three four-byte fields and the attribute byte come
    // first, which puts the level at offset 20.
    level[20] = 7;                                              // unknown header level
    struct Case {
        const char *what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"empty file", "", "empty"},
        {"text file", "just some text, no archive at all", "not an LZH archive"},
        {"checksum", checksum, "checksum"},
        {"header CRC", headerCrc, "header CRC"},
        {"level", level, "level"},
    };
    for (const Case &c : cases) {
        ArchiveLayout layout;
        const Status s = readBytes(c.bytes, layout);
        EXPECT_EQ(s.code(), Code::Damaged) << c.what;
        EXPECT_NE(s.message().find(c.message), std::string::npos) << c.what << ": " << s.message();
    }
}

// Covers the least an archive can be, a single zero byte, and then an entry with foreign bytes on
// both sides.
TEST(HeaderReader, EmptyArchiveStubAndTrailer)
{
    ArchiveLayout layout;
    EXPECT_TRUE(readBytes(std::string(1, '\0'), layout).ok());
    EXPECT_TRUE(layout.entries.empty());

    // A self-extractor's stub before the first header, bytes after the end.
    const std::string entry = gravlin::test::level2Entry({.name = "a.txt", .data = "hello"});
    const std::string stub = "MZ" + std::string(998, 'x');
    // The stub is 1000 bytes. The entry's header takes 39 bytes and its data 5, so the end byte
    // lies at 1044 and the trailer begins behind it.
    const std::string bytes = stub + entry + std::string(1, '\0') + "TRAILER";
    ASSERT_TRUE(readBytes(bytes, layout).ok());
    EXPECT_EQ(layout.firstHeader, stub.size());
    ASSERT_EQ(layout.entries.size(), 1u);
    EXPECT_TRUE(layout.hasEndMarker);
    // endOffset is where the end byte lies, not the place after it: 1044 here, and the trailer
    // does not count.
    EXPECT_EQ(layout.endOffset, stub.size() + entry.size());
}

// Fixes where an archive begins when other bytes may precede it. A header behind a stub counts
// when its check holds, a zero byte can stand for an empty archive, and a damaged header at the
// very start is reported and not searched past.
TEST(HeaderReader, OneRuleForWhereTheFirstHeaderIs)
{
    using gravlin::test::level2Entry;
    constexpr std::size_t kLongestStub = 256 * 1024;   // as far as lhasa looks
    const std::string entry = level2Entry({.name = "a.txt", .data = "hello"});
    const std::string end(1, '\0');
    // An intact entry follows this damaged one in the table. Taking that second entry as the start
    // would hide the loss of the first from the user.
    std::string damagedFirst = entry;
    damagedFirst[10] = static_cast<char>(damagedFirst[10] ^ 0x40);   // covered by the header CRC
    // A well-formed level-0 header except for its sum. Placed after a stub, it must be passed over
    // as stub bytes.
    std::string badSum = gravlin::test::level0Entry({.name = "fake.txt", .data = "no entry"});
    badSum[1] = static_cast<char>(badSum[1] ^ 0x55);
    // Without header CRC there is nothing to prove that a level-2 header is real, so behind a stub
    // it is not taken as the start.
    const std::string unchecked = level2Entry({.name = "unchecked.txt", .data = "no entry", .headerCrc = false});
    // Random bytes with method strings strewn through the searched length.
    std::string strewn = randomBytes(300000, 11);
    // A header's method begins at its offset 2, so each position looks like a header starting two
    // bytes earlier. All five lie inside the 262144 bytes searched, the last near the limit, and
    // replacing five bytes by five keeps the length.
    for (std::size_t at : {2u, 1000u, 70000u, 200000u, 262000u})
        strewn.replace(at, 5, at == 2 ? "-pms-" : "-lh5-");
    // Fixing the first and last bytes makes sure that neither can be taken for an end byte,
    // whatever the seed produces.
    strewn.front() = 'R';
    strewn.back() = 'x';
    std::string zeroFirst = strewn;
    // One changed byte turns the expected result from damaged into an empty archive at offset 0,
    // because the file now begins with an end byte.
    zeroFirst.front() = '\0';
    // Where start is set and entries is 0, start is the offset of the end byte itself. Where it is
    // empty, reading must fail as damaged.
    struct Case {
        std::string what;
        std::string bytes;
        std::optional<std::size_t> start;   ///< the first header or end byte; none: no archive
        std::size_t entries;
    } cases[] = {
        {"header at the start", entry + end, 0, 1},
        {"end byte at the start, an entry after it", end + entry + end, 1, 1},
        {"end byte at the start, then no checked header", end + "MZ -lh5- " + badSum + unchecked, 0, 0},
        {"end byte at the start, then zeros", end + std::string(127, '\0'), 0, 0},
        {"a damaged first header is not skipped", damagedFirst + entry + end, std::nullopt, 0},
        {"program stub and end byte", gravlin::test::programStub() + end, 256, 0},
        {"short stub and end byte", "MZ" + end, 2, 0},
        {"stub longer than 64 KiB", std::string(65544, 'x') + entry + end, 65544, 1},
        {"longest stub", std::string(kLongestStub, 'x') + entry + end, kLongestStub, 1},
        {"longest stub and end byte", std::string(kLongestStub, 'x') + end, kLongestStub, 0},
        {"stub too long", std::string(kLongestStub + 1, 'x') + entry + end, std::nullopt, 0},
        {"stub too long and end byte", std::string(kLongestStub + 1, 'x') + end, std::nullopt, 0},
        {"text", "some text", std::nullopt, 0},
        {"PMarc marker and no archive", gravlin::test::pmarcProgramStub() + "no archive", std::nullopt, 0},
        {"random bytes with method strings", strewn, std::nullopt, 0},
        {"random bytes with method strings after a 0x00", zeroFirst, 0, 0},
    };
    // Copied into a vector because the stubs from the fixtures add two more cases apiece, one with
    // an entry behind the stub and one with an end byte alone.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const gravlin::test::Stub &stub : gravlin::test::selfExtractorStubs()) {
        all.push_back({stub.what, stub.bytes + entry + end, stub.bytes.size(), 1});
        // Zeros within a stub must not be taken for the end. The DOS program has one at offset 3
        // yet the archive starts at 256, and the Amiga program even begins with one yet its
        // archive starts at 100.
        all.push_back({stub.what + " and end byte", stub.bytes + end, stub.bytes.size(), 0});
    }
    for (const Case &c : all) {
        SCOPED_TRACE(c.what);
        ArchiveLayout layout;
        const Status s = readBytes(c.bytes, layout);
        if (!c.start) {
            EXPECT_EQ(s.code(), Code::Damaged);
            EXPECT_TRUE(layout.entries.empty());
            continue;
        }
        // Records the failure and goes on, where an ASSERT would leave the remaining cases unrun.
        if (!s.ok()) {
            ADD_FAILURE() << s.message();
            continue;
        }
        EXPECT_EQ(layout.firstHeader, *c.start);
        EXPECT_EQ(layout.entries.size(), c.entries);
        // An archive without entries ends where it starts, so both offsets must be that of the end
        // byte.
        if (c.entries == 0) {
            EXPECT_TRUE(layout.hasEndMarker);
            EXPECT_EQ(layout.endOffset, *c.start);
        }
    }
}

// OS-9/68K LHA writes a level-2 header's size two bytes short: the header
// ends where its extended headers do, two bytes further, and the next
// entry follows there. No other writer's headers get those two bytes.
TEST(HeaderReader, Os9LevelTwoHeadersCountedTwoBytesShort)
{
    using gravlin::test::FixtureEntry;
    using gravlin::test::level2Entry;
    // The shortfall changes just the declared size; the bytes stay complete. The builder computes
    // the header CRC after writing that size, so the CRC holds even for a header that is counted
    // short.
    const auto entryOf = [](uint8_t os, std::size_t shortBy, bool headerCrc, const char *name, const char *data) {
        return level2Entry(FixtureEntry{.name = name, .data = data, .os = os, .headerCrc = headerCrc, .sizeShortBy = shortBy});
    };
    // The system byte and the exact shortfall decide together: 'K' is read when 0 or 2 bytes short
    // but not 1 or 3, and a shortfall of 2 is refused under 'W' and 'U'.
    const struct {
        const char *what;
        uint8_t os;
        std::size_t shortBy;
        bool headerCrc;
        bool read;
    } cases[] = {
        {"OS-9/68K, two bytes short", 'K', 2, true, true},
        {"OS-9/68K, two bytes short, no header CRC", 'K', 2, false, true},
        {"OS-9/68K, the size right", 'K', 0, true, true},
        {"OS-9/68K, one byte short", 'K', 1, true, false},
        {"OS-9/68K, three bytes short", 'K', 3, true, false},
        {"Windows, two bytes short", 'W', 2, true, false},
        {"Unix, two bytes short", 'U', 2, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = entryOf(c.os, c.shortBy, c.headerCrc, "first.txt", "data of the first entry");
        const std::string second = entryOf(c.os, c.shortBy, c.headerCrc, "second.txt", "and of the second");
        // Both ways of finding a header are tried: directly at offset 0 and by searching behind
        // seven foreign bytes.
        for (const std::string &stub : {std::string(), std::string("MZ stub")}) {
            const std::string bytes = stub + first + second + std::string(1, '\0');
            ArchiveLayout layout;
            const Status s = readBytes(bytes, layout);
            // With a stub in front, a header that cannot be accepted is just more stub, and the
            // final zero byte still makes a valid empty archive. Without one, the same header
            // stands at the start and is an error.
            EXPECT_EQ(s.ok(), c.read || !stub.empty()) << s.message();
            // After a stub a header is taken only when its check holds:
            // else the stub holds it and the archive is empty.
            if (!c.read || (!stub.empty() && !c.headerCrc)) {
                EXPECT_TRUE(layout.entries.empty());
                continue;
            }
            ASSERT_TRUE(s.ok()) << s.message();
            EXPECT_EQ(layout.firstHeader, stub.size());
            ASSERT_EQ(layout.entries.size(), 2u);
            // The end must include the uncounted bytes. With a header CRC the first header is 43
            // bytes long but declares 41 when two short; with 23 bytes of data the next entry
            // begins at 66, and trusting the declared size would give 64.
            EXPECT_EQ(layout.entries[0].endOffset(), stub.size() + first.size());
            EXPECT_EQ(layout.entries[1].rawFile, "second.txt");
            EXPECT_EQ(layout.entries[0].headerChecked, c.headerCrc);
            MemorySource source(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            std::string decoded;
            EXPECT_TRUE(testSource(source, [&](const uint8_t *p, std::size_t n) {
                decoded.append(reinterpret_cast<const char *>(p), n);
                return true;
            }).ok());
            // The data of both entries arrives at one sink in archive order. A start two bytes
            // early would already shift the first text, and the CRC check would fail as well.
            EXPECT_EQ(decoded, "data of the first entryand of the second");
        }
    }

    // Cut anywhere, such an archive fails cleanly or ends after an entry.
    const std::string first = entryOf('K', 2, true, "first.txt", "data of the first entry");
    // No end byte is added, so of the cuts tried just the one after the first entry, at 66 bytes,
    // leaves a complete archive.
    const std::string bytes = first + entryOf('K', 2, true, "second.txt", "and of the second");
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        ArchiveLayout layout;
        const Status s = readBytes(bytes.substr(0, cut), layout);
        EXPECT_EQ(s.ok(), cut == first.size()) << cut << ": " << s.message();
    }
}

// Amiga LhA's level-0/1 headers: a file's comment after a NUL in the name
// field, and a folder stored as an empty file named "folder/".
TEST(HeaderReader, AmigaNamesEndAtTheirNulAndItsFoldersAreNoFiles)
{
    using gravlin::test::FixtureEntry;
    // The explicit lengths keep the NUL bytes, which would otherwise end the literal: 12 + 1 + 17
    // makes 30. The first NUL divides name from comment and later ones belong to the comment. A
    // trailing separator means a folder only for an empty stored entry, so "full/" with data and
    // "packed/" with -lh5- stay files.
    const struct {
        int level;
        FixtureEntry entry;
        std::string rawFile;
        std::string comment;
        std::string listed;
        bool folder;
    } cases[] = {
        {0, {.name = std::string("metadata.txt\0This is a comment", 30), .data = "m"}, "metadata.txt", "This is a comment", "metadata.txt", false},
        {1, {.name = std::string("metadata.txt\0This is a comment", 30), .data = "m"}, "metadata.txt", "This is a comment", "metadata.txt", false},
        {0, {.name = std::string("dir/m.txt\0a/b \\ c\0d", 19), .data = "m"}, "dir/m.txt", std::string("a/b \\ c\0d", 9), "dir/m.txt", false},
        {1, {.name = std::string("\0no name", 8), .data = "m"}, "", "no name", "", false},
        {0, {.name = "plain.txt", .data = "m"}, "plain.txt", "", "plain.txt", false},
        // Level 2 names come from no Amiga writer: every byte is the name's.
        {2, {.name = std::string("m.txt\0c", 7), .data = "m"}, std::string("m.txt\0c", 7), "", "m.txt\\x00c", false},
        {0, {.name = "amiga/"}, "amiga/", "", "amiga/", true},
        {1, {.name = "amiga/"}, "amiga/", "", "amiga/", true},
        {1, {.name = "sub/", .dir = "amiga\xFF"}, "sub/", "", "amiga/sub/", true},
        {0, {.name = std::string("amiga/\0folder comment", 21)}, "amiga/", "folder comment", "amiga/", true},
        {0, {.name = "dos\\"}, "dos\\", "", "dos/", true},
        {2, {.name = "amiga/"}, "amiga/", "", "amiga/", true},
        // A Shift-JIS character whose second byte is 0x5C ("\"): a file.
        {0, {.name = "\x83\x5C"}, "\x83\x5C", "", "ソ", false},
        {0, {.name = "empty.txt"}, "empty.txt", "", "empty.txt", false},
        {0, {.name = "full/", .data = "abc"}, "full/", "", "full/", false},
        {0, {.name = "packed/", .method = "-lh5-", .usePacked = true}, "packed/", "", "packed/", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " " + c.listed);
        // The level picks the builder, and the same name bytes may be expected to read
        // differently: with a NUL inside, level 2 keeps it in the name.
        const std::string entry = c.level == 0 ? gravlin::test::level0Entry(c.entry)
                                : c.level == 1 ? gravlin::test::level1Entry(c.entry)
                                               : gravlin::test::level2Entry(c.entry);
        ArchiveLayout layout;
        ASSERT_TRUE(readBytes(gravlin::test::archiveOf({entry}), layout).ok());
        ASSERT_EQ(layout.entries.size(), 1u);
        const EntryHeader &e = layout.entries[0];
        EXPECT_EQ(hex(e.rawFile), hex(c.rawFile));
        EXPECT_EQ(hex(e.comment), hex(c.comment));
        EXPECT_EQ(listedName(e.rawDir, e.rawFile, e.osId), c.listed);
        EXPECT_EQ(e.isDirectory(), c.folder);
        // Cutting the name at its NUL must not shorten the header: the entry still ends after all
        // the bytes that were written.
        EXPECT_EQ(e.endOffset(), entry.size());
    }
}

// Reads one archive that mixes levels 0, 1 and 2, so an error in the length of one entry's
// extended headers would also upset the entries after it.
TEST(HeaderReader, ExtendedHeadersOfAllLevels)
{
    using gravlin::test::FixtureEntry;
    FixtureEntry unix{.name = "x.sh", .data = "#!/bin/sh\n"};
    // The mode is stored low byte first: ED 81 is 0x81ED, octal 0100755, a regular file with
    // rwxr-xr-x. The comment and the 40-byte header of type 0x7F must not disturb the fields read
    // around them.
    unix.extensions = {gravlin::test::extension(0x50, std::string("\xED\x81", 2)),   // mode 0100755
                       gravlin::test::extension(0x3F, "a comment"),
                       gravlin::test::extension(0x7F, std::string(40, '\x01'))};
    FixtureEntry dos{.name = "DIR\\F.TXT", .data = "dos"};
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, \xFFd2 would be read as a single escape.
    FixtureEntry withDir{.name = "f.txt", .dir = "d1\xFF" "d2\xFF", .data = "deep"};
    const std::string bytes = gravlin::test::archiveOf({gravlin::test::level0Entry(dos), gravlin::test::level1Entry(withDir),
                                                        gravlin::test::level2Entry(unix), gravlin::test::level1Entry(unix)});
    ArchiveLayout layout;
    ASSERT_TRUE(readBytes(bytes, layout).ok());
    ASSERT_EQ(layout.entries.size(), 4u);
    EXPECT_EQ(listedName(layout.entries[0].rawDir, layout.entries[0].rawFile, layout.entries[0].osId), "DIR/F.TXT");
    EXPECT_EQ(listedName(layout.entries[1].rawDir, layout.entries[1].rawFile, layout.entries[1].osId), "d1/d2/f.txt");
    // Level 1 stores one size for extended headers and data together. The folder header takes 9
    // bytes (type, 6 bytes of path, next size) and the data 4, so the header says 13 and the
    // reader must arrive at 4.
    EXPECT_EQ(layout.entries[1].packedSize, 4u);    // skip size minus the ext headers
    // Entries 2 and 3 carry the same extensions at level 2 and level 1, so both ways of chaining
    // them must give the same mode.
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(layout.entries[i].unixMode.value_or(0), 0100755) << i;
        EXPECT_EQ(layout.entries[i].originalSize, unix.data.size()) << i;
    }
}

// A level-2 header begins with its total size, low byte first, and a zero first byte would read as
// the end of the archive. The lengths lie on both sides of 256, and 478 reaches the next such
// size, 512.
TEST(HeaderWriter, PadsAHeaderWhoseSizeEndsInZeroAndReadsBack)
{
    // 34 bytes of fixed fields: a 222-byte name makes 256, which needs the pad byte.
    for (std::size_t nameLength : {1u, 221u, 222u, 223u, 478u}) {
        NewEntryHeader header;
        header.rawName = std::string(nameLength, 'n');
        header.method = "-lh0-";
        header.packedSize = header.originalSize = 3;
        header.crc = crc16("abc", 3);
        header.unixTime = 1700000000;
        const std::vector<uint8_t> h = buildLevel2Header(header);
        EXPECT_NE(h.size() & 0xFF, 0u) << nameLength;
        // The same rule seen in the written bytes: an unpadded size of 256 would be stored as 00
        // 01, and a reader would stop there.
        EXPECT_NE(h[0], 0) << nameLength;
        const std::string bytes = std::string(h.begin(), h.end()) + "abc" + std::string(1, '\0');
        ArchiveLayout layout;
        ASSERT_TRUE(readBytes(bytes, layout).ok()) << nameLength;
        ASSERT_EQ(layout.entries.size(), 1u);
        EXPECT_EQ(layout.entries[0].rawFile, header.rawName);
        EXPECT_EQ(layout.entries[0].unixTime.value_or(0), 1700000000);
        EXPECT_EQ(layout.entries[0].osId, 'W');
    }
}

// Checks the properties a decoder depends on instead of fixed lengths, so another way of building
// equally valid codes would still pass.
TEST(Huffman, LengthsFormACompleteCodeWithinTheLimit)
{
    std::mt19937 random(7);
    std::vector<std::vector<uint32_t>> tables;
    // Fibonacci frequencies make the unlimited tree as deep as it gets.
    std::vector<uint32_t> fibonacci(40);
    // Without a limit, 40 such frequencies give a code 39 bits long, well beyond the 16 allowed,
    // so the limiting step has to act. The largest value, 102334155, fits in 32 bits.
    fibonacci[0] = fibonacci[1] = 1;
    for (std::size_t i = 2; i < fibonacci.size(); ++i)
        fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    tables.push_back(fibonacci);
    // The smallest table with a real tree: both symbols get one bit. The next one has the same
    // shape with unused symbols before, between and after the two used ones.
    tables.push_back({5, 5});
    tables.push_back({0, 0, 9, 0, 1, 0});
    for (int t = 0; t < 50; ++t) {
        std::vector<uint32_t> freq(510);
        // About a third of the symbols are set to zero, and the others are drawn from ranges of up
        // to 1, 2, 4 and so on to 524288. Such uneven tables exercise both shallow and deep trees.
        for (uint32_t &f : freq)
            f = random() % 3 == 0 ? 0 : random() % (1u << (random() % 20));
        tables.push_back(freq);
    }
    for (const auto &freq : tables) {
        std::vector<uint8_t> len(freq.size());
        const int used = buildCodeLengths(freq.data(), static_cast<int>(freq.size()), 16, len.data());
        // The checks below hold for two or more used symbols. With a single one the lengths are
        // all zero and the sum could not reach 1.
        ASSERT_GE(used, 2);
        double kraft = 0;
        for (std::size_t s = 0; s < freq.size(); ++s) {
            // Length 0 means "not in the code", so a used symbol given 0 could not be written, and
            // an unused one given a length would waste code space.
            EXPECT_EQ(len[s] == 0, freq[s] == 0);
            EXPECT_LE(len[s], 16);
            if (len[s])
                kraft += 1.0 / double(1u << len[s]);
            // A more frequent symbol never gets a longer code.
            for (std::size_t o = 0; o < freq.size(); ++o)
                if (freq[o] > freq[s] && freq[s] != 0) {
                    EXPECT_LE(len[o], len[s]);
                }
        }
        // A sum of 1 means that no bit pattern is left over and none is used twice: for 0, 0, 9,
        // 0, 1, 0 it is 1/2 + 1/2. Powers of two down to 2^-16 add up exactly in a double.
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        // Canonical codes: prefix-free and in (length, symbol) order.
        std::vector<uint16_t> codes(freq.size());
        buildCanonicalCodes(len.data(), static_cast<int>(freq.size()), codes.data());
        for (std::size_t a = 0; a < freq.size(); ++a)
            for (std::size_t b = 0; b < freq.size(); ++b)
                if (a != b && len[a] && len[b] && len[a] <= len[b]) {
                    // Shifting the longer code down to the shorter one's length exposes its
                    // leading bits, which must differ: 10 against 0 compares 1 with 0. For equal
                    // lengths the shift is 0 and this checks that the two codes are distinct.
                    EXPECT_NE(codes[b] >> (len[b] - len[a]), codes[a]) << a << " prefixes " << b;
                }
    }
    // With one used symbol there is nothing to tell apart. The count 1 is returned and the symbol
    // keeps length 0, so a caller must look at the count and not take 0 to mean unused.
    uint32_t single[4] = {0, 3, 0, 0};
    uint8_t len[4];
    EXPECT_EQ(buildCodeLengths(single, 4, 16, len), 1);
    EXPECT_EQ(len[1], 0);
}

// Packs inputs chosen around the format's 8192-byte window and decodes them with a separate
// library, so an error shared by an encoder and decoder of our own could not hide.
TEST(Lh5Encoder, RoundTripsThroughLiblhasa)
{
    std::string periodic;
    // Eight letters repeat, and every 8191 bytes they all move up by one, so the repetition breaks
    // off and starts anew at places that do not line up with the window.
    for (int i = 0; i < 3 * 8193; ++i)
        periodic.push_back(static_cast<char>("abcdefgh"[i % 8] + (i / 8191) % 3));
    std::string windowEdge = randomBytes(8192, 3);
    // Random bytes have hardly any repeats of their own, so the copies can be matched just one
    // window back. The right side is built before it is appended, giving 8192 + 8192 + 1000 bytes.
    windowEdge += windowEdge + windowEdge.substr(0, 1000);   // matches at distance exactly 8192
    std::string beyondWindow = randomBytes(8193, 4);
    beyondWindow += beyondWindow;                            // distance 8193: just out of reach
    std::string manyBlocks;
    // Random and word pieces alternate, 800000 bytes in all, so the symbol statistics change again
    // and again and one set of Huffman codes would suit the data badly.
    for (int i = 0; i < 40; ++i)
        manyBlocks += i % 2 ? someText(20000, i) : randomBytes(20000, i);
    struct Case {
        const char *what;
        std::string data;
    } cases[] = {
        {"one byte", "x"},
        {"two distinct bytes", "xy"},
        {"one byte repeated", std::string(100000, 'a')},
        {"runs of spaces", std::string(5000, ' ') + "x" + std::string(5000, ' ')},
        {"text", someText(200000, 1)},
        {"random", randomBytes(300000, 2)},
        {"periodic", periodic},
        {"window edge", windowEdge},
        {"beyond window", beyondWindow},
        {"many blocks and slides", manyBlocks},
        {"long zero run", std::string(3 << 20, '\0')},
    };
    for (const Case &c : cases) {
        // Runs each input with the default settings and again with very small limits. The packed
        // bytes may differ between the two, but both must decode to the same data.
        for (EncoderSettings settings : {EncoderSettings{}, EncoderSettings{.maxChain = 4, .segmentCodes = 300, .minBlockCodes = 100}}) {
            SCOPED_TRACE(std::string(c.what) + " chain " + std::to_string(settings.maxChain));
            const std::string packed = pack(c.data, settings);
            std::string decoded;
            const Status s = unpack(packed, c.data, decoded);
            ASSERT_TRUE(s.ok()) << s.message();
            // Compared as a plain truth value: ASSERT_EQ would print both strings on failure, and
            // some are megabytes long.
            ASSERT_TRUE(decoded == c.data);
        }
    }
}

// Guards against an encoder that round-trips but barely compresses, which the round-trip test
// would let through. The bounds are loose so that tuning the match search does not break them.
TEST(Lh5Encoder, CompressesWhatRepeats)
{
    const std::string text = someText(1 << 20, 9);
    EXPECT_LT(pack(text).size(), text.size() / 3);
    // An -lh5- match covers at most 256 bytes, so 1048576 equal bytes need some 4096 of them.
    // Staying below 2000 bytes leaves under four bits for each, so very short codes are required.
    EXPECT_LT(pack(std::string(1 << 20, 'z')).size(), 2000u);
}

// Each way an entry can fail must keep its own code, since a caller may need to tell wrong data
// from missing data and from an unknown method.
TEST(EntryDecoder, ReportsCrcAndShortData)
{
    const std::string data = someText(5000, 5);
    const std::string packed = pack(data);
    EntryHeader entry;
    entry.method = "-lh5-";
    entry.packedSize = packed.size();
    entry.originalSize = data.size();
    // Flipping one bit makes the CRC wrong for certain while the packed data stays valid, so the
    // data decodes in full and the comparison alone can fail.
    entry.crc = static_cast<uint16_t>(crc16(data.data(), data.size()) ^ 1);
    MemorySource source(reinterpret_cast<const uint8_t *>(packed.data()), packed.size());
    auto ignore = [](const uint8_t *, std::size_t) { return true; };
    EXPECT_EQ(decodeEntry(source, entry, ignore).code(), Code::CrcError);

    entry.crc = crc16(data.data(), data.size());
    // The CRC is right again, so the shortage must cause the error. The source still holds all the
    // bytes; the entry's packed size has to stop the decoder halfway.
    entry.packedSize = packed.size() / 2;   // data ends early
    EXPECT_EQ(decodeEntry(source, entry, ignore).code(), Code::Damaged);

    // The packed size is still halved, yet Unsupported is expected: an unknown method must be
    // reported as such and not as damaged data.
    entry.method = "-xyz-";
    EXPECT_EQ(decodeEntry(source, entry, ignore).code(), Code::Unsupported);
}

TEST(HostileInput, SeedCorpusAndItsBitFlipsNeverCrash)
{
    // The fuzzer's seeds, and every single-bit change of the small ones: the
    // reading path must answer each with a result, not a crash or a hang.
    const std::filesystem::path corpus =
        std::filesystem::path(GRAVLIN_TEST_DATA_DIR).parent_path().parent_path() / "archiver" / "fuzz" / "corpus";
    // Counted so that a corpus folder with next to nothing in it fails at the end instead of
    // passing without having tried anything.
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        const std::string original = readFile(entry.path().string());
        ++files;
        // Lists the bytes and then decodes them. The returned results are ignored on purpose,
        // since damaged input may rightly fail; what counts is that both calls come back.
        auto probe = [](const std::string &bytes) {
            MemorySource source(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            std::string listing;
            listSource(source, "x.lzh", "*.*", listing);
            // The listing must hold an even number of lines whatever the input. A newline in a
            // stored name would upset this if it were not shown as \x0A.
            EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n') % 2, 0);
            uint64_t budget = 1 << 20;
            testSource(source, [&](const uint8_t *, std::size_t n) {
                // A damaged size field can announce enormous output, so the sink stops decoding
                // after 1 MiB per probe. Comparing before subtracting keeps the unsigned budget
                // from wrapping below zero.
                if (n > budget)
                    return false;
                budget -= n;
                return true;
            });
        };
        probe(original);
        // Every bit flip costs a full listing and decoding, so a 1024-byte seed already means 8192
        // probes. Larger seeds are tried just as they are.
        if (original.size() > 1024)
            continue;
        for (std::size_t i = 0; i < original.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                // Starts from the original each time, so that a probe differs from it in exactly
                // one bit and changes do not pile up.
                std::string changed = original;
                changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
                probe(changed);
            }
        }
    }
    EXPECT_GT(files, 10);
}

TEST(EntryTime, StoredDosFieldsAreShownAsTheyAre)
{
    // Another program's archive may hold a day its month lacks: the listing
    // shows it as stored, the extracted file gets the day it runs into.
    const auto dos = [](int y, int mo, int d, int h, int mi, int s) {
        // Packs a date the DOS way: years from 1980 in the top 7 bits, then 4 for the month, 5 for
        // the day, 5 for the hour, 6 for the minute and 5 for half the seconds. 1996-02-15
        // 12:34:56 gives 0x204F645C, with 56 seconds held as 28; an odd second would be lost.
        return (static_cast<uint32_t>(y - 1980) << 25) | (static_cast<uint32_t>(mo) << 21)
            | (static_cast<uint32_t>(d) << 16) | (static_cast<uint32_t>(h) << 11) | (static_cast<uint32_t>(mi) << 5)
            | static_cast<uint32_t>(s / 2);
    };
    // When known is false, neither a local time nor a file time may come back, and the two fields
    // after it are not looked at.
    struct Case {
        const char *what;
        uint32_t dosTime;
        bool known;
        int day;                 // as listed
        std::time_t fileTime;    // under TZ=UTC
    };
    // Month 13 and hour 24 fit into their bit fields, so an archive can really hold them, and they
    // make the whole time unknown. A day of 31 in February is kept for listing, and as a file time
    // runs on: 29 days in 1996, so two days into March.
    const Case cases[] = {
        {"a real date", dos(1996, 2, 15, 12, 34, 56), true, 15, 824387696},
        {"31 February", dos(1996, 2, 31, 0, 0, 0), true, 31, 825724800},   // 1996-03-02
        {"month 13", dos(1996, 13, 1, 0, 0, 0), false, 0, 0},
        {"hour 24", dos(1996, 2, 15, 24, 0, 0), false, 0, 0},
        {"unknown", 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        EntryHeader entry;
        entry.dosTime = c.dosTime;
        const auto local = entryLocalTime(entry);
        // An ASSERT, because the checks below dereference the optional.
        ASSERT_EQ(local.has_value(), c.known) << c.what;
        EXPECT_EQ(entryFileTime(entry).has_value(), c.known) << c.what;
        if (!c.known)
            continue;
        EXPECT_EQ(local->year, 1996) << c.what;
        EXPECT_EQ(local->month, 2) << c.what;
        EXPECT_EQ(local->day, c.day) << c.what;
        EXPECT_EQ(*entryFileTime(entry), c.fileTime) << c.what;
    }

    // A Unix time, where the header has one, comes before the DOS fields.
    EntryHeader entry;
    // The two times disagree on purpose, 31 against 15 February, so the day shows which of them
    // was used.
    entry.dosTime = dos(1996, 2, 31, 0, 0, 0);
    entry.unixTime = 824387696;
    EXPECT_EQ(entryLocalTime(entry)->day, 15);
    // A Unix time is already in the form a file needs and must come back unchanged, without
    // passing through local calendar fields.
    EXPECT_EQ(*entryFileTime(entry), 824387696);
}
