#pragma once

#include <cstdint>
#include <ctime>

#include <QDateTime>

namespace gravlin {

/// The parts of a DOS date-time, seconds in full (not halved).
struct DateTimeParts {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

/// Packs a local date-time as a DOS date-time (seconds halved, the odd second
/// dropped). Returns 0, "unknown", for a year outside 1980..2107 or any part
/// that is not a real date or time of day.
uint32_t packDosDateTime(const DateTimeParts &parts);

/// The DOS date-time of a file time (seconds since the epoch), in local time.
/// 0 when the time falls outside 1980-01-01..2107-12-31.
uint32_t dosDateTimeFromUnix(std::time_t seconds);

/// Unpacks a DOS date-time. Returns false for 0 and for values whose fields
/// are no real date.
bool unpackDosDateTime(uint32_t packed, DateTimeParts &parts);

/// The local date-time a DOS date-time stands for; invalid for 0.
QDateTime dosToDateTime(uint32_t packed);

} // namespace gravlin
