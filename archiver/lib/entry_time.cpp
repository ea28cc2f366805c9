#include "archiver/lib/entry_time.h"

namespace gravlin::lha {

namespace {

// The stored DOS fields as they are: other programs' archives may hold a
// day the month lacks, which is shown as stored rather than dropped.
std::optional<LocalTime> fromDos(uint32_t dos)
{
    LocalTime t;
    if (!unpackDosDateTimeLenient(dos, t))
        return std::nullopt;
    return t;
}

} // namespace

std::optional<LocalTime> entryLocalTime(const EntryHeader &entry)
{
    if (entry.unixTime) {
        const std::time_t seconds = static_cast<std::time_t>(*entry.unixTime);
        std::tm local{};
        if (!localtime_r(&seconds, &local))
            return std::nullopt;
        return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour,        local.tm_min,     local.tm_sec > 59 ? 59 : local.tm_sec};
    }
    return fromDos(entry.dosTime);
}

std::optional<std::time_t> entryFileTime(const EntryHeader &entry)
{
    if (entry.unixTime)
        return static_cast<std::time_t>(*entry.unixTime);
    const auto t = fromDos(entry.dosTime);
    if (!t)
        return std::nullopt;
    std::tm local{};
    local.tm_year = t->year - 1900;
    local.tm_mon = t->month - 1;
    local.tm_mday = t->day;
    local.tm_hour = t->hour;
    local.tm_min = t->minute;
    local.tm_sec = t->second;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return seconds;
}

} // namespace gravlin::lha
