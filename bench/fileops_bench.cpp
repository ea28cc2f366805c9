// Times the file operations over many small files in a temporary folder:
// trash, delete for good, copy and move (same file system), and trashing
// many files of one name. Usage: fileops_bench [files, default 20000]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "bench_support.h"
#include "fileops/file_operations.h"

namespace fs = std::filesystem;

namespace {

void makeFiles(TFile &list, const std::string &folder, int count, bool sameName)
{
    list.Clear();
    for (int i = 0; i < count; ++i) {
        const std::string dir = sameName ? folder + "/d" + std::to_string(i) : folder;
        fs::create_directories(dir);
        const std::string name = sameName ? "same.txt" : "file" + std::to_string(i) + ".txt";
        std::ofstream(dir + "/" + name) << "content " << i;
        list.AddFile(name, dir + "/", 10, 0);
        list.Select(i);
    }
}

template <class F>
void timed(const char *what, int count, F run)
{
    const auto start = std::chrono::steady_clock::now();
    const gravlin::OperationResult result = run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-34s %7d files %8.3f s %9.0f files/s  (done %.0f, failed %d)\n", what, count, seconds,
                count / seconds, result.count, result.failureCount());
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::string base = gravlin::bench::freshFolder("fileops-bench");
    const gravlin::bench::RemovedAtEnd removal(base);
    ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    const gravlin::OperationContext context;
    TFile list;

    makeFiles(list, base + "/trash", count, false);
    timed("trash, distinct names", count, [&] { return gravlin::deleteSelected(list, gravlin::DeleteMode::Trash, context); });

    const int same = count / 10;
    makeFiles(list, base + "/same", same, true);
    timed("trash, one name", same, [&] { return gravlin::deleteSelected(list, gravlin::DeleteMode::Trash, context); });

    makeFiles(list, base + "/delete", count, false);
    timed("delete for good", count, [&] { return gravlin::deleteSelected(list, gravlin::DeleteMode::Permanent, context); });

    makeFiles(list, base + "/copy", count, false);
    fs::create_directories(base + "/copied");
    timed("copy", count, [&] { return gravlin::copySelected(list, base + "/copied/", context); });

    fs::create_directories(base + "/moved");
    timed("move, same file system", count, [&] { return gravlin::moveSelected(list, base + "/moved/", context); });
    return 0;
}
