/*
 * Reads and changes a settings file of sections and "key=value" lines, leaving the rest of its
 * text alone. The file is kept as a plain vector of lines with no table of keys beside it: a
 * lookup finds the section's range of lines, then scans that range for the key, and a write
 * replaces or adds lines in the same vector. Comments, blank lines and the order of entries
 * therefore survive from load() to save(). Changes stay in memory until save(), which puts the
 * whole text in place at once.
 */
#include "results/ini_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/hex_text.h"
#include "common/names.h"
#include "common/unique_fd.h"

namespace gravlin {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A file saved by a Windows editor may begin with a UTF-8 byte order mark;
// it must not become part of the first section's name.
std::string_view withoutByteOrderMark(std::string_view line, std::size_t index)
{
    if (index == 0 && line.starts_with("\xEF\xBB\xBF"))
        line.remove_prefix(3);
    return line;
}

// The last ']' closes the name, so "[a]b]" is the section "a]b", and whatever follows that bracket
// is ignored: "[ list ] x" gives "list".
std::optional<std::string_view> sectionName(std::string_view line)
{
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() != '[')
        return std::nullopt;
    const std::size_t close = text.rfind(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trimmed(text.substr(1, close - 1));
}

// Both views point into the line they were parsed from, so they must not outlive it or a change to
// it.
struct KeyLine {
    std::string_view key;
    std::string_view value;
};

// Only the first '=' separates, so "a=b=c" has the key "a" and the value "b=c". A ';' starts a
// comment only at the front of a line; further on it belongs to the value.
std::optional<KeyLine> keyLine(std::string_view line)
{
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == ';' || text.front() == '[')
        return std::nullopt;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return KeyLine{trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1))};
}

} // namespace

IniFile::IniFile(std::string_view text)
{
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool ended = end != std::string_view::npos;
        if (!ended)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Each ended line loses its '\r', but the first one alone decides which line end text()
        // writes for the whole file. A file with mixed line ends thus comes out uniform.
        if (ended && line.ends_with('\r')) {
            line.remove_suffix(1);
            if (first)
                m_crlf = true;
        }
        if (ended)
            first = false;
        m_lines.emplace_back(line);
        start = end + 1;
    }
}

