// Drives the library's C entry point with arbitrary commands, options and
// names, missing and empty arguments, and archive paths that are archives,
// folders, named pipes or missing. It must answer every call with one of
// its result codes and a text to free, never crash, hang or write outside
// the folder it was given to extract into.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "archiver/fuzz/fuzz_support.h"
#include "archiver/lib/archive_ops.h"
#include "archiver/lib/gravlin_lha.h"

namespace fs = std::filesystem;
using gravlin::fuzz::scratchFolder;

namespace {

// Splits the input at NUL bytes into at most `count` texts; the last one
// takes the rest.
std::vector<std::string> texts(const uint8_t *data, std::size_t size, std::size_t count)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (parts.size() + 1 < count && from <= size) {
        const void *nul = std::memchr(data + from, 0, size - from);
        const std::size_t end = nul ? static_cast<const uint8_t *>(nul) - data : size;
        parts.emplace_back(reinterpret_cast<const char *>(data + from), end - from);
        from = end + 1;
    }
    parts.emplace_back(from < size ? std::string(reinterpret_cast<const char *>(data + from), size - from)
                                   : std::string());
    parts.resize(count);
    return parts;
}

const char *pick(uint8_t selector, const std::vector<std::string> &choices)
{
    const std::size_t i = selector % (choices.size() + 1);
    return i == choices.size() ? nullptr : choices[i].c_str();
}

} // namespace

// A few bytes may declare gigabytes: files written by a run stop at 16 MiB
// (the write then fails as on a full disk) instead of filling the memory
// that backs the scratch folder.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gravlin::fuzz::limitFileSize(16 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const fs::path &root = scratchFolder();
    static const bool prepared = [&] {
        fs::create_directories(root / "folder.lzh");
        ::mkfifo((root / "pipe.lzh").c_str(), 0600);
        const std::string text = "plain text\n";
        gravlin::fuzz::writeFile(root / "file.txt", reinterpret_cast<const uint8_t *>(text.data()), text.size());
        return true;
    }();
    (void)prepared;
    gravlin::fuzz::emptyFolder(root / "out");
    std::error_code ignored;
    fs::remove(root / "missing.lzh", ignored);

    const int command = static_cast<char>(data[0]);
    const uint8_t archiveChoice = data[1];
    const uint8_t nameChoice = data[2];
    const uint8_t flags = data[3];
    const std::vector<std::string> parts = texts(data + 4, size - 4, 4);
    // parts: options, a free name, a folder name, and the archive's bytes.
    gravlin::fuzz::writeFile(root / "a.lzh", reinterpret_cast<const uint8_t *>(parts[3].data()), parts[3].size());

    const std::vector<std::string> archives = {
        "", (root / "a.lzh").string(), (root / "missing.lzh").string(), (root / "folder.lzh").string(),
        (root / "pipe.lzh").string(), (root / "new" / "x.lzh").string(),
    };
    // Files to add stay among these: the library reads whatever it is told.
    const std::vector<std::string> files = {
        "", (root / "file.txt").string(), (root / "pipe.lzh").string(), (root / "folder.lzh").string(),
        (root / "missing.txt").string(),
    };
    const std::vector<std::string> folders = {"", (root / "out").string() + "/", (root / "out").string(),
                                              (root / "nowhere").string() + "/"};
    const std::vector<std::string> optionTexts = {"", parts[0], " \t "};

    const char *archive = pick(archiveChoice, archives);
    const char *name = command == GRAVLIN_LHA_ADD ? pick(nameChoice, files)
                       : (nameChoice & 1)         ? nullptr
                                                  : parts[1].c_str();
    const char *baseDir = pick(flags & 0x0f, folders);
    const char *options = pick(flags >> 4, optionTexts);
    char *output = nullptr;
    size_t length = 0;
    const bool wantOutput = (nameChoice & 2) == 0;
    const bool wantLength = (nameChoice & 4) == 0;

    const int result =
        gravlin_lha_run(command, archive, name, baseDir, options, wantOutput ? &output : nullptr,
                        wantLength ? &length : nullptr);
    if (result < GRAVLIN_LHA_OK || result > GRAVLIN_LHA_INTERNAL)
        __builtin_trap();
    if (wantOutput) {
        if (!output || (wantLength && std::strlen(output) != length))
            __builtin_trap();
        if (result != GRAVLIN_LHA_OK && output[0] == '\0')
            __builtin_trap();   // a failure always says why
    }
    gravlin_lha_free(output);

    // An extraction that succeeded wrote a safe name below out/ and nothing else.
    if (command == GRAVLIN_LHA_EXTRACT && result == GRAVLIN_LHA_OK) {
        std::vector<std::string> pieces;
        if (!name || !gravlin::lha::splitSafeName(name, pieces))
            __builtin_trap();
    }
    for (const auto &entry : fs::directory_iterator(root)) {
        const std::string leaf = entry.path().filename().string();
        if (leaf != "a.lzh" && leaf != "folder.lzh" && leaf != "pipe.lzh" && leaf != "file.txt" && leaf != "out"
            && leaf != "missing.lzh")
            __builtin_trap();
    }
    return 0;
}
