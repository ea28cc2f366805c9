// Feeds arbitrary bytes to the archiver's reading path: the header reader and
// the listing, the names as extraction checks them, and the decoding of
// every entry with its CRC check. Any crash, hang, leak or undefined
// behaviour here is a fault the user could meet by searching a folder that
// holds a damaged or hostile .lzh file.

#include <cstdint>
#include <string>
#include <vector>

#include "archiver/lib/archive_ops.h"
#include "archiver/lib/byte_source.h"
#include "archiver/lib/header_reader.h"
#include "archiver/lib/name_codec.h"

using namespace gravlin::lha;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemorySource source(data, size);

    std::string listing;
    const Status listed = listSource(source, "fuzz.lzh", "*.*", listing);
    // The listing is always complete: header and closing lines.
    if (listing.empty() || listing.back() != '\n')
        __builtin_trap();
    if (listed.ok() != (listing.find("\nError: ") == std::string::npos))
        __builtin_trap();

    ArchiveLayout layout;
    readArchive(source, layout);
    for (const EntryHeader &entry : layout.entries) {
        std::vector<std::string> parts;
        const std::string name = listedName(entry.rawDir, entry.rawFile, entry.osId);
        // A listed name is text: valid UTF-8, "\" only in a "\xHH" escape.
        if (!isValidUtf8(name))
            __builtin_trap();
        for (std::size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
            if (name.compare(at, 2, "\\x") != 0 || at + 4 > name.size())
                __builtin_trap();
        if (splitSafeName(nameOnDisk(name), parts))
            for (const std::string &part : parts)
                if (part == ".." || part.find('/') != std::string::npos)
                    __builtin_trap();
        // Whatever the bytes, the name we look an entry up by is one line.
        if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos)
            __builtin_trap();
    }

    // Decode everything, as extraction would, but stop a decompression
    // bomb after a few MiB: the bytes go nowhere here.
    uint64_t budget = 4 << 20;
    testSource(source, [&](const uint8_t *, std::size_t length) {
        if (length > budget)
            return false;
        budget -= length;
        return true;
    });
    return 0;
}
