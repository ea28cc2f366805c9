// LZH archiver benchmark: compresses and extracts a ~50 MB mixed corpus with
// our library and with jlha (and extracts with lhasa), printing ratio and
// speed side by side, then lists an archive of 10,000 entries.
//
//   build/bench/lzh_bench [work folder]
//
// The corpus is generated in the work folder (text, CSV records, C headers
// and shared libraries of this machine, random and sparse data). A work
// folder given keeps it for later runs with the same folder; without one the
// run works in a fresh folder gravlin-lzh-bench-XXXXXX under TMPDIR (or
// /tmp), removed at the end. Every extracted file is compared with its
// original.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "archiver/archiver_library.h"
#include "archiver/lib/header_writer.h"
#include "archiver/lib/crc16.h"
#include "archiver/lib/lh5_encoder.h"
#include "archiver/listing_parse.h"
#include "archiver/unlha_component.h"
#include "bench_support.h"
#include "search/archive_listing.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the steady clock, so a change of the system time during a run cannot distort or turn
// negative the time since from.
double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// A file that cannot be opened yields an empty string rather than an error. In the comparisons in
// main, a file that was not extracted therefore counts as different from an original that has
// content.
std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces a file already there. The stream is a temporary, so the file is flushed and closed by
// the end of the statement and can be measured or read right after.
void writeAll(const fs::path &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// Makes one shell word for run(). Inside single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string &text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// True only when the shell ended normally with status 0; a signal or a failure to start the shell
// gives false. The redirection is appended to the text, so after "cd X && tool" it applies to the
// tool, the last command.
bool run(const std::string &command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "command -v" is part of the shell, which run() provides; it ends with a nonzero status when the
// tool is not found.
bool installed(const char *tool)
{
    return run(std::string("command -v ") + tool);
}

// Files of a folder tree in name order, concatenated up to size bytes.
std::string concatenated(const fs::path &root, const std::vector<std::string> &extensions, std::size_t size)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error_code forms nothing is thrown: a root that cannot be opened gives the end
    // iterator at once, and the result is an empty string.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_regular_file follows links, so links need a test of their own. Without it a library
        // and the versioned link to it would both be taken, and the same bytes would appear twice.
        if (ec || !it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        const std::string name = it->path().filename().string();
        // The extension may stand anywhere in the name, which is what lets ".so." find libz.so.1;
        // ".h" finds x.hpp as well. A name matching two extensions would be added twice, so pass
        // ones that do not overlap.
        for (const std::string &ext : extensions)
            if (name.size() > ext.size() && name.find(ext) != std::string::npos)
                files.push_back(it->path());
    }
    // Folder iteration has no defined order; sorting makes the same tree give the same bytes each
    // time.
    std::sort(files.begin(), files.end());
    std::string data;
    for (const fs::path &f : files) {
        if (data.size() >= size)
            break;
        data += readAll(f);
    }
    // The last file read usually overshoots and is cut here. The minimum keeps resize from padding
    // with zero bytes when the tree holds less than size.
    data.resize(std::min(data.size(), size));
    return data;
}

// Builds lines of 5 to 16 words, frequent ones drawn far more often than rare ones, so that the
// text repeats itself somewhat as prose does. The same seed gives the same text with the same
// standard library.
std::string naturalText(std::size_t size, uint32_t seed)
{
    static const char *const words[] = {
        "the", "file", "folder", "archive", "same", "name", "size", "date", "is", "a", "of", "to", "and",
        "search", "result", "list", "user", "marks", "delete", "copy", "move", "compress", "window",
        "重複", "ファイル", "フォルダ", "検索", "削除", "圧縮", "結果", "一覧", "日付", "サイズ", "名前",
        "は", "を", "の", "に", "が", "です", "。", "、", "1997", "2026", "C:\\Data\\old.lzh"};
    constexpr std::size_t count = sizeof words / sizeof *words;
    std::mt19937 random(seed);
    // Index 0 has a chance of 8 % and each next index 0.92 times that of the one before, with a
    // mean of 11.5. Words early in the table are therefore the common ones, and moving a word
    // changes how often it appears.
    std::geometric_distribution<int> skew(0.08);
    std::string text;
    while (text.size() < size) {
        const int n = 5 + static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i) {
            // The distribution has no upper end, so draws past the table fall on its last word:
            // with 45 words a draw of 60 becomes index 44.
            text += words[std::min<std::size_t>(static_cast<std::size_t>(skew(random)), count - 1)];
            text += i + 1 < n ? " " : ".\n";
        }
    }
    // Cuts at an exact byte count, which may fall inside a word or a multibyte character.
    text.resize(size);
    return text;
}

