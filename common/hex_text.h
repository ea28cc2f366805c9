#pragma once

#include <string>
#include <string_view>

namespace gravlin {

/// The value of one hex digit (either case), or -1 when it is none.
int hexDigitValue(char c);

/// Bytes as text of two lower-case hex digits each: a way to hand any bytes
/// (names that are no text among them) through a line of text.
std::string hexText(std::string_view bytes);

/// The bytes of a hex text (digits of either case); false when the text is
/// not an even number of hex digits.
bool bytesOfHexText(std::string_view text, std::string &bytes);

} // namespace gravlin
