#pragma once

#include <ctime>
#include <optional>

#include "archiver/lib/header_reader.h"
#include "common/dos_codec.h"

namespace gravlin::lha {

/// A wall-clock date and time as the listing shows it.
using LocalTime = DateTimeParts;

/// The entry's last write in local time: a Unix time (level 2/3 headers, or
/// a Unix extension) converted to local time, else the stored DOS fields as
/// they are (they hold the writer's wall clock; a day the month lacks is
/// kept, see unpackDosDateTimeLenient). Empty when unknown.
std::optional<LocalTime> entryLocalTime(const EntryHeader &entry);

/// The entry's last write as a file time, for the extracted file. Empty when
/// the header holds no usable time.
std::optional<std::time_t> entryFileTime(const EntryHeader &entry);

} // namespace gravlin::lha