std::string records(std::size_t size, uint32_t seed)
{
    static const char *const cities[] = {"Tokyo", "Osaka", "Kyoto", "Nagoya", "Sapporo", "Fukuoka"};
    std::mt19937 random(seed);
    std::string text = "id,city,amount,date,flag\n";
    char line[128];
    for (int id = 1; text.size() < size; ++id) {
        // Years run from 2000 to 2026, and days stop at 28 so that every month has them. About one
        // row in four gets the flag Y.
        std::snprintf(line, sizeof line, "%d,%s,%u.%02u,20%02u-%02u-%02u,%c\n", id, cities[random() % 6],
                      static_cast<unsigned>(random() % 100000), static_cast<unsigned>(random() % 100),
                      static_cast<unsigned>(random() % 27), static_cast<unsigned>(1 + random() % 12),
                      static_cast<unsigned>(1 + random() % 28), random() % 4 ? 'N' : 'Y');
        text += line;
    }
    // The last row is normally cut short to meet the exact size.
    text.resize(size);
    return text;
}

// Takes the low 8 bits of each draw. Such data has no repeats worth coding, so it shows what the
// archivers do when packing does not pay.
std::string randomBytes(std::size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char &c : data)
        c = static_cast<char>(random());
    return data;
}

// Blocks of 512 bytes with values 0 to 63 lie in a field of zeros, each starting 4096 to 12287
// bytes after the one before. The loop condition keeps a whole block inside the buffer.
std::string sparse(std::size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (std::size_t at = 0; at + 512 < size; at += 4096 + random() % 8192)
        for (std::size_t i = 0; i < 512; ++i)
            data[at + i] = static_cast<char>(random() % 64);
    return data;
}

// The name serves both as the file name in the corpus folder and as the key under which main looks
// up the archive entry; the kind is only printed.
struct CorpusFile {
    std::string name;
    std::string kind;
};

std::vector<CorpusFile> makeCorpus(const fs::path &dir)
{
    const std::vector<CorpusFile> files = {
        {"text.txt", "text, Japanese and English"}, {"records.csv", "CSV records"},
        {"headers.h", "C headers of /usr/include"},  {"libraries.so", "shared libraries of /usr/lib"},
        {"random.bin", "random bytes"},             {"sparse.img", "sparse disk image"},
    };
    fs::create_directories(dir);
    auto make = [&](const std::string &name, auto generate) {
        // Only the existence of the file is checked, and the generator runs only if it is missing.
        // After changing a generator or a size, delete the old file from a kept work folder, or
        // the old data is measured again.
        if (!fs::exists(dir / name))
            writeAll(dir / name, generate());
    };
    // The sizes are in MiB and add up to 51, provided the two system folders hold enough data.
    make("text.txt", [] { return naturalText(12 << 20, 1); });
    make("records.csv", [] { return records(8 << 20, 2); });
    make("headers.h", [] { return concatenated("/usr/include", {".h"}, 8 << 20); });
    make("libraries.so", [] { return concatenated("/usr/lib/x86_64-linux-gnu", {".so."}, 15 << 20); });
    make("random.bin", [] { return randomBytes(5 << 20, 3); });
    make("sparse.img", [] { return sparse(3 << 20, 4); });
    return files;
}

