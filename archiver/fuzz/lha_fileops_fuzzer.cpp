// Runs the archiver's commands that write files on arbitrary archive bytes:
// extraction of every listed entry into an empty folder, deletion of an
// entry and adding a file (both rewrite the archive). Whatever the bytes,
// extraction writes nothing but regular files inside its target folder, and
// a rewrite either succeeds with an archive that reads cleanly, keeps the
// stub before the first header byte for byte and starts its list where the
// stub ends (so nothing the stub or the bytes after the end hide turns into
// an entry), or leaves the archive byte for byte as it was.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/fuzz/fuzz_support.h"
#include "archiver/lib/archive_ops.h"
#include "archiver/lib/byte_source.h"
#include "archiver/lib/header_reader.h"
#include "archiver/lib/listing.h"
#include "archiver/lib/name_codec.h"

using namespace gravlin::lha;
namespace fs = std::filesystem;
using gravlin::fuzz::readFile;
using gravlin::fuzz::scratchFolder;

namespace {

// Only what the run made itself may be in the scratch folder: the archive,
// the file to add and, below out/, the folders and files extracted.
void checkNothingStrayed(const fs::path &root)
{
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        const std::string first = relative.begin()->string();
        if (first != "out" && first != "a.lzh" && first != "src")
            __builtin_trap();
        const fs::file_status status = fs::symlink_status(it->path());
        if (!fs::is_regular_file(status) && !fs::is_directory(status))
            __builtin_trap();
    }
}

ArchiveLayout layoutOf(const std::string &bytes, Status &read)
{
    MemorySource source(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    ArchiveLayout layout;
    read = readArchive(source, layout);
    return layout;
}

// A successful rewrite of `before` into `after`: it reads cleanly with the
// same stub, byte for byte, and its list starts where the stub ends.
ArchiveLayout checkRewrite(const std::string &before, const ArchiveLayout &layout, const std::string &after)
{
    Status again;
    const ArchiveLayout rewritten = layoutOf(after, again);
    if (!again.ok() || rewritten.firstHeader != layout.firstHeader)
        __builtin_trap();
    if (after.compare(0, layout.firstHeader, before, 0, layout.firstHeader) != 0)
        __builtin_trap();
    return rewritten;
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
    const fs::path &root = scratchFolder();
    const fs::path archive = root / "a.lzh";
    const fs::path out = root / "out";
    gravlin::fuzz::emptyFolder(out);
    fs::create_directories(root / "src");
    const fs::path added = root / "src" / "added.txt";
    if (!fs::exists(added)) {
        const std::string text = "a file the fuzzer adds to the archive\n";
        gravlin::fuzz::writeFile(added, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    }
    gravlin::fuzz::writeFile(archive, data, size);
    const std::string original(reinterpret_cast<const char *>(data), size);

    Status read;
    const ArchiveLayout layout = layoutOf(original, read);

    // Extract each listed file entry (a few at most: a hostile archive may
    // declare huge sizes, bounded by its own bytes through the CRC check).
    int extracted = 0;
    ListedNames names;
    for (const EntryHeader &entry : layout.entries) {
        if (entry.isDirectory())
            continue;
        const std::string name = names.next(entry);
        if (extracted == 4)
            continue;
        ++extracted;
        ExtractedEntry written;
        const Status status = extractEntry(archive.string(), name, out.string() + "/", &written);
        std::vector<std::string> parts;
        if (status.ok() && (!splitSafeName(written.file, parts) || entry.isSymlink()))
            __builtin_trap();
        if (status.ok() && !fs::is_regular_file(fs::symlink_status(out / written.file)))
            __builtin_trap();
        checkNothingStrayed(root);
    }
    if (readFile(archive) != original)
        __builtin_trap();

    // Delete the first file entry: a clean rewrite or no change at all.
    for (const EntryHeader &entry : layout.entries) {
        if (entry.isDirectory())
            continue;
        const Status status = deleteEntry(archive.string(), listedName(entry.rawDir, entry.rawFile, entry.osId));
        const std::string after = readFile(archive);
        if (status.ok()) {
            if (checkRewrite(original, layout, after).entries.size() + 1 != layout.entries.size())
                __builtin_trap();
        } else if (after != original) {
            __builtin_trap();
        }
        break;
    }

    // Delete the last two file entries in one call, by their listed names:
    // a clean rewrite without both, or no change at all.
    {
        const std::string before = readFile(archive);
        Status readBefore;
        const ArchiveLayout layoutBefore = layoutOf(before, readBefore);
        std::vector<std::string> listed;
        ListedNames numbered;
        for (const EntryHeader &entry : layoutBefore.entries)
            if (!entry.isDirectory())
                listed.push_back(numbered.next(entry));
        if (listed.size() >= 2) {
            const Status status = deleteEntries(archive.string(), {listed[listed.size() - 2], listed.back()});
            const std::string after = readFile(archive);
            if (status.ok()) {
                if (!readBefore.ok()
                    || checkRewrite(before, layoutBefore, after).entries.size() + 2 != layoutBefore.entries.size())
                    __builtin_trap();
            } else if (after != before) {
                __builtin_trap();
            }
        }
    }

    // Add a file: afterwards the archive reads cleanly and holds it, or it
    // is unchanged.
    const std::string before = readFile(archive);
    Status readBefore;
    const ArchiveLayout layoutBefore = before.empty() ? ArchiveLayout{} : layoutOf(before, readBefore);
    const Status status = addFile(archive.string(), added.string(), (root / "src").string() + "/");
    const std::string after = readFile(archive);
    if (status.ok()) {
        if (!readBefore.ok() || !findEntry(checkRewrite(before, layoutBefore, after), "added.txt"))
            __builtin_trap();
    } else if (after != before) {
        __builtin_trap();
    }
    checkNothingStrayed(root);
    return 0;
}
