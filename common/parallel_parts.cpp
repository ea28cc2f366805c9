#include "common/parallel_parts.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace gravlin {

namespace {
// How often the calling thread asks the tick while the parts run.
constexpr auto kTickSlice = std::chrono::milliseconds(1);
} // namespace

unsigned processorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned threadsFor(unsigned threads)
{
    return threads > 0 ? threads : processorCount();
}

bool runParts(std::size_t parts, unsigned threads, const Tick &tick, const std::function<void(std::size_t)> &part)
{
    // Asked once before anything starts, so that a stop already asked for
    // runs no part at all.
    if (!tick())
        return false;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ended;
    unsigned running = 0;
    // What a part threw (memory that ran out): the first one is thrown again
    // here once every thread has ended, and no part starts after it.
    std::exception_ptr thrown;

    const auto take = [&] {
        try {
            while (!stop.load(std::memory_order_relaxed)) {
                const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
                if (k >= parts)
                    return;
                part(k);
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!thrown)
                thrown = std::current_exception();
            stop.store(true, std::memory_order_relaxed);
        }
    };
    const std::size_t helpers = std::min<std::size_t>(threadsFor(threads), parts);
    std::vector<std::thread> started;
    started.reserve(helpers);
    for (std::size_t h = 0; h < helpers; ++h) {
        std::lock_guard lock(mutex);
        try {
            started.emplace_back([&] {
                take();
                std::lock_guard lock(mutex);
                --running;
                ended.notify_one();
            });
            ++running;
        } catch (const std::system_error &) {
            break;
        }
    }
    // Not a single thread: the parts run here, the tick asked between them.
    if (started.empty()) {
        for (std::size_t k = 0; k < parts; ++k) {
            if (k > 0 && !tick())
                return false;
            part(k);
        }
        return true;
    }

    bool goOn = true;
    std::unique_lock lock(mutex);
    while (running > 0) {
        if (ended.wait_for(lock, kTickSlice, [&] { return running == 0; }))
            break;
        lock.unlock();
        if (goOn && !tick()) {
            goOn = false;
            stop.store(true, std::memory_order_relaxed);
        }
        lock.lock();
    }
    lock.unlock();
    for (std::thread &thread : started)
        thread.join();
    if (thrown)
        std::rethrow_exception(thrown);
    return goOn;
}

} // namespace gravlin
