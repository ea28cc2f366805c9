// archive_entries_bench: decoding every entry of one archive, entry after
// entry, as the content comparison does, against the same decodes each made
// as if first (on a fresh thread, which keeps no headers of the archive).
// See README.md.
//
//   build/bench/archive_entries_bench [entries] [rounds]   (2000 and 3 by default)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "archiver/archiver_library.h"
#include "archiver/unlha_component.h"
#include "bench_support.h"
#include "tests/engine/lha_fixtures.h"

namespace fs = std::filesystem;
using gravlin::bench::Clock;
using gravlin::bench::secondsSince;

namespace {

struct Figures {
    double median, low, high;
};

// Needs at least one time. With an even count the median is the upper of the two middle values: of
// 4 times, the third smallest.
Figures figures(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front(), times.back()};
}

// Decodes every entry on one new thread; the thread's kept headers go with it.
double decodeAll(const std::string &archive, const std::vector<std::string> &names, bool freshEach)
{
    uint64_t bytes = 0;
    const auto decodeOne = [&](const std::string &name) {
        const int result = TUnlha::DecodeEntry(archive, name, [&](const uint8_t *, std::size_t n) {
            bytes += n;
            return true;
        });
        // A failed decode would make the times meaningless, so it ends the whole program.
        if (result != 0) {
            std::fprintf(stderr, "%s: %d\n", name.c_str(), result);
            std::exit(2);
        }
    };
    const auto start = Clock::now();
    // Each thread is joined before the next starts, so decodes do not overlap and bytes needs no
    // lock. The fresh way also pays for starting and joining one thread per entry, and that cost
    // is part of its time.
    if (freshEach) {
        for (const std::string &name : names)
            std::thread(decodeOne, std::cref(name)).join();
    } else {
        std::thread([&] {
            for (const std::string &name : names)
                decodeOne(name);
        }).join();
    }
    return secondsSince(start);
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    // At least one round, because figures reads the first and last element of its times.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string library = gravlin::programFolder() + gravlin::kArchiverLibraryName;
    // Covers a benchmark whose folder lies beside the bin folder that holds the library.
    if (!fs::exists(library))
        library = gravlin::programFolder() + "../bin/" + gravlin::kArchiverLibraryName;
    gravlin::setArchiverLibraryPath(library);
    // Must follow setArchiverLibraryPath, whose path the load uses. Loading here also keeps dlopen
    // out of the first timed round.
    if (!TUnlha::Load()) {
        std::fprintf(stderr, "cannot load %s\n", library.c_str());
        return 1;
    }

    // Stored entries of 1 to 2 KiB.
    const fs::path folder = gravlin::bench::freshFolder("archive-entries");
    const gravlin::bench::RemovedAtEnd removal(folder.string());
    const std::string archive = (folder / "many.lzh").string();
    std::vector<std::string> entries, names;
    for (int i = 0; i < count; ++i) {
        names.push_back("file" + std::to_string(i) + ".dat");
        // Sizes run from 1024 bytes (i = 0) to 2047 (i = 1023) and start again at 1024 for i =
        // 1024. The index is also the seed of the data.
        entries.push_back(gravlin::test::level2Entry(gravlin::test::FixtureEntry{
            .name = names.back(),
            .data = gravlin::test::randomBytes(1024 + static_cast<std::size_t>(i % 1024), static_cast<uint32_t>(i))}));
    }
    // The temporary stream is closed at the end of this statement, so the file is written out
    // before its size is read and its entries are decoded.
    std::ofstream(archive, std::ios::binary) << gravlin::test::archiveOf(entries);
    std::printf("Archive: %d entries, %.1f MB\n", count, static_cast<double>(fs::file_size(archive)) / 1e6);

    std::vector<double> kept, fresh;
    // Both ways run in each round, so a slow change in the machine's load touches both sets of
    // times.
    for (int r = 0; r < rounds; ++r) {
        kept.push_back(decodeAll(archive, names, false));
        fresh.push_back(decodeAll(archive, names, true));
    }
    const Figures k = figures(kept), f = figures(fresh);
    std::printf("every entry, headers kept:            median %.3f s (%.3f-%.3f)\n", k.median, k.low, k.high);
    std::printf("every entry, each on a fresh thread: median %.3f s (%.3f-%.3f)  (reference)\n", f.median, f.low,
                f.high);
    // Below 1 means that decoding with kept headers took less time: 0.5 s against 2 s prints
    // 0.250.
    std::printf("kept / reference: %.3f over %d rounds\n", k.median / f.median, rounds);
    return 0;
}
