#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gravlin::lha {

/// True when the bytes are well-formed UTF-8 (no overlong forms, no
/// surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

/// How the bytes of a stored name are read as text.
enum class NameCoding : uint8_t {
    ShiftJis,  ///< CP932, as Japanese MS-DOS and Windows write names
    Utf8,
};

/// The coding of a name, from its header's OS id and its bytes: UTF-8 where
/// the header says Unix ('U') and the bytes are UTF-8; Shift-JIS for every
/// other OS id (MS-DOS, Windows, none) whenever the bytes are Shift-JIS, and
/// UTF-8 there only when the bytes are UTF-8 but no Shift-JIS. Bytes that
/// are neither are read as Shift-JIS, except for Unix.
NameCoding nameCoding(std::string_view bytes, uint8_t osId);

/// An entry's name as it was read from its header.
struct EntryName {
    /// The name the listing gives and every command finds the entry by: the
    /// text of the stored bytes in their coding, folders separated by "/"
    /// (0xFF, and "\" or "/" at a character boundary). A byte that is no
    /// character of the coding, or a character that would not be written
    /// back as the same bytes, is shown as "\xHH" (two upper-case hex
    /// digits), as is a control character other than the tab; a "\" is
    /// never anything else, so distinct stored bytes give distinct names
    /// and the name is always one line of valid UTF-8.
    std::string listed;
    /// The stored bytes with each folder separator written as "/".
    std::string stored;
};

/// Reads an entry's name.
/// @param rawDir   directory bytes as stored (may be empty)
/// @param rawFile  file name bytes as stored (for level-0 headers the whole path)
/// @param osId     the header's OS id, 0 when it has none
EntryName readEntryName(std::string_view rawDir, std::string_view rawFile, uint8_t osId);

/// readEntryName(...).listed.
std::string listedName(std::string_view rawDir, std::string_view rawFile, uint8_t osId);

/// The path an entry is extracted to, below the target folder: its listed
/// name with each "\xHH" turned back into that byte, so that the file name
/// keeps the stored bytes that are no text while the rest reads as on any
/// UTF-8 system. (A Linux file name may hold any byte but "/" and NUL.)
std::string nameOnDisk(std::string_view listed);

/// Bytes to store for a name we write (a path as the file system gives it),
/// and the OS id that makes every reader read them as they were meant:
/// its Shift-JIS (CP932) form with 'W' when the name can be written in it
/// and reads back as the same text; a name that is UTF-8 but no Shift-JIS
/// as it is with 'U'; other bytes as they are with 'W'.
std::string encodeNameForArchive(std::string_view name, uint8_t &osId);

/// The text of a folder path for an entry whose name is read in this coding:
/// Shift-JIS when it can be written in it and reads back the same,
/// otherwise as it is.
std::string encodeFolderFor(std::string_view folder, NameCoding coding);

} // namespace gravlin::lha
