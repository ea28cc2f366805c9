// Helpers the fuzz targets share: a private scratch folder per process, and
// plain file reading and writing.

#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

namespace gravlin::fuzz {

/// A folder of this process's own, made once and removed at exit. It lies
/// in $TMPDIR (or /dev/shm, where syncing a file costs nothing, or /tmp).
inline const std::filesystem::path &scratchFolder()
{
    static const std::filesystem::path folder = [] {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = base && *base ? base
            : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                         : "/tmp";
        pattern += "/gravlin-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] { std::error_code ignored; std::filesystem::remove_all(scratchFolder(), ignored); });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

inline void writeFile(const std::filesystem::path &path, const uint8_t *data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

inline std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Makes writes beyond `bytes` fail (EFBIG) rather than kill the process.
inline void limitFileSize(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

/// Empties a folder (made when missing).
inline void emptyFolder(const std::filesystem::path &folder)
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
}

} // namespace gravlin::fuzz
