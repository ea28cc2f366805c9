#pragma once

// The trees the content benchmarks compare: files of random bytes, a share
// of them exact copies of another one, others of one size differing in one
// byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"

namespace gravlin::bench {

namespace fs = std::filesystem;

// Fills a buffer with bytes that depend only on the seed.
inline void fill(std::vector<char> &buffer, std::size_t size, uint64_t seed)
{
    buffer.resize(size);
    uint64_t state = seed;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint64_t v = splitmix(state);
        std::memcpy(buffer.data() + i, &v, 8);
    }
    for (; i < size; ++i)
        buffer[i] = static_cast<char>(splitmix(state));
}

inline void writeFile(const std::string &path, const std::vector<char> &data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            std::perror(path.c_str());
            std::exit(2);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The tree: a third of the files are exact copies of another file, many
// same-size files differ only in their last byte, some only in their first,
// a few large files (128 MiB on the full tree) are duplicated, the rest have
// random sizes. No empty files and no hard links, on which the tools'
// defaults differ. Returns the files that have an identical twin.
inline std::set<std::string> buildTree(const std::string &dir, int files, uint64_t megabytes)
{
    fs::create_directories(dir);
    uint64_t rng = 20261216;
    int serial = 0;
    std::set<std::string> twins;
    // Members of one group lie in different subtrees (t0, t1, t2), as copies
    // do; each folder is filled before the next, as folders usually are.
    auto nextPath = [&](int member) {
        const int n = serial++;
        const std::string folder = dir + "/t" + std::to_string(member) + "/d" + std::to_string(n / 200);
        fs::create_directories(folder);
        return folder + "/f" + std::to_string(n) + ".dat";
    };
    const uint64_t total = megabytes << 20;
    const uint64_t big = total >= (2000ULL << 20) ? (128ULL << 20) : std::max<uint64_t>(total / 24, 4096);
    const int bigCount = 3;
    const int rest = std::max(files - 2 * bigCount, 10);
    const uint64_t mean = std::max<uint64_t>((total - 2 * bigCount * big) / static_cast<uint64_t>(rest), 2);
    auto randomSize = [&] { return 1 + splitmix(rng) % (2 * mean); };
    std::vector<char> data;

    for (int i = 0; i < bigCount; ++i) {
        fill(data, big + static_cast<uint64_t>(i), splitmix(rng));
        for (int copy = 0; copy < 2; ++copy) {
            const std::string path = nextPath(copy);
            writeFile(path, data);
            twins.insert(path);
        }
    }
    int left = rest;
    // Exact copies: a third of the files are copies, so two thirds have a twin.
    for (int i = 0; i < rest / 3 && left >= 2; ++i, left -= 2) {
        fill(data, randomSize(), splitmix(rng));
        for (int copy = 0; copy < 2; ++copy) {
            const std::string path = nextPath(copy);
            writeFile(path, data);
            twins.insert(path);
        }
    }
    // Same size, only the last byte differs: groups of two and three.
    for (int i = 0, target = rest * 2 / 10; i < target && left >= 3; ) {
        const int members = 2 + static_cast<int>(splitmix(rng) % 2);
        fill(data, randomSize() + 1, splitmix(rng));
        for (int m = 0; m < members; ++m) {
            data.back() = static_cast<char>(m);
            writeFile(nextPath(m), data);
        }
        i += members;
        left -= members;
    }
    // Same size, only the first byte differs.
    for (int i = 0, target = rest / 20; i < target && left >= 2; i += 2, left -= 2) {
        fill(data, randomSize(), splitmix(rng));
        for (int m = 0; m < 2; ++m) {
            data.front() = static_cast<char>(m);
            writeFile(nextPath(m), data);
        }
    }
    for (; left > 0; --left) {
        fill(data, randomSize(), splitmix(rng));
        writeFile(nextPath(0), data);
    }
    return twins;
}

/// A tree of @p files small files of 1 byte to @p largest bytes, 200 to a
/// folder; @p copiesPercent of them exact copies of an earlier one (in
/// another subtree, as copies lie). @return the paths of the files, in the
/// order made
inline std::vector<std::string> buildSmallTree(const std::string &dir, int files, uint64_t largest, int copiesPercent)
{
    fs::create_directories(dir);
    uint64_t rng = 20270104;
    std::vector<std::string> paths;
    std::vector<uint64_t> seeds;
    std::vector<std::size_t> sizes;
    std::vector<char> data;
    for (int n = 0; n < files; ++n) {
        const bool copy = !seeds.empty() && static_cast<int>(splitmix(rng) % 100) < copiesPercent;
        std::size_t size;
        uint64_t seed;
        if (copy) {
            const std::size_t of = splitmix(rng) % seeds.size();
            size = sizes[of];
            seed = seeds[of];
        } else {
            size = 1 + splitmix(rng) % largest;
            seed = splitmix(rng);
            seeds.push_back(seed);
            sizes.push_back(size);
        }
        const std::string folder = dir + "/t" + std::to_string(copy ? 1 : 0) + "/d" + std::to_string(n / 200);
        fs::create_directories(folder);
        const std::string path = folder + "/f" + std::to_string(n) + ".dat";
        fill(data, size, seed);
        writeFile(path, data);
        paths.push_back(path);
    }
    return paths;
}

} // namespace gravlin::bench
