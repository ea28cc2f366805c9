/*
 * Converts between calendar parts and a 32-bit DOS date-time, with 0 standing for unknown in both
 * directions. Packing and strict unpacking share the same date and time checks, so what one
 * produces the other accepts; the lenient form skips only the month's length. A failed unpack
 * leaves the caller's parts untouched.
 */
#include "common/dos_codec.h"

namespace gravlin {

namespace {

// The fields as stored, unchecked.
DateTimeParts fieldsOf(uint32_t packed)
{
    DateTimeParts parts;
    // Seven bits hold 0 to 127, hence the years 1980 to 2107.
    parts.year = static_cast<int>(packed >> 25) + 1980;
    parts.month = static_cast<int>((packed >> 21) & 0x0F);
    parts.day = static_cast<int>((packed >> 16) & 0x1F);
    parts.hour = static_cast<int>((packed >> 11) & 0x1F);
    parts.minute = static_cast<int>((packed >> 5) & 0x3F);
    // Five bits reach 31, which gives 62 seconds, so the callers still have to check the range.
    parts.second = static_cast<int>(packed & 0x1F) * 2;
    return parts;
}

bool isTimeOfDay(const DateTimeParts &p)
{
    return p.hour >= 0 && p.hour <= 23 && p.minute >= 0 && p.minute <= 59 && p.second >= 0 && p.second <= 59;
}

} // namespace

bool isRealDate(int year, int month, int day)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    // 2000 is a leap year through the 400 rule, while 2100, also within the DOS range, is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

uint32_t packDosDateTime(const DateTimeParts &p)
{
    if (p.year < 1980 || p.year > 2107)
        return 0;
    if (!isRealDate(p.year, p.month, p.day) || !isTimeOfDay(p))
        return 0;
    // Month and day are at least 1 here, so even 1980-01-01 00:00:00 packs to 0x00210000 and never
    // collides with 0. Second 31 is stored as 15 and unpacks as 30.
    return (static_cast<uint32_t>(p.year - 1980) << 25) | (static_cast<uint32_t>(p.month) << 21)
        | (static_cast<uint32_t>(p.day) << 16) | (static_cast<uint32_t>(p.hour) << 11)
        | (static_cast<uint32_t>(p.minute) << 5) | static_cast<uint32_t>(p.second / 2);
}

uint32_t dosDateTimeFromUnix(std::time_t seconds)
{
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return 0;
    // A leap second (tm_sec 60) is kept within the minute.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return packDosDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                            local.tm_min, second});
}

bool unpackDosDateTime(uint32_t packed, DateTimeParts &parts)
{
    if (packed == 0)
        return false;
    const DateTimeParts out = fieldsOf(packed);
    if (!isRealDate(out.year, out.month, out.day) || !isTimeOfDay(out))
        return false;
    parts = out;
    return true;
}

bool unpackDosDateTimeLenient(uint32_t packed, DateTimeParts &parts)
{
    if (packed == 0)
        return false;
    const DateTimeParts out = fieldsOf(packed);
    // The day field's five bits hold at most 31.
    if (out.month < 1 || out.month > 12 || out.day < 1 || !isTimeOfDay(out))
        return false;
    parts = out;
    return true;
}

} // namespace gravlin