IniFile IniFile::load(const std::string &fileName, int *error)
{
    if (error)
        *error = 0;
    // Non-blocking, so that a FIFO in the file's place cannot hang the program.
    const UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        // A file that does not exist yet counts as empty settings, with the error left at 0; other
        // failures to open are reported.
        if (error && errno != ENOENT)
            *error = errno;
        return {};
    }
    struct stat st;
    // Only a regular file is read: a directory gives EISDIR, and a FIFO or device that could be
    // opened gives EINVAL.
    const int kind = ::fstat(fd.get(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (kind) {
        if (error)
            *error = kind;
        return {};
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A read that fails midway yields an empty object, not the part read so far, so the caller
        // must look at the error before saving over the file.
        if (got < 0) {
            if (error)
                *error = errno;
            return {};
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return IniFile(text);
}

std::optional<IniFile::Place> IniFile::findSection(std::string_view section) const
{
    const std::string_view wanted = trimmed(section);
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const auto name = sectionName(withoutByteOrderMark(m_lines[i], i));
        if (!name || !equalsAsciiFold(*name, wanted))
            continue;
        std::size_t end = i + 1;
        while (end < m_lines.size() && !sectionName(m_lines[end]))
            ++end;
        return Place{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> IniFile::findKey(const Place &place, std::string_view key) const
{
    const std::string_view wanted = trimmed(key);
    for (std::size_t i = place.sectionLine + 1; i < place.endLine; ++i) {
        const auto line = keyLine(m_lines[i]);
        if (line && equalsAsciiFold(line->key, wanted))
            return i;
    }
    return std::nullopt;
}

// A missing section and a missing key both give nullopt, while "key=" gives an empty string, so a
// fallback does not replace a value that is present but empty.
std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const
{
    const auto place = findSection(section);
    if (!place)
        return std::nullopt;
    const auto index = findKey(*place, key);
    if (!index)
        return std::nullopt;
    std::string_view text = keyLine(m_lines[*index])->value;
    // One matching pair of quotes is taken off, which lets a value keep blanks at its ends. The
    // size test keeps a lone quote from counting as both ends.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    if (text.size() > kMaxValueLength) {
        // Cut before a whole character, never inside one.
        std::size_t length = kMaxValueLength;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If the first byte to be dropped
        // is one of these, the cut moves back to the character's lead byte, which is dropped with
        // it.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
        text = text.substr(0, length);
    }
    return std::string(text);
}

std::string IniFile::readString(std::string_view section, std::string_view key, const std::string &fallback) const
{
    return value(section, key).value_or(fallback);
}

int IniFile::readInteger(std::string_view section, std::string_view key, int fallback) const
{
    const auto text = value(section, key);
    if (!text)
        return fallback;
    // Text that is no number or does not fit an int falls back just as a missing key does.
    return parseProfileInteger(*text).value_or(fallback);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool fallback) const
{
    // Any number but 0 is true; a word such as "yes" is no number and gives the fallback.
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

// The value is stored as given, without added quotes, so blanks at its ends are lost when value()
// trims it. A Place found earlier is out of date after this call, since lines may have been
// inserted.
void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    const auto place = findSection(section);
    if (!place) {
        m_lines.push_back("[" + std::string(trimmed(section)) + "]");
        m_lines.push_back(std::string(trimmed(key)) + "=" + std::string(value));
        return;
    }
    if (const auto index = findKey(*place, key)) {
        // The key keeps the spelling the file gave it.
        const std::string name(keyLine(m_lines[*index])->key);
        m_lines[*index] = name + "=" + std::string(value);
        return;
    }
    // A new key goes behind the section's last line that is not blank, so
    // that a blank line before the next section stays before it.
    std::size_t at = place->endLine;
    while (at > place->sectionLine + 1 && trimmed(m_lines[at - 1]).empty())
        --at;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at),
                   std::string(trimmed(key)) + "=" + std::string(value));
}

void IniFile::writeInteger(std::string_view section, std::string_view key, int value)
{
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value)
{
    writeString(section, key, value ? "1" : "0");
}

std::string IniFile::text() const
{
    // Every line gets an end, so a last line that had none in the file gains one.
    const std::string_view end = m_crlf ? "\r\n" : "\n";
    std::string out;
    for (const std::string &line : m_lines) {
        out += line;
        out += end;
    }
    return out;
}

int IniFile::save(const std::string &fileName) const
{
    std::string target = fileName;
    struct stat st;
    // A rename onto a symbolic link would replace the link itself, so the file it points to is
    // resolved and replaced instead. A link that leads nowhere makes realpath() fail, and nothing
    // is written.
    if (::lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(fileName.c_str(), nullptr), &std::free);
        if (!real)
            return errno;
        target = real.get();
    }
    // This refills st with the target's own data, which the checks below and takeOwnerAndMode()
    // rely on.
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (exists) {
        // Only a file of our own kind is ever replaced.
        if (!S_ISREG(st.st_mode))
            return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        // A file the user made read-only stays as it is.
        if (::access(target.c_str(), W_OK) != 0)
            return errno;
    }

    // Written beside the file under a temporary name, then renamed over it:
    // the file is whole, old or new, whatever happens meanwhile.
    AtomicFile temporary;
    if (const int error = temporary.create(target, 0666, std::string(nameOf(target)) + ".new-"); error != 0)
        return error;
    if (exists) {
        if (const int error = temporary.takeOwnerAndMode(st); error != 0)
            return error;
    }

    const std::string content = text();
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t put = ::write(temporary.fd(), content.data() + written, content.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        // Leaving here skips commit(), so a partly written text never takes the old file's place.
        if (put < 0)
            return errno;
        written += static_cast<std::size_t>(put);
    }
    return temporary.commit(AtomicFile::Publish::Replace, true, false);
}

// Takes an optional sign, then decimal digits or hexadecimal ones behind "$" or "0x". The whole
// text must fit that form: a blank or a trailing letter gives nullopt.
std::optional<int> parseProfileInteger(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or a prefix without digits, such as "-" or "0x", is no number.
    if (i >= text.size())
        return std::nullopt;

    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? hexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Tested after each digit, so the 64-bit product cannot overflow however long the text is.
        if (magnitude > 0xFFFFFFFFull)
            return std::nullopt;
    }
    if (hex) {
        // Written as hexadecimal, the bits are taken as they stand.
        uint32_t bits = static_cast<uint32_t>(magnitude);
        // "$FFFFFFFF" gives -1, and so does "-$1": the negation is done unsigned, where it wraps
        // instead of overflowing.
        if (negative)
            bits = 0u - bits;
        return static_cast<int32_t>(bits);
    }
    // The negative range reaches one further, so "-2147483648" is accepted and "2147483648" is
    // not. Negating in 64 bits keeps that lowest value from overflowing.
    if (magnitude > (negative ? 2147483648ull : 2147483647ull))
        return std::nullopt;
    return negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
}

} // namespace gravlin
