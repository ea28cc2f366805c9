/*
 * Finds file name extensions and compares names byte by byte through foldAscii, without regard to
 * locale; hasLzhExtension joins the two.
 */
#include "common/names.h"

namespace gravlin {

std::string_view extensionOf(std::string_view name)
{
    // UTF-8 continuation bytes are never "." or "/", so a plain backwards
    // scan cannot stop inside a multi-byte character.
    for (std::size_t i = name.size(); i > 0; --i) {
        const char c = name[i - 1];
        if (c == '/')
            return {};
        // The last dot counts and is kept: "a.tar.gz" gives ".gz", "name." gives "." and
        // ".profile" gives all of itself.
        if (c == '.')
            return name.substr(i - 1);
    }
    return {};
}

std::string foldedAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = foldAscii(c);
    return out;
}

int compareAsciiFold(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes of multi-byte characters sort after ASCII whether or not
        // char is signed.
        const auto ca = static_cast<unsigned char>(foldAscii(a[i]));
        const auto cb = static_cast<unsigned char>(foldAscii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    // With equal beginnings the shorter text comes first.
    return a.size() < b.size() ? -1 : 1;
}

bool hasLzhExtension(std::string_view name)
{
    return equalsAsciiFold(extensionOf(name), ".LZH");
}

} // namespace gravlin
