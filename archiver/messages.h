#pragma once

#include <string>

namespace gravlin::archiver_messages {

// Why the archiver refused, in the user's words (UTF-8). The archiver
// library words its failures in English for logs; the boxes that tell them
// ("Unlha Error !", "UNLHA Execute Error!") show these instead, one text a
// result code of the library (archiver/lib/gravlin_lha.h).

/// The reason for one of the library's result codes, or for
/// TUnlha::kNotLoaded; a code the program does not know gets a text with
/// its number. Empty for success (0).
std::string reasonFor(int result);

} // namespace gravlin::archiver_messages