// Packed size of each entry, from `lhasa v`-independent parsing of our own listing.
std::map<std::string, uint64_t> packedSizes(TUnlha &unlha, const std::string &archive)
{
    unlha.ResetOptions();
    unlha.Command = TUnlha::cmdView;
    unlha.ARCFileName = archive;
    unlha.ARCPattern = "*.*";
    // The add loop in main sets the corpus folder here on the same object; a listing runs with
    // none.
    unlha.BaseDirName.clear();
    std::map<std::string, uint64_t> sizes;
    // A failed listing gives an empty map, which the table in main shows as packed sizes of 0.
    if (unlha.Execute() != 0)
        return sizes;
    for (const gravlin::ListingEntry &entry : gravlin::parseListing(unlha.OutputLines))
        sizes[entry.name] = static_cast<uint64_t>(entry.packed);
    return sizes;
}

void printRow(const std::string &what, double megabytes, double ours, double theirs, const char *theirName)
{
    // A time of 0 means that the other tool was not run; its speed is then printed as 0.0 instead
    // of dividing by zero.
    std::printf("  %-34s ours %7.2f s (%6.1f MB/s)   %s %7.2f s (%6.1f MB/s)\n", what.c_str(), ours, megabytes / ours,
                theirName, theirs, theirs > 0 ? megabytes / theirs : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    const bool fresh = argc <= 1;
    const fs::path work = fresh ? fs::path(gravlin::bench::freshFolder("lzh-bench")) : fs::path(argv[1]);
    // As a local of main its destructor runs on every return, the early ones after a failure
    // included.
    const gravlin::bench::RemovedAtEnd removal(fresh ? work.string() : std::string());
    const fs::path corpusDir = work / "corpus";
    std::string library = gravlin::programFolder() + gravlin::kArchiverLibraryName;
    // The library is looked for beside the program first, then in the neighbouring bin folder. The
    // second place is not checked here; a library missing there too shows up as a failed Load.
    if (!fs::exists(library))
        library = gravlin::programFolder() + "../bin/" + gravlin::kArchiverLibraryName;
    gravlin::setArchiverLibraryPath(library);
    if (!TUnlha::Load()) {
        std::cerr << "cannot load " << library << "\n";
        return 1;
    }
    const bool haveJlha = installed("jlha");
    const bool haveLhasa = installed("lhasa");

    const auto corpus = makeCorpus(corpusDir);
    uint64_t total = 0;
    for (const CorpusFile &f : corpus)
        total += fs::file_size(corpusDir / f.name);
    // Megabytes here are 10^6 bytes, so a full corpus of 51 MiB counts as about 53.5.
    const double megabytes = static_cast<double>(total) / 1e6;
    std::printf("Corpus: %zu files, %.1f MB in %s\n", corpus.size(), megabytes, corpusDir.c_str());

    // Encoder alone, in memory.
    double encodeTime = 0;
    uint64_t encodePacked = 0;
    for (const CorpusFile &f : corpus) {
        // Read before the clock starts, and the sink below only counts bytes, so the encoder
        // figure contains no file access.
        const std::string data = readAll(corpusDir / f.name);
        uint64_t packed = 0;
        const auto start = Clock::now();
        gravlin::lha::Lh5Encoder encoder([&](const uint8_t *, std::size_t n) { packed += n; return true; });
        encoder.write(reinterpret_cast<const uint8_t *>(data.data()), data.size());
        encoder.finish();
        encodeTime += seconds(start);
        encodePacked += std::min<uint64_t>(packed, data.size());
    }

    // Our library, as the program uses it: one add per file.
    TUnlha unlha;
    const fs::path ours = work / "ours.lzh";
    // An archive left by an earlier run in the same folder must go, or the adds would work on its
    // entries instead of starting from nothing.
    fs::remove(ours);
    auto start = Clock::now();
    for (const CorpusFile &f : corpus) {
        unlha.ResetOptions();
        unlha.Command = TUnlha::cmdAdd;
        unlha.ARCFileName = ours.string();
        unlha.ARCPattern = (corpusDir / f.name).string();
        // The base folder is the leading part of the pattern, trailing slash included. Entries
        // have to be listed under the bare file name, since the extract loop and the size table
        // ask for f.name.
        unlha.BaseDirName = corpusDir.string() + "/";
        if (unlha.Execute() != 0) {
            std::cerr << "add failed: " << f.name << "\n";
            return 1;
        }
    }
    // Taken before packedSizes, so that the listing is not counted as compression time.
    const double oursAdd = seconds(start);
    const auto oursSizes = packedSizes(unlha, ours.string());

    const fs::path oursOut = work / "ours-out";
    // Emptied first, so that a file from an earlier run cannot pass for one extracted now in the
    // comparison further down.
    fs::remove_all(oursOut);
    fs::create_directories(oursOut);
    start = Clock::now();
    for (const CorpusFile &f : corpus) {
        unlha.ResetOptions();
        unlha.Command = TUnlha::cmdExtract;
        unlha.ARCFileName = ours.string();
        unlha.ARCPattern = f.name;
        unlha.BaseDirName = oursOut.string() + "/";
        if (unlha.Execute() != 0) {
            std::cerr << "extract failed: " << f.name << "\n";
            return 1;
        }
    }
    const double oursExtract = seconds(start);

    // jlha: one call for all files, as its users would.
    const fs::path theirs = work / "jlha.lzh";
    double jlhaAdd = 0;
    double jlhaExtract = 0;
    std::map<std::string, uint64_t> jlhaSizes;
    if (haveJlha) {
        fs::remove(theirs);
        std::string names;
        // The names go into the command unquoted, which works because the fixed corpus names
        // contain no spaces or shell characters.
        for (const CorpusFile &f : corpus)
            names += " " + f.name;
        start = Clock::now();
        run("cd " + quoted(corpusDir.string()) + " && jlha a " + quoted(theirs.string()) + names);
        jlhaAdd = seconds(start);
        // Our library lists jlha's archive too, so both size columns come from the same parser.
        jlhaSizes = packedSizes(unlha, theirs.string());
        const fs::path out = work / "jlha-out";
        fs::remove_all(out);
        fs::create_directories(out);
        start = Clock::now();
        run("jlha xw=" + quoted(out.string()) + " " + quoted(theirs.string()));
        jlhaExtract = seconds(start);
        // Done after the clock has stopped. A difference is only reported and does not change the
        // exit status.
        for (const CorpusFile &f : corpus)
            if (readAll(out / f.name) != readAll(corpusDir / f.name))
                std::printf("  jlha extracted %s wrongly\n", f.name.c_str());
    }
    double lhasaExtract = 0;
    if (haveLhasa) {
        const fs::path out = work / "lhasa-out";
        fs::remove_all(out);
        fs::create_directories(out);
        start = Clock::now();
        // lhasa extracts into the current folder, hence the cd.
        run("cd " + quoted(out.string()) + " && lhasa x " + quoted(ours.string()));
        lhasaExtract = seconds(start);
    }

    bool identical = true;
    // After the first difference the && skips reading the remaining files, as the answer can no
    // longer change.
    for (const CorpusFile &f : corpus)
        identical = identical && readAll(oursOut / f.name) == readAll(corpusDir / f.name);

    std::printf("\nCompression ratio (packed / original; -lh0- where packing does not pay):\n");
    std::printf("  %-14s %-30s %11s %11s %7s %11s %7s %8s\n", "file", "kind", "original", "ours", "", "jlha", "",
                "ours/jlha");
    uint64_t oursTotal = 0;
    uint64_t jlhaTotal = 0;
    for (const CorpusFile &f : corpus) {
        const uint64_t original = fs::file_size(corpusDir / f.name);
        // at() throws for a missing key, so count() comes first; an entry not listed shows as 0.
        const uint64_t o = oursSizes.count(f.name) ? oursSizes.at(f.name) : 0;
        const uint64_t j = jlhaSizes.count(f.name) ? jlhaSizes.at(f.name) : 0;
        oursTotal += o;
        jlhaTotal += j;
        // The last column is the size difference relative to jlha, negative when ours is smaller:
        // 45 against 50 bytes gives -10.00%. Without a jlha size it prints 0.
        std::printf("  %-14s %-30s %11llu %11llu %6.2f%% %11llu %6.2f%% %+7.2f%%\n", f.name.c_str(), f.kind.c_str(),
                    static_cast<unsigned long long>(original), static_cast<unsigned long long>(o),
                    100.0 * double(o) / double(original), static_cast<unsigned long long>(j),
                    100.0 * double(j) / double(original), j ? 100.0 * (double(o) / double(j) - 1) : 0.0);
    }
    // Computed from the summed sizes, so large files weigh more than in an average of the rows.
    std::printf("  %-14s %-30s %11llu %11llu %6.2f%% %11llu %6.2f%% %+7.2f%%\n", "total", "",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(oursTotal),
                100.0 * double(oursTotal) / double(total), static_cast<unsigned long long>(jlhaTotal),
                100.0 * double(jlhaTotal) / double(total), jlhaTotal ? 100.0 * (double(oursTotal) / double(jlhaTotal) - 1) : 0.0);

    std::printf("\nSpeed (wall clock, MB of original data per second):\n");
    printRow("compress (library, one add per file)", megabytes, oursAdd, jlhaAdd, "jlha");
    printRow("extract (library, one per entry)", megabytes, oursExtract, jlhaExtract, "jlha");
    std::printf("  %-34s %7.2f s (%6.1f MB/s)\n", "encoder alone, in memory", encodeTime, megabytes / encodeTime);
    if (haveLhasa)
        std::printf("  %-34s %7.2f s (%6.1f MB/s)\n", "lhasa x of our archive", lhasaExtract, megabytes / lhasaExtract);
    std::printf("  our extracted files identical: %s\n", identical ? "yes" : "NO");

    // Listing an archive of 10,000 small entries.
    const fs::path many = work / "10000.lzh";
    if (!fs::exists(many)) {
        std::string bytes;
        for (int i = 0; i < 10000; ++i) {
            const std::string data = "entry " + std::to_string(i) + "\n";
            gravlin::lha::NewEntryHeader h;
            // Entries are stored, not compressed, so both sizes are equal, the data follows its
            // header unchanged and the encoder is not needed.
            h.method = "-lh0-";
            // The folder is only a prefix of a flat name: entry 1234 is folder-34-file-1234.txt.
            h.rawName = "folder-" + std::to_string(i % 100) + "-file-" + std::to_string(i) + ".txt";
            h.packedSize = h.originalSize = static_cast<uint32_t>(data.size());
            h.crc = gravlin::lha::crc16(data.data(), data.size());
            h.unixTime = 1700000000 + static_cast<uint32_t>(i);
            const auto header = gravlin::lha::buildLevel2Header(h);
            bytes.append(header.begin(), header.end());
            bytes += data;
        }
        // A zero byte where the next header would begin marks the end of an LZH archive.
        bytes.push_back('\0');
        writeAll(many, bytes);
    }
    std::printf("\nListing an archive of 10,000 entries (%.1f KB):\n", double(fs::file_size(many)) / 1e3);
    TFile list;
    start = Clock::now();
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
        // Each round starts from an empty list, so the count printed below is that of one listing,
        // not of all 20.
        list.Clear();
        gravlin::searchLzh(unlha, many.string(), list, [](const std::string &m, const std::string &, const std::string &why) {
            std::cerr << m << " " << why << "\n";
        });
    }
    std::printf("  %-34s %7.1f ms  (%d entries)\n", "searchLzh (library + parse)", 1000 * seconds(start) / rounds,
                list.Count());
    // A single run that includes starting a shell and the tool, whereas the figure above is a mean
    // over rounds within this process.
    if (haveLhasa) {
        start = Clock::now();
        run("lhasa l " + quoted(many.string()));
        std::printf("  %-34s %7.1f ms\n", "lhasa l", 1000 * seconds(start));
    }
    if (haveJlha) {
        start = Clock::now();
        run("jlha l " + quoted(many.string()));
        std::printf("  %-34s %7.1f ms\n", "jlha l", 1000 * seconds(start));
    }
    // The exit status reflects only whether the files our library extracted match their originals,
    // so a script can use the benchmark as a check.
    return identical ? 0 : 1;
}
