#pragma once

#include "common/status.h"

namespace gravlin::lha {

/// Result codes of the archiver; the same numbers are returned by the C entry
/// point (gravlin_lha.h).
enum class Code : int {
    Ok = 0,
    BadArguments = 1,   ///< missing archive, entry name or target folder, a name that cannot be
                        ///< stored, unknown option
    CannotOpen = 2,     ///< the archive or the file to add cannot be opened or read (also: not a
                        ///< regular file, or changed while read)
    Damaged = 3,        ///< not an LZH archive, or a damaged or truncated one
    NotFound = 4,       ///< no entry of that name
    TargetExists = 5,   ///< extraction would overwrite an existing file (or a file is where
                        ///< the entry's folder would be)
    CrcError = 6,       ///< an entry's data does not match its CRC
    WriteFailed = 7,    ///< a file or folder could not be written (disk full, read-only or
                        ///< missing folder, read-only archive, ...)
    UnsafeName = 8,     ///< entry name would leave the target folder, or is a link
    Unsupported = 9,    ///< compression method or entry kind we cannot extract, or a rewrite
                        ///< whose result would not read back as written (stub or bytes after the end)
    TooLarge = 10,      ///< file too large for an LZH entry
    NoMemory = 11,
    Internal = 12,
    Stopped = 13,       ///< the caller's data callback asked to stop
};

/// Outcome of an archiver step: a code and, on failure, a message for the
/// user. A failure without a code of its own counts as Internal.
using Status = BasicStatus<Code, Code::Internal>;

} // namespace gravlin::lha
