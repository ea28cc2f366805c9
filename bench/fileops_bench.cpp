// Times the file operations over many small files in a temporary folder:
// trash, delete for good, copy and move (same file system), and trashing
// many files of one name.
// Usage: fileops_bench [files, default 20000] [--progress]
// --progress runs them as the result list does: telling an OperationProgress
// of each file while another thread reads it every 80 ms, as the progress
// window's timer does.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <time.h>
#include <unistd.h>

#include "bench_support.h"
#include "fileops/file_operations.h"
#include "fileops/operation_progress.h"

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

// Processor time of the whole process (the reader of the progress included).
double processorSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <class F>
void timed(const char *what, int count, F run)
{
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = processorSeconds();
    const gravlin::OperationResult result = run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-34s %7d files %8.3f s %9.0f files/s  processor %.3f s  (done %.0f, failed %d)\n", what, count,
                seconds, count / seconds, processorSeconds() - processorStart, result.count, result.failureCount());
}

// Reads the progress every 80 ms on a thread of its own until it goes, as
// the progress window's timer reads it on the windows' thread.
class ProgressReader {
public:
    explicit ProgressReader(const gravlin::OperationProgress &progress)
        : m_thread([this, &progress] {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_stop) {
                m_wake.wait_for(lock, std::chrono::milliseconds(80));
                m_lastDone = progress.snapshot().done;
            }
        })
    {
    }
    ~ProgressReader()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    int m_lastDone = 0; // what the window would show
    std::thread m_thread;
};

} // namespace

int main(int argc, char **argv)
{
    int count = 20000;
    bool withProgress = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--progress") == 0)
            withProgress = true;
        else
            count = std::atoi(argv[i]);
    }
    const std::string base = gravlin::bench::freshFolder("fileops-bench");
    const gravlin::bench::RemovedAtEnd removal(base);
    ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    gravlin::OperationProgress progress;
    gravlin::OperationContext context;
    std::unique_ptr<ProgressReader> reader;
    if (withProgress) {
        context.progress = &progress;
        reader = std::make_unique<ProgressReader>(progress);
    }
    std::printf("%s\n", withProgress ? "with the progress read every 80 ms" : "without a progress");
    if (withProgress) {
        // What the progress costs a run by itself: a shown path told and
        // counted for each file, as the run does.
        const std::string shown = base + "/trash/file12345.txt";
        const auto start = std::chrono::steady_clock::now();
        progress.start(count);
        for (int i = 0; i < count; ++i) {
            progress.handling(shown);
            progress.handled();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-34s %7d files %8.3f s %9.0f ns per file\n", "the progress alone", count, seconds,
                    seconds / count * 1e9);
    }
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
