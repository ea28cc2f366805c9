#include "archiver/lib/name_codec.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace gravlin::lha {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// One conversion handle per direction and thread: opening one costs more than
// converting a short name.
class Converter {
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool usable() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of input. With replace set, each byte that does not
    // convert becomes U+FFFD and the rest goes on; otherwise the first such
    // byte makes the conversion fail.
    bool convert(std::string_view input, std::string &output, bool replace)
    {
        output.clear();
        if (!usable())
            return false;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(input.data());
        std::size_t inLeft = input.size();
        char buffer[256];
        while (inLeft > 0) {
            char *out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t r = iconv(m_cd, &in, &inLeft, &out, &outLeft);
            output.append(buffer, static_cast<std::size_t>(out - buffer));
            if (r != static_cast<std::size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (a character cut off at the end).
            if (!replace)
                return false;
            output.append(kReplacement);
            ++in;
            --inLeft;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        char *out = buffer;
        std::size_t outLeft = sizeof buffer;
        iconv(m_cd, nullptr, nullptr, &out, &outLeft);
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        return true;
    }

private:
    iconv_t m_cd;
};

Converter &fromCp932()
{
    thread_local Converter converter("UTF-8", "CP932");
    return converter;
}

Converter &toCp932()
{
    thread_local Converter converter("CP932", "UTF-8");
    return converter;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        const uint8_t c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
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
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

std::string decodeStoredName(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string text;
    if (fromCp932().convert(bytes, text, true))
        return text;
    // No CP932 converter on this system: keep what is ASCII.
    text.clear();
    for (char c : bytes) {
        if (static_cast<uint8_t>(c) < 0x80)
            text.push_back(c);
        else
            text.append(kReplacement);
    }
    return text;
}

std::string encodeNameForArchive(std::string_view name)
{
    std::string encoded;
    if (isValidUtf8(name) && toCp932().convert(name, encoded, false)
        && decodeStoredName(encoded) == name)
        return encoded;
    return std::string(name);
}

std::string displayName(std::string_view rawDir, std::string_view rawFile)
{
    std::string bytes;
    bytes.reserve(rawDir.size() + rawFile.size() + 1);
    for (char c : rawDir)
        bytes.push_back(static_cast<uint8_t>(c) == 0xFF ? '/' : c);
    if (!bytes.empty() && bytes.back() != '/' && bytes.back() != '\\')
        bytes.push_back('/');
    for (char c : rawFile)
        bytes.push_back(static_cast<uint8_t>(c) == 0xFF ? '/' : c);

    // Separators are replaced only after decoding: a 0x5C byte may be the
    // second half of a Shift-JIS character (ソ, 表), not a backslash.
    const std::string text = decodeStoredName(bytes);
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (c == '\\')
            shown.push_back('/');
        else if (b < 0x20 || b == 0x7F)
            shown.append(kReplacement);
        else
            shown.push_back(c);
    }
    return shown;
}

} // namespace gravlin::lha
