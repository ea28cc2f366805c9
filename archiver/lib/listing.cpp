/*
 * Builds the text listing of an archive in memory. Each file entry is first given its unique name,
 * then checked against the pattern, and its two lines and sizes are added to the running text and
 * totals. The closing step sets that text between the header and footer lines. Entries must be
 * added in archive order, because the number in a repeated name counts the entries seen so far.
 */
#include "archiver/lib/listing.h"

#include <cinttypes>
#include <cstdio>

#include "archiver/lib/entry_time.h"
#include "archiver/lib/name_codec.h"

namespace gravlin::lha {

namespace {

const char *const kRule = "--------------------------------------------------------------------------";

// Keeps a text on one line: control characters would split it.
std::string oneLine(const std::string &text)
{
    std::string line = text;
    // Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
    for (char &c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return line;
}

// Field texts must never hold a blank: the reader splits the line at blanks.
std::string methodText(const std::string &method)
{
    std::string text = method;
    for (char &c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            c = '?';
    return text;
}

std::string attributeText(uint8_t attribute)
{
    // Each flag has a fixed place and an unset one shows as "-", so the text is one field without
    // blanks: 0x21 gives "r--a".
    std::string text = "----";
    if (attribute & 0x01)
        text[0] = 'r';
    if (attribute & 0x02)
        text[1] = 'h';
    if (attribute & 0x04)
        text[2] = 's';
    if (attribute & 0x20)
        text[3] = 'a';
    return text;
}

std::string ratioText(uint64_t packed, uint64_t original)
{
    char buffer[32];
    // An empty original would make the division below divide by zero. Otherwise 1 byte packed from
    // 3 gives "33.3%".
    if (original == 0)
        std::snprintf(buffer, sizeof buffer, "0.0%%");
    else
        std::snprintf(buffer, sizeof buffer, "%.1f%%", 100.0 * static_cast<double>(packed) / static_cast<double>(original));
    return buffer;
}

} // namespace

std::string ListedNames::next(const EntryHeader &entry)
{
    std::string name = listedName(entry.rawDir, entry.rawFile, entry.osId);
    const uint32_t seen = ++m_seen[name];
    // The count is kept under the name without suffix, so three entries "a.txt" become "a.txt",
    // "a.txt\#2" and "a.txt\#3".
    if (seen > 1)
        name += "\\#" + std::to_string(seen);
    return name;
}

bool patternListsAll(const std::string &pattern)
{
    return pattern.empty() || pattern == "*" || pattern == "*.*";
}

// The all-pattern test reads m_pattern, since the parameter has been moved from by then; m_pattern
// must therefore stay declared before m_all.
ListingWriter::ListingWriter(std::string archivePath, std::string pattern)
    : m_archivePath(std::move(archivePath)),
      m_pattern(std::move(pattern)),
      m_all(patternListsAll(m_pattern))
{
}

void ListingWriter::add(const EntryHeader &entry)
{
    if (entry.isDirectory())
        return;
    // The name is taken before the pattern test so that entries left out still count; otherwise
    // "a.txt\#2" could never be found.
    const std::string name = m_names.next(entry);
    if (!m_all && name != m_pattern)
        return;
    // Two-digit years are read as 1980 to 2079: a time outside that range is
    // listed as unknown (all zeros) rather than as a date of another century.
    LocalTime t = entryLocalTime(entry).value_or(LocalTime{});
    if (t.year < 1980 || t.year > 2079)
        t = LocalTime{};
    char fields[256];
    std::snprintf(fields, sizeof fields, "%12" PRIu64 " %12" PRIu64 " %6s %02d-%02d-%02d %02d:%02d:%02d %s %s %04X\n",
                  entry.originalSize, entry.packedSize, ratioText(entry.packedSize, entry.originalSize).c_str(),
                  t.year % 100, t.month, t.day, t.hour, t.minute, t.second,
                  attributeText(entry.attribute).c_str(), methodText(entry.method).c_str(), entry.crc);
    m_entries += name;
    m_entries += "\n";
    m_entries += fields;
    m_totalOriginal += entry.originalSize;
    m_totalPacked += entry.packedSize;
    ++m_files;
}

std::string ListingWriter::finish(const Status &readStatus) const
{
    std::string text;
    text.reserve(m_entries.size() + 1024);
    text += "Listing of archive: " + oneLine(m_archivePath) + "\n";
    // Without an error this line stays empty but is still written, which keeps the header at
    // kListingHeaderLines lines.
    text += readStatus.ok() ? std::string() : "Error: " + oneLine(readStatus.message());
    text += "\n";
    text += "Name\n";
    text += "    Original       Packed  Ratio Date     Time     Attr Method CRC\n";
    text += kRule;
    text += "\n";
    text += m_entries;
    text += kRule;
    text += "\n";
    char totals[256];
    // The overall ratio comes from the summed sizes, not from averaging the entries' ratios.
    std::snprintf(totals, sizeof totals, "%12" PRIu64 " %12" PRIu64 " %6s %" PRIu64 " file%s\n", m_totalOriginal,
                  m_totalPacked, ratioText(m_totalPacked, m_totalOriginal).c_str(), m_files, m_files == 1 ? "" : "s");
    text += totals;
    text += readStatus.ok() ? "End of listing\n" : "Listing incomplete\n";
    return text;
}

} // namespace gravlin::lha
