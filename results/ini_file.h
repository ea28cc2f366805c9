#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gravlin {

/// An INI text file read and changed the way the Windows profile routines
/// treat one: sections in square brackets, "key=value" lines below them.
///
/// Section and key names are compared without regard to ASCII letter case
/// and with blanks around them ignored; the first section of a name and the
/// first key of a name in it count. Values are read with surrounding blanks
/// removed and one pair of matching quotes around them taken off. Writing a
/// key changes its line only, or adds it at the end of its section, or adds
/// the section at the end of the file: every other line, comment and blank
/// line stays where it was, and the file keeps its line ends (CR LF or LF).
class IniFile {
public:
    /// The longest text a value is read as, in bytes.
    static constexpr std::size_t kMaxValueLength = 1023;

    IniFile() = default;
    /// Takes the file's text as it is.
    explicit IniFile(std::string_view text);

    /// Reads a file. A file that does not exist gives an empty one.
    /// @param error  set to the errno of a failure other than a missing file
    ///               (the result is then empty too), else to 0
    static IniFile load(const std::string &fileName, int *error = nullptr);

    /// The value of a key as written, blanks and quotes taken off, cut to
    /// kMaxValueLength bytes; nothing when the section or key is missing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    std::string readString(std::string_view section, std::string_view key, const std::string &fallback) const;
    /// Decimal, or hexadecimal after "0x", "0X" or "$"; anything that is no
    /// such number (also an empty value or trailing text) gives the fallback.
    int readInteger(std::string_view section, std::string_view key, int fallback) const;
    /// An integer by readInteger's rules; anything but 0 is yes.
    bool readBool(std::string_view section, std::string_view key, bool fallback) const;

    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, int value);
    /// Writes "1" or "0".
    void writeBool(std::string_view section, std::string_view key, bool value);

    /// The whole text, every line ended.
    std::string text() const;

    /// Writes the text to the file. The new text goes to a temporary file
    /// beside it that then takes the file's place, so a failed write leaves
    /// the old file as it was; a link is written through to its target.
    /// Only a regular file is replaced, and a file without write permission
    /// is not.
    /// @return 0, or the errno of the failure
    int save(const std::string &fileName) const;

private:
    struct Place {
        std::size_t sectionLine;
        std::size_t endLine; // one past the section's last line
    };
    std::optional<Place> findSection(std::string_view section) const;
    std::optional<std::size_t> findKey(const Place &place, std::string_view key) const;

    std::vector<std::string> m_lines;
    bool m_crlf = false;
};

/// Reads a number as the profile routines do: an optional sign, then decimal
/// digits, or hexadecimal digits after "0x", "0X" or "$", and nothing else.
/// Hexadecimal values up to FFFFFFFF wrap to a 32-bit integer.
std::optional<int> parseProfileInteger(std::string_view text);

} // namespace gravlin
