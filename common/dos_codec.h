#pragma once

#include <cstdint>
#include <ctime>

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

/// True for a day that exists in the Gregorian calendar.
bool isRealDate(int year, int month, int day);

/// Packs a local date-time as a DOS date-time (seconds halved, the odd second
/// dropped). Returns 0, "unknown", for a year outside 1980..2107 or any part
/// that is not a real date or time of day.
uint32_t packDosDateTime(const DateTimeParts &parts);

/// The DOS date-time of a file time (seconds since the epoch), in local time.
/// 0 when the time falls outside 1980-01-01..2107-12-31.
uint32_t dosDateTimeFromUnix(std::time_t seconds);

/// Unpacks a DOS date-time. Returns false for 0 and for values whose fields
/// are no real date or time of day (31 February, month 0 or 13, hour 24).
bool unpackDosDateTime(uint32_t packed, DateTimeParts &parts);

/// Unpacks a DOS date-time as another program wrote it, checking only each
/// field's own range: month 1..12, day 1..31 whatever the month, hour 0..23,
/// minute and second 0..59. So 31 February comes out as it was stored, for a
/// listing that shows the stored fields as they are. Returns false for 0 and
/// for fields out of their range.
bool unpackDosDateTimeLenient(uint32_t packed, DateTimeParts &parts);

} // namespace gravlin
