// Runs a fuzz target outside libFuzzer on the files and folders named on the
// command line (the seed corpus), so that the ordinary test run replays the
// seeds of every target with the plain compiler. With --flip-bits, every
// single-bit change of each input of at most 1 KiB is run as well.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

void run(const std::string &bytes)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    bool flipBits = false;
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--flip-bits") {
            flipBits = true;
        } else if (std::filesystem::is_directory(argument)) {
            for (const auto &entry : std::filesystem::directory_iterator(argument))
                inputs.push_back(entry.path());
        } else {
            inputs.emplace_back(argument);
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s [--flip-bits] file-or-folder...\n", argv[0]);
        return 2;
    }
    std::size_t runs = 0;
    for (const auto &input : inputs) {
        const std::string original = gravlin::fuzz::readFile(input);
        run(original);
        ++runs;
        if (!flipBits || original.size() > 1024)
            continue;
        for (std::size_t at = 0; at < original.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                std::string changed = original;
                changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
                run(changed);
                ++runs;
            }
        }
    }
    std::printf("%zu inputs of %zu files ran without a fault\n", runs, inputs.size());
    return 0;
}
