#pragma once

#include <string>

#include "archiver/lib/entry_decoder.h"
#include "archiver/lib/status.h"

namespace gravlin::lha {

/// Decodes the file entry of exactly this listed name (ListedNames) into the sink,
/// writing no file: callers compare or hash entries in memory.
/// @return Ok only when every byte came out and matched the entry's CRC;
///         Stopped when the sink returned false; NotFound, CannotOpen,
///         Damaged, CrcError, Unsupported, UnsafeName (a symbolic link)
Status streamEntry(const std::string &archivePath, const std::string &name, const DataSink &sink);

} // namespace gravlin::lha
