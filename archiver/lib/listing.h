#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "archiver/lib/header_reader.h"
#include "archiver/lib/status.h"

namespace gravlin::lha {

/// Lines of the listing before the first entry and after the last one.
inline constexpr int kListingHeaderLines = 5;
inline constexpr int kListingFooterLines = 3;

/// True when a list pattern means "every entry" ("", "*", "*.*").
bool patternListsAll(const std::string &pattern);

/// Gives the file entries of one archive, taken in their order, the names
/// they are listed and found by: an entry's listed name (EntryName::listed),
/// and for the second and later file entries of one listed name that name
/// followed by "\#" and the entry's number among them ("a.txt\#2"). A "\"
/// stands in a listed name only before "x" otherwise, so the suffix is never
/// part of a name. An entry is thus named by its stored bytes and, where
/// they occur twice, by its place among the entries that share them.
class ListedNames {
public:
    /// The name of the next file entry (directory entries are not named).
    std::string next(const EntryHeader &entry);

private:
    std::unordered_map<std::string, uint32_t> m_seen;
};

/// Builds the text listing of an archive, every line ended by "\n": five
/// header lines (the second holds the error when the archive could not be
/// read to its end), then two lines per file entry — its name exactly as it
/// is found again (ListedNames), then the fields "size packed ratio yy-mm-dd hh:mm:ss
/// attributes method crc" separated by blanks —, then three closing lines.
/// Directory entries are not listed. With a pattern other than an
/// all-pattern only the entries of exactly that name are listed.
class ListingWriter {
public:
    ListingWriter(std::string archivePath, std::string pattern);

    /// Lists the entry when it is a file the pattern takes.
    void add(const EntryHeader &entry);

    /// The whole text. @param readStatus  how reading the archive ended
    std::string finish(const Status &readStatus) const;

private:
    std::string m_archivePath;
    std::string m_pattern;
    bool m_all;
    ListedNames m_names;
    std::string m_entries;
    uint64_t m_totalOriginal = 0;
    uint64_t m_totalPacked = 0;
    uint64_t m_files = 0;
};

} // namespace gravlin::lha
