/*
 * Turns the name bytes stored in an archive into UTF-8 text and back. Reading joins directory and
 * file bytes, picks one coding for the whole, then walks it character by character, building the
 * listed text and the stored bytes side by side. The same walk without a target only counts bytes
 * that fit no character, and that count helps to pick the coding. Writing tries CP932 first and
 * accepts it only if reading the result gives the same text again. Conversion handles and
 * looked-up characters are kept per thread.
 */
#include "archiver/lib/name_codec.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <unordered_map>

namespace gravlin::lha {

namespace {

// One conversion handle per direction and thread: opening one costs more than
// converting a short name.
class Converter {
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    // A failed iconv_open returns -1 cast to iconv_t, which must not be passed to iconv_close.
    ~Converter()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    // A copy would close the same handle a second time.
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool usable() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of input; the first byte that does not convert makes the
    // conversion fail.
    bool convert(std::string_view input, std::string &output)
    {
        output.clear();
        if (!usable())
            return false;
        // Puts the handle back in its initial state, since it is reused and an earlier conversion
        // may have stopped midway.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(input.data());
        std::size_t inLeft = input.size();
        char buffer[256];
        while (inLeft > 0) {
            char *out = buffer;
            std::size_t outLeft = sizeof buffer;
            // iconv moves in and inLeft forward itself, so after a full buffer (E2BIG) the next
            // pass goes on where this one stopped. What was converted before a failure is already
            // in output, so callers must not use it when the result is false.
            const std::size_t r = iconv(m_cd, &in, &inLeft, &out, &outLeft);
            output.append(buffer, static_cast<std::size_t>(out - buffer));
            if (r != static_cast<std::size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (a character cut off at the end).
            return false;
        }
        char *out = buffer;
        std::size_t outLeft = sizeof buffer;
        // A null input makes iconv write out whatever it still holds back for the end of the text.
        iconv(m_cd, nullptr, nullptr, &out, &outLeft);
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        return true;
    }

private:
    iconv_t m_cd;
};

Converter &fromCp932()
{
    // An iconv handle carries conversion state, so two threads must not use one at the same time.
    thread_local Converter converter("UTF-8", "CP932");
    return converter;
}

Converter &toCp932()
{
    thread_local Converter converter("CP932", "UTF-8");
    return converter;
}

// Length of the well-formed UTF-8 sequence at p, 0 when there is none.
std::size_t utf8Length(const uint8_t *p, const uint8_t *end)
{
    const uint8_t c = *p;
    if (c < 0x80)
        return 1;
    std::size_t extra;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // The distance to the end includes the lead byte: E3 81 at the end has 2 bytes left but needs
    // 3, and 2 <= 2 refuses it before p[2] is read.
    if (static_cast<std::size_t>(end - p) <= extra)
        return 0;
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: E0 80 80 gives 0, below 0x800,
    // and F4 90 80 80 gives 0x110000. Overlong two-byte forms are already kept out by the lead
    // range starting at C2.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

bool isLeadByte(uint8_t b)
{
    // The gap from A0 to DF holds the single-byte katakana, which readName tests first.
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool isTrailByte(uint8_t b)
{
    // The range includes 0x5C, the code of "\", so a pair must be consumed whole or its second
    // byte would be taken for a folder separator.
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// The UTF-8 text of a two-byte Shift-JIS character, empty when the pair is
// no character or its character is written back as other bytes (CP932 has
// a few characters under two codes). Each thread keeps what it looked up.
const std::string &doubleByteText(uint8_t lead, uint8_t trail)
{
    // Nothing is erased from the map, and its elements stay in place when it grows, so returned
    // references and views into them remain valid while the thread runs. Refused pairs are kept
    // too, as empty texts.
    thread_local std::unordered_map<uint16_t, std::string> known;
    const auto key = static_cast<uint16_t>(lead << 8 | trail);
    if (const auto it = known.find(key); it != known.end())
        return it->second;
    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    std::string text;
    std::string back;
    if (!fromCp932().convert(std::string_view(pair, 2), text) || text.empty()
        || !toCp932().convert(text, back) || back != std::string_view(pair, 2))
        text.clear();
    return known.emplace(key, std::move(text)).first->second;
}

void appendEscape(std::string &text, uint8_t byte)
{
    static const char digits[] = "0123456789ABCDEF";
    text += "\\x";
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
}

bool isShownControl(uint32_t c)
{
    return (c < 0x20 && c != '\t') || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// Reads joined name bytes (0xFF already turned into "/") in a coding.
// Returns how many bytes were no character of it.
std::size_t readName(std::string_view bytes, NameCoding coding, EntryName *name)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const auto *end = p + bytes.size();
    std::size_t strangers = 0;
    while (p < end) {
        const uint8_t b = *p;
        // With text left empty and length 1, a byte that fits no case below counts as one
        // stranger, and reading resumes at the very next byte.
        std::size_t length = 1;
        std::string_view text;
        char single[4];
        // Whole characters are consumed at once, so a "\" met here stands at a character boundary
        // and is not the second byte of a pair.
        if (b == '\\' || b == '/') {
            if (name) {
                name->listed.push_back('/');
                name->stored.push_back('/');
            }
            ++p;
            continue;
        }
        if (b < 0x80) {
            single[0] = static_cast<char>(b);
            text = std::string_view(single, 1);
        } else if (coding == NameCoding::Utf8) {
            length = utf8Length(p, end);
            if (length != 0)
                text = std::string_view(reinterpret_cast<const char *>(p), length);
            else
                length = 1;
        } else if (b >= 0xA1 && b <= 0xDF) {
            // Half-width katakana: U+FF61 to U+FF9F.
            const uint32_t c = 0xFF61 + (b - 0xA1);
            // Builds the three UTF-8 bytes by hand: B1 gives U+FF71, written EF BD B1.
            single[0] = static_cast<char>(0xE0 | (c >> 12));
            single[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            single[2] = static_cast<char>(0x80 | (c & 0x3F));
            text = std::string_view(single, 3);
        } else if (isLeadByte(b) && end - p >= 2 && isTrailByte(p[1])) {
            text = doubleByteText(b, p[1]);
            if (!text.empty())
                length = 2;
        }
        if (text.empty())
            ++strangers;
        if (name) {
            // Only two-byte texts need decoding, to find the controls U+0080 to U+009F: C2 85
            // gives 0x85 and is escaped as "\xC2\x85". The lead byte of a longer text is E0 or
            // more, outside the control ranges.
            const uint32_t first = text.size() == 2 ? ((static_cast<uint8_t>(text[0]) & 0x1F) << 6) | (static_cast<uint8_t>(text[1]) & 0x3F)
                                                    : (text.empty() ? 0x80 : static_cast<uint8_t>(text[0]));
            if (text.empty() || isShownControl(first)) {
                for (std::size_t i = 0; i < length; ++i)
                    appendEscape(name->listed, p[i]);
            } else {
                name->listed.append(text);
            }
            name->stored.append(reinterpret_cast<const char *>(p), length);
        }
        p += length;
    }
    return strangers;
}

std::string joinedBytes(std::string_view rawDir, std::string_view rawFile)
{
    std::string bytes;
    bytes.reserve(rawDir.size() + rawFile.size() + 1);
    // 0xFF occurs in no UTF-8 sequence and is neither lead nor trail byte here, so replacing it
    // before the coding is known cannot split a character.
    for (char c : rawDir)
        bytes.push_back(static_cast<uint8_t>(c) == 0xFF ? '/' : c);
    if (!bytes.empty() && bytes.back() != '/' && bytes.back() != '\\')
        bytes.push_back('/');
    for (char c : rawFile)
        bytes.push_back(static_cast<uint8_t>(c) == 0xFF ? '/' : c);
    return bytes;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Lower-case digits are refused because appendEscape writes only upper-case ones.
    return -1;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        const std::size_t length = utf8Length(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

NameCoding nameCoding(std::string_view bytes, uint8_t osId)
{
    if (osId == 'U')
        return isValidUtf8(bytes) || readName(bytes, NameCoding::ShiftJis, nullptr) != 0 ? NameCoding::Utf8
                                                                                       : NameCoding::ShiftJis;
    // The UTF-8 bytes E3 81 82 leave 82 as a lead byte without a trail in Shift-JIS, so they are
    // read as UTF-8. Plain ASCII has no strangers and reads the same in both codings.
    if (readName(bytes, NameCoding::ShiftJis, nullptr) != 0 && isValidUtf8(bytes))
        return NameCoding::Utf8;
    return NameCoding::ShiftJis;
}

EntryName readEntryName(std::string_view rawDir, std::string_view rawFile, uint8_t osId)
{
    const std::string bytes = joinedBytes(rawDir, rawFile);
    EntryName name;
    name.listed.reserve(bytes.size());
    name.stored.reserve(bytes.size());
    // The coding is chosen from the joined bytes, so folder and file name are always read alike.
    readName(bytes, nameCoding(bytes, osId), &name);
    return name;
}

std::string listedName(std::string_view rawDir, std::string_view rawFile, uint8_t osId)
{
    return readEntryName(rawDir, rawFile, osId).listed;
}

std::string nameOnDisk(std::string_view listed)
{
    std::string path;
    path.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // The bound lets an escape end exactly at the end of the name. A suffix such as "\#2" has
        // no "x" and is copied unchanged.
        if (listed[i] == '\\' && i + 3 < listed.size() && listed[i + 1] == 'x' && hexDigit(listed[i + 2]) >= 0
            && hexDigit(listed[i + 3]) >= 0) {
            path.push_back(static_cast<char>(hexDigit(listed[i + 2]) << 4 | hexDigit(listed[i + 3])));
            i += 3;
        } else {
            path.push_back(listed[i]);
        }
    }
    return path;
}

std::string encodeNameForArchive(std::string_view name, uint8_t &osId)
{
    osId = 'W';
    std::string encoded;
    if (!isValidUtf8(name))
        return std::string(name);
    // The comparison also turns down a name holding "\", because reading would make it "/"; such a
    // name is stored as it is below. The conversion must come first, since it fills encoded.
    if (toCp932().convert(name, encoded) && listedName({}, encoded, 'W') == name)
        return encoded;
    bool ascii = true;
    for (char c : name)
        ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    // ASCII bytes mean the same in both codings, so only other names need the 'U' mark.
    if (!ascii)
        osId = 'U';
    return std::string(name);
}

std::string encodeFolderFor(std::string_view folder, NameCoding coding)
{
    std::string encoded;
    // The trial reading passes 'W' so that Shift-JIS is preferred, as it will be for the entry.
    if (coding == NameCoding::ShiftJis && isValidUtf8(folder) && toCp932().convert(folder, encoded)
        && listedName({}, encoded, 'W') == folder)
        return encoded;
    return std::string(folder);
}

} // namespace gravlin::lha
