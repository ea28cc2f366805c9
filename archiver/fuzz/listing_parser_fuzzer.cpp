// Feeds the program's reader of the archiver's listing text (the search's
// archive listing) with arbitrary lines, and with the listing our archiver
// makes of the same bytes taken as an archive. Every entry it adds must
// carry the archive's path and a size it read; nothing may crash or hang.

#include <cstdint>
#include <string>
#include <vector>

#include "archiver/lib/archive_ops.h"
#include "archiver/lib/byte_source.h"
#include "search/archive_listing.h"
#include "search/found_file_list.h"

namespace {

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return lines;
}

void parse(const std::vector<std::string> &lines)
{
    const std::string archive = "/some/folder/fuzz.lzh";
    TFile list;
    const int added = gravlin::addListedEntries(lines, archive, list);
    const int possible = lines.size() >= 8 ? static_cast<int>((lines.size() - 8) / 2) : 0;
    if (added != list.Count() || added < 0 || added > possible)
        __builtin_trap();
    for (const TAFile &entry : list)
        if (entry.Path != archive || entry.Size < 0)
            __builtin_trap();
    for (const std::string &line : lines) {
        const std::string first = gravlin::car(line);
        const std::string rest = gravlin::cdr(line);
        if (first.size() > line.size() || rest.size() > line.size())
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte once chose the year the listing was read in; two-digit
    // years no longer depend on it, but the seeds keep their layout.
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    parse(linesOf(text));

    // The same bytes as an archive: the listing our archiver gives of it is
    // what the program reads in a real search.
    gravlin::lha::MemorySource source(data + 1, size - 1);
    std::string listing;
    gravlin::lha::listSource(source, "/some/folder/fuzz.lzh", "", listing);
    std::vector<std::string> lines = linesOf(listing);
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    parse(lines);
    return 0;
}
