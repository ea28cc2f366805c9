#include "archiver/listing_parse.h"

#include <charconv>

#include "archiver/lib/listing.h"
#include "common/dos_codec.h"

namespace gravlin {

namespace {

// The fields of a field line, in the order the archiver writes them.
enum class Field : std::size_t { Size, Packed, Ratio, Date, Time, Attributes, Method, Crc, Count };

constexpr std::size_t at(Field field)
{
    return static_cast<std::size_t>(field);
}

// Trims characters of code 32 or less (blanks and control characters) from
// both ends.
std::string_view trimmed(std::string_view text)
{
    auto low = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && low(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && low(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole text of decimal digits as a number; false for anything else (a
// sign, a blank, a number too large).
template <class Int>
bool readDecimal(std::string_view text, Int &value)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Exactly four hex digits, as the archiver writes a CRC-16.
bool readCrc(std::string_view text, uint16_t &crc)
{
    if (text.size() != 4)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return std::from_chars(text.data(), text.data() + text.size(), crc, 16).ec == std::errc();
}

bool twoDigits(std::string_view text, std::size_t from, int &value)
{
    return from + 2 <= text.size() && readDecimal(text.substr(from, 2), value);
}

// "yy-mm-dd": the digits at 0, 3 and 6.
bool readDate(std::string_view text, DateTimeParts &parts)
{
    int yy = 0;
    if (!twoDigits(text, 0, yy) || !twoDigits(text, 3, parts.month) || !twoDigits(text, 6, parts.day))
        return false;
    parts.year = fullYear(yy);
    return true;
}

// "hh:mm:ss"; missing minutes or seconds count as 0, an empty time is midnight.
bool readTime(std::string_view text, DateTimeParts &parts)
{
    int *fields[3] = {&parts.hour, &parts.minute, &parts.second};
    for (int *field : fields)
        *field = 0;
    if (text.empty())
        return true;
    for (int *field : fields) {
        const std::size_t colon = text.find(':');
        if (!readDecimal(text.substr(0, colon), *field))
            return false;
        if (colon == std::string_view::npos)
            return true;
        text.remove_prefix(colon + 1);
    }
    return true;
}

// The field, when another one follows it on the line; empty otherwise.
std::string_view followedField(const std::vector<std::string_view> &fields, Field field)
{
    return at(field) + 1 < fields.size() ? fields[at(field)] : std::string_view();
}

// Reads one entry's field line; false when its size or time is unreadable.
bool readFields(std::string_view line, ListingEntry &entry)
{
    const std::vector<std::string_view> fields = listingFields(line);
    DateTimeParts parts;
    if (!readDecimal(followedField(fields, Field::Size), entry.size)
        || !readDate(followedField(fields, Field::Date), parts) || !readTime(followedField(fields, Field::Time), parts))
        return false;
    entry.dosDateTime = packDosDateTime(parts);
    entry.complete = fields.size() == at(Field::Count) && readDecimal(fields[at(Field::Packed)], entry.packed)
                  && readCrc(fields[at(Field::Crc)], entry.crc);
    if (!entry.complete) {
        entry.packed = 0;
        entry.crc = 0;
    }
    return true;
}

} // namespace

std::vector<std::string_view> listingFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const std::size_t blank = line.find(' ');
        const std::string_view piece = trimmed(line.substr(0, blank));
        if (!piece.empty())
            fields.push_back(piece);
        line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
    }
    return fields;
}

int fullYear(int twoDigitYear)
{
    // A fixed window rather than one that moves with the clock: an archive
    // made today holds dates up to the end of the DOS range's first century,
    // and a date must not change its century as the years go by.
    return twoDigitYear >= 80 ? 1900 + twoDigitYear : 2000 + twoDigitYear;
}

std::unordered_map<std::string, std::string> namesAfterRemoving(const std::vector<std::string> &listed,
                                                                const std::unordered_set<std::string> &removed)
{
    // A "\" stands in a listed name only before "x" otherwise: a "\#" and
    // the digits after it to the end are the number, never part of the name.
    auto storedPart = [](const std::string &name) {
        const std::size_t mark = name.rfind("\\#");
        if (mark == std::string::npos || mark + 2 == name.size()
            || name.find_first_not_of("0123456789", mark + 2) != std::string::npos)
            return name;
        return name.substr(0, mark);
    };
    std::unordered_map<std::string, std::string> renamed;
    std::unordered_map<std::string, uint32_t> seen;
    for (const std::string &name : listed) {
        if (removed.contains(name))
            continue;
        const std::string stored = storedPart(name);
        const uint32_t number = ++seen[stored];
        std::string now = number == 1 ? stored : stored + "\\#" + std::to_string(number);
        if (now != name)
            renamed.emplace(name, std::move(now));
    }
    return renamed;
}

std::vector<ListingEntry> parseListing(const std::vector<std::string> &lines)
{
    constexpr std::size_t frame = lha::kListingHeaderLines + lha::kListingFooterLines;
    std::vector<ListingEntry> entries;
    if (lines.size() < frame)
        return entries;
    const std::size_t count = (lines.size() - frame) / 2;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t nameLine = lha::kListingHeaderLines + 2 * k;
        ListingEntry entry;
        if (!readFields(lines[nameLine + 1], entry))
            continue;
        entry.name = lines[nameLine];
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string listingError(const std::vector<std::string> &lines)
{
    static constexpr std::string_view lead = "Error: ";
    if (lines.size() < 2)
        return {};
    std::string_view reason = lines[1];
    if (reason.starts_with(lead))
        reason.remove_prefix(lead.size());
    return std::string(reason);
}

} // namespace gravlin
