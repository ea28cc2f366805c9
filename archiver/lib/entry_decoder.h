#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "archiver/lib/byte_source.h"
#include "archiver/lib/header_reader.h"
#include "archiver/lib/status.h"

namespace gravlin::lha {

/// Receives decoded bytes in order; returns false to stop (a write failed).
using DataSink = std::function<bool(const uint8_t *data, std::size_t length)>;

/// True when liblhasa can decode the entry's method.
bool canDecode(const EntryHeader &entry);

/// Decodes an entry's packed data with liblhasa's decoder and passes exactly
/// originalSize bytes to the sink, then checks them against the stored CRC.
/// Reads nothing outside [dataOffset, dataOffset + packedSize).
/// @return Unsupported for a method liblhasa does not know; Damaged when the
///         data ends before originalSize bytes came out; CrcError when they do
///         not match; WriteFailed when the sink stopped
Status decodeEntry(ByteSource &source, const EntryHeader &entry, const DataSink &sink);

} // namespace gravlin::lha
