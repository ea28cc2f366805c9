#pragma once

#include <string>
#include <string_view>

namespace gravlin::lha {

/// True when the bytes are well-formed UTF-8 (no overlong forms, no
/// surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

/// Text of stored name bytes: the bytes themselves when they are valid UTF-8,
/// otherwise decoded as Shift-JIS (CP932), each byte that is no CP932
/// character becoming U+FFFD.
std::string decodeStoredName(std::string_view bytes);

/// Bytes to store for a name we write: its Shift-JIS (CP932) form when the
/// name can be written in it and reads back as the same text, otherwise the
/// name's own bytes (UTF-8).
std::string encodeNameForArchive(std::string_view name);

/// The name an entry is listed and found by: the directory part (0xFF, "\"
/// or "/" separated) and the file name decoded as decodeStoredName does,
/// with "/" between folders and control characters shown as U+FFFD so that
/// the name is one line of text.
/// @param rawDir   directory bytes as stored (may be empty)
/// @param rawFile  file name bytes as stored (for level-0 headers the whole path)
std::string displayName(std::string_view rawDir, std::string_view rawFile);

} // namespace gravlin::lha
