// Feeds the program's reader of the archiver's listing text
// (archiver/listing_parse.h) with arbitrary lines, and with the listing our
// archiver makes of the same bytes taken as an archive, which it must read
// whole: every entry listed with sizes that fit comes back complete, under
// its name line. Nothing may crash or hang.

#include <cstdint>
#include <string>
#include <vector>

#include "archiver/lib/archive_ops.h"
#include "archiver/lib/byte_source.h"
#include "archiver/lib/listing.h"
#include "archiver/listing_parse.h"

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

constexpr std::size_t kFrame = gravlin::lha::kListingHeaderLines + gravlin::lha::kListingFooterLines;

std::vector<gravlin::ListingEntry> parse(const std::vector<std::string> &lines)
{
    const std::vector<gravlin::ListingEntry> entries = gravlin::parseListing(lines);
    const std::size_t possible = lines.size() >= kFrame ? (lines.size() - kFrame) / 2 : 0;
    if (entries.size() > possible)
        __builtin_trap();
    for (const gravlin::ListingEntry &entry : entries)
        if (entry.size < 0 || entry.packed < 0 || (!entry.complete && (entry.packed != 0 || entry.crc != 0)))
            __builtin_trap();
    for (const std::string &line : lines) {
        std::size_t total = 0;
        for (const std::string_view field : gravlin::listingFields(line)) {
            total += field.size();
            if (field.empty() || field.find(' ') != std::string_view::npos
                || static_cast<unsigned char>(field.front()) <= 32 || static_cast<unsigned char>(field.back()) <= 32
                || field.data() < line.data() || field.data() + field.size() > line.data() + line.size())
                __builtin_trap();
        }
        if (total > line.size())
            __builtin_trap();
    }
    return entries;
}

// A decimal field of more than 18 digits may not fit the reader's sizes.
bool sizesFit(const std::string &fieldLine)
{
    const std::vector<std::string_view> fields = gravlin::listingFields(fieldLine);
    return fields.size() >= 2 && fields[0].size() <= 18 && fields[1].size() <= 18;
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
    const std::vector<gravlin::ListingEntry> entries = parse(lines);
    if (lines.size() < kFrame || (lines.size() - kFrame) % 2 != 0)
        __builtin_trap();
    std::size_t next = 0;
    for (std::size_t line = gravlin::lha::kListingHeaderLines; line + gravlin::lha::kListingFooterLines < lines.size();
         line += 2) {
        if (!sizesFit(lines[line + 1]))
            continue;
        if (next == entries.size() || !entries[next].complete || entries[next].name != lines[line])
            __builtin_trap();
        ++next;
    }
    return 0;
}
