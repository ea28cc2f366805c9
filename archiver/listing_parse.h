#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace gravlin {

// Reading the archiver library's listing (archiver/lib/listing.h writes it):
// five header lines, the second "Error: <reason>" when the archive could not
// be read to its end; two lines per file entry, its listed name and then the
// fields "size packed ratio yy-mm-dd hh:mm:ss attributes method crc"; three
// closing lines. The search, the content rule and the file operations read it
// through here.

/// One file entry of a listing.
struct ListingEntry {
    /// The whole name line: the name the entry is listed and found by.
    std::string name;
    /// The entry's original size.
    int64_t size = 0;
    /// Its time as a packed DOS date-time; 0 where the listing gives it as
    /// unknown.
    uint32_t dosDateTime = 0;
    /// True when the field line holds exactly the eight fields the archiver
    /// writes, with a readable packed size and a CRC of four hex digits;
    /// only then do packed and crc hold them.
    bool complete = false;
    int64_t packed = 0;
    uint16_t crc = 0;
};

/// The blank-separated fields of a line: the pieces between blanks, each
/// without leading and trailing characters of code 32 or less (blanks and
/// control characters), empty pieces left out. Only a blank separates; the
/// bytes of multi-byte characters are above 127 and stay.
std::vector<std::string_view> listingFields(std::string_view line);

/// The full year of a two-digit year in the range of DOS dates: 80 to 99
/// are 1980 to 1999, 00 to 79 are 2000 to 2079, whatever the current year.
int fullYear(int twoDigitYear);

/// The file entries of a listing's lines, in their order: (lines - 8) / 2
/// entries, truncated toward zero. A field is read only where another one
/// follows it on its line (every line the archiver writes ends with the
/// CRC): the size is the first field, the date the fourth, the time the
/// fifth, a time missing its minutes or seconds counts them as 0, and a line
/// whose time has no field after it gives midnight. An entry whose size
/// (decimal digits) or date and time cannot be read is passed over.
std::vector<ListingEntry> parseListing(const std::vector<std::string> &lines);

/// The names the file entries of an archive have once some of them were
/// removed. A later entry of one stored name is listed with its number among
/// the entries of that name ("a.txt\#2", archiver/lib/listing.h
/// ListedNames), which counts only the entries still there.
/// @param listed   every file entry's listed name, in the listing's order
/// @param removed  the listed names of the entries removed
/// @return the entries that stay whose name changed: old name -> new name
std::unordered_map<std::string, std::string> namesAfterRemoving(const std::vector<std::string> &listed,
                                                                const std::unordered_set<std::string> &removed);

/// The archiver's reason for a failed listing: the second line without its
/// "Error: " lead; empty when it gave none.
std::string listingError(const std::vector<std::string> &lines);

} // namespace gravlin
