/*
 * Converts bytes to hex digits and back, high digit first in both directions, so decoding
 * hexText's output restores the input.
 */
#include "common/hex_text.h"

namespace gravlin {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string hexText(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    // Read as unsigned, so bytes from 0x80 up still give table indexes of 0 to 15.
    for (const unsigned char c : bytes) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 0x0F]);
    }
    return text;
}

bool bytesOfHexText(std::string_view text, std::string &bytes)
{
    bytes.clear();
    if (text.size() % 2 != 0)
        return false;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        // Bytes decoded before a bad digit stay in the output, so callers must go by the result.
        if (high < 0 || low < 0)
            return false;
        // "4f" gives 4 << 4 | 15 = 79.
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return true;
}

} // namespace gravlin
