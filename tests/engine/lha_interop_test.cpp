// Interoperability with the LZH tools of the distribution: archives we write
// must pass `lhasa t` and extract byte for byte with lhasa and jlha; archives
// jlha writes (every header level and method) must list, extract and survive
// delete and add in ours. Skips when a tool is missing (scripts/deps.sh
// installs both for the test run).

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/wait.h>

#include "archiver/lib/archive_ops.h"
#include "archiver/lib/byte_source.h"
#include "archiver/lib/header_reader.h"
#include "archiver/lib/listing.h"
#include "archiver/lib/name_codec.h"
#include "lha_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace gravlin::lha;
using gravlin::test::randomBytes;
using gravlin::test::readFile;
using gravlin::test::shell;
using gravlin::test::someText;
using gravlin::test::TempDir;

namespace {

// The shell's own lookup decides: command -v exits with 0 only if it finds the tool. The name goes
// into the command unquoted, so pass plain literals such as "lhasa".
bool installed(const char *tool)
{
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Wraps text in single quotes, where the shell expands nothing. A quote inside closes the string,
// adds an escaped quote and opens it again, so it's becomes 'it'\''s'. Paths and entry names with
// blanks depend on this.
std::string quoted(const std::string &text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}



// Binary-looking data: structured records with small random parts.
std::string records(std::size_t n, uint32_t seed)
{
    // The same n and seed give the same bytes on every run, so a failure can be reproduced.
    std::mt19937 random(seed);
    std::string bytes;
    // Each round appends 16 bytes, four fields of 4, so size / 16 is the record's index. The loop
    // may run past n and the resize below cuts the surplus: n = 20 builds two records, 32 bytes,
    // and keeps 20.
    while (bytes.size() < n) {
        const uint32_t id = static_cast<uint32_t>(bytes.size() / 16);
        bytes.append(reinterpret_cast<const char *>(&id), 4);
        // The explicit length is needed because the literal starts with zero bytes; without it
        // append would stop at once and add nothing.
        bytes.append("\0\0\x01\x7f", 4);
        const uint32_t value = random() % 1000;
        bytes.append(reinterpret_cast<const char *>(&value), 4);
        bytes.append("REC\n", 4);
    }
    bytes.resize(n);
    return bytes;
}

// The name is a path below src/ and may contain a folder, blanks or non-ASCII characters. The same
// string serves to write the source, to name the entry and to find the extracted file.
struct SourceFile {
    std::string name;
    std::string data;
};

std::vector<SourceFile> sampleFiles()
{
    std::string mixed;
    // Even rounds start with text and odd ones with random bytes, each followed by records. One
    // file thus switches between data that packs well and data that hardly packs, which a single
    // kind of content would not exercise.
    for (int i = 0; i < 6; ++i)
        mixed += (i % 2 ? randomBytes(300000, i) : someText(300000, i)) + records(200000, i);
    return {
        {"text.txt", someText(200000, 1)},
        {"compressible.bin", records(1 << 20, 2)},
        {"random.bin", randomBytes(1 << 20, 3)},
        {"empty.txt", ""},
        {"one-byte-repeated.bin", std::string(100000, 'q')},
        {"tiny.txt", "x"},
        {"a name with blanks.txt", someText(3000, 4)},
        {"mixed-3mib.bin", mixed},
    };
}

// Parses the archive from a copy in memory; bytes must stay alive while source reads from it.
// ASSERT macros cannot be used in a function that returns a value, so a parse error is recorded
// and the caller still gets whatever layout was filled in.
ArchiveLayout layoutOf(const std::string &path)
{
    const std::string bytes = readFile(path);
    MemorySource source(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    ArchiveLayout layout;
    EXPECT_TRUE(readArchive(source, layout).ok()) << path;
    return layout;
}

// Passing takes both exit status 0 and output free of the two error phrases. The checks are
// non-fatal, so the calling test goes on after a failure.
void expectLhasaTestPasses(const std::string &archive)
{
    std::string output;
    EXPECT_EQ(shell("lhasa t " + quoted(archive), output), 0) << output;
    EXPECT_EQ(output.find("CRC error"), std::string::npos) << output;
    EXPECT_EQ(output.find("Failure"), std::string::npos) << output;
}

} // namespace

class Interop : public ::testing::Test {
protected:
    // Runs before each test of the fixture. It only records what is installed; each test decides
    // for itself which missing tool makes it skip.
    void SetUp() override
    {
        m_lhasa = installed("lhasa");
        m_jlha = installed("jlha");
    }
    bool m_lhasa = false;
    bool m_jlha = false;
};

TEST_F(Interop, OurArchivesPassLhasaAndExtractIdentically)
{
    if (!m_lhasa)
        GTEST_SKIP() << "lhasa is not installed (Debian package lhasa); interoperability not checked";
    TempDir dir;
    const std::vector<SourceFile> files = sampleFiles();
    const std::string archive = dir.folder() + "ours.lzh";
    // The last argument is the folder that stored names are relative to, so src/text.txt is stored
    // as text.txt and lands directly in the output folder. The first call starts without an
    // archive, and the later ones add to it.
    for (const SourceFile &f : files)
        ASSERT_TRUE(addFile(archive, dir.write("src/" + f.name, f.data), dir.folder() + "src/").ok()) << f.name;
    // Kept out of sampleFiles() because the two tools write this name differently: lhasa with the
    // stored bytes, jlha as the name given here. Each therefore needs its own check below.
    ASSERT_TRUE(addFile(archive, dir.write("src/表計算.csv", someText(5000, 9)), dir.folder() + "src/").ok());
    expectLhasaTestPasses(archive);

    std::string output;
    // Extracts into a new folder, so the files compared below can only come from lhasa. The &&
    // chain stops at the first step that fails, and its status is what the assertion sees.
    ASSERT_EQ(shell("cd " + quoted(dir.folder()) + " && mkdir lhasa-out && cd lhasa-out && lhasa x ../ours.lzh", output), 0)
        << output;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, which run to
    // megabytes here.
    for (const SourceFile &f : files)
        EXPECT_TRUE(readFile(dir.folder() + "lhasa-out/" + f.name) == f.data) << f.name;
    // lhasa keeps the stored Shift-JIS bytes as the file name.
    EXPECT_EQ(readFile(dir.folder() + "lhasa-out/\x95\x5C\x8C\x76\x8E\x5A.csv"), someText(5000, 9));

    // Skipping this late does not hide anything: failures already recorded by the lhasa checks
    // still fail the test.
    if (!m_jlha)
        GTEST_SKIP() << "jlha is not installed (Debian package jlha-utils); checked with lhasa only";
    // jlha exits 0 even when it fails: compare what it wrote.
    fs::create_directory(dir.path() / "jlha-out");
    // The shell joins xyw= and the quoted path that touches it into one argument, so the output
    // folder may contain blanks.
    shell("jlha xyw=" + quoted(dir.folder() + "jlha-out") + " " + quoted(archive), output);
    for (const SourceFile &f : files)
        EXPECT_TRUE(readFile(dir.folder() + "jlha-out/" + f.name) == f.data) << f.name << "\n" << output;
    EXPECT_EQ(readFile(dir.folder() + "jlha-out/表計算.csv"), someText(5000, 9)) << output;
}

TEST_F(Interop, JlhaArchivesOfEveryLevelAndMethodWorkInOurs)
{
    if (!m_jlha)
        GTEST_SKIP() << "jlha is not installed (Debian package jlha-utils); its archives not checked";
    TempDir dir;
    const std::vector<SourceFile> files = {
        {"text.txt", someText(120000, 11)},
        {"random.bin", randomBytes(70000, 12)},
        {"records.bin", records(90000, 13)},
        {"empty.txt", ""},
        {"sub/inner.txt", someText(5000, 14)},
        {"表計算.csv", someText(4000, 15)},
    };
    // Each name is added with a blank in front, giving " 'text.txt' 'random.bin'" and so on, so
    // the list can be attached straight after the archive path.
    std::string names;
    for (const SourceFile &f : files) {
        dir.write("src/" + f.name, f.data);
        names += " " + quoted(f.name);
    }
    // Written next to the other sources but left out of names, so no jlha archive contains it
    // until addFile puts it there.
    dir.write("src/added later.txt", someText(9000, 16));

    // Three levels times four methods make twelve archives. Level and method are run together in
    // the command, as in a0o5y, and also in the file name, jlha-0o5.lzh, so no round touches the
    // archive of another.
    for (const char *level : {"0", "1", "2"}) {
        for (const char *method : {"o5", "o6", "o7", "z"}) {
            const std::string tag = std::string("level ") + level + " " + method;
            SCOPED_TRACE(tag);
            const std::string archive = dir.folder() + "jlha-" + level + method + ".lzh";
            std::string output;
            shell("cd " + quoted(dir.folder() + "src") + " && jlha a" + level + method + "y " + quoted(archive) + names,
                  output);
            // The exit status of jlha says nothing about success, so the existence of the archive
            // is checked before anything reads it.
            ASSERT_TRUE(fs::exists(archive)) << output;

            // Listed under the names the files had, with their sizes.
            std::string listing;
            ASSERT_TRUE(listArchive(archive, "*.*", listing).ok()) << listing;
            for (const SourceFile &f : files) {
                // The newlines on both sides demand a whole line. Without them a name would also
                // match as part of a longer one.
                EXPECT_NE(listing.find("\n" + f.name + "\n"), std::string::npos) << f.name << "\n" << listing;
                // A new folder for each entry, so a file left by an earlier extraction cannot make
                // this one pass.
                TempDir out;
                const Status s = extractEntry(archive, f.name, out.folder());
                ASSERT_TRUE(s.ok()) << f.name << ": " << s.message();
                EXPECT_TRUE(readFile(out.folder() + f.name) == f.data) << f.name;
            }

            // Delete one, add one: the rest still pass lhasa and extract the same.
            ASSERT_TRUE(deleteEntry(archive, "random.bin").ok());
            ASSERT_TRUE(addFile(archive, dir.folder() + "src/added later.txt", dir.folder() + "src/").ok());
            if (m_lhasa)
                expectLhasaTestPasses(archive);
            // Extracts everything again because the delete and the add have changed the archive
            // since the first pass.
            for (const SourceFile &f : files) {
                if (f.name == "random.bin")
                    continue;
                TempDir out;
                ASSERT_TRUE(extractEntry(archive, f.name, out.folder()).ok()) << f.name;
                EXPECT_TRUE(readFile(out.folder() + f.name) == f.data) << f.name;
            }
            TempDir out;
            shell("jlha xyw=" + quoted(out.folder()) + " " + quoted(archive), output);
            EXPECT_EQ(readFile(out.folder() + "added later.txt"), someText(9000, 16)) << output;
            // The check above shows that jlha did extract from this archive, which gives the
            // absence of random.bin its meaning.
            EXPECT_FALSE(fs::exists(out.path() / "random.bin"));
        }
    }
}

TEST_F(Interop, FixturesSurviveDeleteAndAdd)
{
    if (!m_lhasa)
        GTEST_SKIP() << "lhasa is not installed (Debian package lhasa); interoperability not checked";
    TempDir dir;
    const std::string extra = dir.write("extra file.txt", someText(20000, 21));
    struct Case {
        const char *file;
        const char *doomed;
    } cases[] = {
        {"s1_level0_lh5.lzh", "data.csv"},
        {"s2_level1_sjis_dir.lzh", "フォルダ/list.txt"},
        {"s3_level2_stored_empty_lh5.lzh", "photo.raw"},
        {"s4_level2_windows_style.lzh", "report.txt"},
        {"s5_level1_bad_crc.lzh", "BROKEN.TXT"},   // afterwards the archive tests clean
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Works on a copy in the temporary folder, so the sample itself is never modified.
        const std::string archive = dir.write(c.file, readFile(std::string(GRAVLIN_SAMPLES_DIR) + "/" + c.file));
        const std::size_t before = layoutOf(archive).entries.size();
        ASSERT_TRUE(deleteEntry(archive, c.doomed).ok());
        ASSERT_TRUE(addFile(archive, extra).ok());
        // One entry out and one in must leave the count as it was; a delete that removed too much
        // or an add that replaced an entry would change it.
        EXPECT_EQ(layoutOf(archive).entries.size(), before);
        expectLhasaTestPasses(archive);
    }
}

TEST_F(Interop, AnEmptiedSelfExtractorTakesAnAddThatThePeersRead)
{
    // Looked up here because the fixture records only lhasa and jlha. Either lha or lhasa is
    // enough to run the test.
    const bool lha = installed("lha");
    if (!lha && !m_lhasa)
        GTEST_SKIP() << "neither lha (Debian package jlha-utils) nor lhasa is installed; not checked";
    const std::string text = someText(30000, 31);
    for (const gravlin::test::Stub &stub : gravlin::test::selfExtractorStubs()) {
        if (!stub.peersRead)
            continue;
        SCOPED_TRACE(stub.what);
        TempDir dir;
        const std::string only = gravlin::test::level2Entry({.name = "only.txt", .data = "the only entry"});
        // Program stub, one entry, then the zero byte that ends an LZH archive.
        const std::string archive = dir.write("sfx.lzh", stub.bytes + only + std::string(1, '\0'));
        // Removes the only entry, so the add that follows has no entry header after the stub to go
        // by.
        ASSERT_TRUE(deleteEntry(archive, "only.txt").ok());
        const Status added = addFile(archive, dir.write("src/f.txt", text), dir.folder() + "src/");
        ASSERT_TRUE(added.ok()) << added.message();
        // The program in front must come through the delete and the add byte for byte.
        ASSERT_EQ(readFile(archive).substr(0, stub.bytes.size()), stub.bytes);
        std::string output;
        if (lha) {
            // jlha exits 0 whatever happens: read what it says.
            shell("lha l " + quoted(archive), output);
            // The blank before and the newline after make f.txt the last column of a line. This
            // and the total below depend on the exact spacing lha prints.
            EXPECT_NE(output.find(" f.txt\n"), std::string::npos) << output;
            EXPECT_NE(output.find("Total         1 file "), std::string::npos) << output;
            shell("lha t " + quoted(archive), output);
            EXPECT_NE(output.find("f.txt\t- Tested"), std::string::npos) << output;
        }
        if (m_lhasa) {
            expectLhasaTestPasses(archive);
            ASSERT_EQ(shell("cd " + quoted(dir.folder()) + " && mkdir out && cd out && lhasa x ../sfx.lzh", output), 0)
                << output;
            EXPECT_TRUE(readFile(dir.folder() + "out/f.txt") == text);
        }
    }
}

namespace {

// The names of the file entries `lhasa l` lists (folders end in "/" there).
std::vector<std::string> lhasaFileNames(const std::string &archive)
{
    std::string output;
    shell("lhasa l " + quoted(archive), output);
    std::vector<std::string> names;
    // Counts the dashed lines: 0 while in the heading, 1 among the entries, 2 from the totals on.
    // Only lines seen at 1 are entries.
    int rules = 0;
    std::size_t from = 0;
    while (from < output.size()) {
        // If the last line has no newline, find gives npos and min turns it into the end of the
        // output; from then passes the size and the loop ends.
        const std::size_t end = std::min(output.find('\n', from), output.size());
        const std::string line = output.substr(from, end - from);
        from = end + 1;
        if (line.rfind("----------", 0) == 0) {
            ++rules;
            continue;
        }
        // The name is taken as the text after the last blank, so this works only for names without
        // blanks, such as those in the table below.
        const std::size_t blank = line.rfind(' ');
        if (rules == 1 && blank != std::string::npos && line.back() != '/')
            names.push_back(line.substr(blank + 1));
    }
    return names;
}

std::vector<std::string> ourFileNames(const std::string &archive)
{
    std::vector<std::string> names;
    // One object serves the whole listing because it numbers repeated names: a second only.txt
    // comes out as only.txt\#2.
    ListedNames listed;
    // The loop keeps the temporary layout alive because entries is a data member of it. A function
    // returning a reference to the entries would not give that guarantee before C++23.
    for (const EntryHeader &entry : layoutOf(archive).entries)
        if (!entry.isDirectory())
            names.push_back(listed.next(entry));
    return names;
}

} // namespace

// Archives of Amiga LhA, OS-9/68K LHA and PMarc's self-extractor: lhasa
// lists the same files as we do, and still does after our delete and add.
TEST_F(Interop, LhasaListsAmigaOs9AndPmarcArchivesAsWeDo)
{
    if (!m_lhasa)
        GTEST_SKIP() << "lhasa is not installed (Debian package lhasa); the listings not compared";
    using gravlin::test::archiveOf;
    using gravlin::test::FixtureEntry;
    const auto os9 = [](const char *name, const char *data) {
        return gravlin::test::level2Entry(FixtureEntry{.name = name, .data = data, .os = 'K', .sizeShortBy = 2});
    };
    // Takes the entry by value and sets the OS byte itself, so the cases below leave it out.
    const auto amiga = [](FixtureEntry e) {
        e.os = 'A';
        return gravlin::test::level1Entry(e);
    };
    const std::string only = gravlin::test::level0Entry({.name = "only.txt", .data = "the only entry"});
    // Names with a comment contain a zero byte and so need their length spelled out: 12 for
    // metadata.txt, 1 for the zero and 17 for the comment make 30.
    const struct {
        const char *what;
        std::string bytes;
        std::vector<std::string> names;   ///< as we list them; lhasa gives a second "x" as "x" again
        // Where two entries share the name, only one goes, and the survivor is then listed without
        // a number: only.txt and only.txt\#2 become only.txt.
        const char *doomed;
        std::vector<std::string> left;    ///< after deleting doomed and adding added.txt
    } cases[] = {
        {"OS-9/68K level 2", archiveOf({os9("first.txt", "first"), os9("second.txt", "second")}),
         {"first.txt", "second.txt"}, "first.txt", {"second.txt", "added.txt"}},
        {"Amiga folder and comments",
         archiveOf({amiga({.name = "amiga/"}), amiga({.name = "f.txt", .dir = "amiga\xFF", .data = "in the folder"}),
                    gravlin::test::level0Entry({.name = std::string("metadata.txt\0This is a comment", 30), .data = "m"}),
                    amiga({.name = std::string("notes.txt\0Another comment", 25), .data = "n"})}),
         {"amiga/f.txt", "metadata.txt", "notes.txt"}, "metadata.txt", {"amiga/f.txt", "notes.txt", "added.txt"}},
        {"Amiga self-extractor", gravlin::test::amigaProgramStub() + archiveOf({only, only}),
         {"only.txt", "only.txt\\#2"}, "only.txt", {"only.txt", "added.txt"}},
        {"PMarc self-extractor", gravlin::test::pmarcProgramStub() + archiveOf({only}), {"only.txt"}, "only.txt",
         {"added.txt"}},
        {"stub of 65,543 bytes", std::string(65543, 'x') + archiveOf({only}), {"only.txt"}, "only.txt", {"added.txt"}},
    };
    // Cuts the number we add to repeated names, so only.txt\#2 becomes only.txt. Without the mark,
    // find gives npos and the whole name stays. The list is a copy, so the case keeps its own.
    const auto asLhasaLists = [](std::vector<std::string> names) {
        for (std::string &name : names)
            name = name.substr(0, name.find("\\#"));
        return names;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string archive = dir.write("odd.lzh", c.bytes);
        EXPECT_EQ(ourFileNames(archive), c.names);
        EXPECT_EQ(lhasaFileNames(archive), asLhasaLists(c.names));
        expectLhasaTestPasses(archive);

        ASSERT_TRUE(deleteEntry(archive, c.doomed).ok());
        const std::string added = dir.write("src/added.txt", someText(4000, 5));
        ASSERT_TRUE(addFile(archive, added, dir.folder() + "src/").ok());
        EXPECT_EQ(ourFileNames(archive), c.left);
        // Compared without asLhasaLists because no list in left has a numbered name. The order
        // counts too: the added file comes last.
        EXPECT_EQ(lhasaFileNames(archive), c.left);
        expectLhasaTestPasses(archive);
    }
}
