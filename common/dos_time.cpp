#include "common/dos_time.h"

#include <QDate>
#include <QTime>

namespace gravlin {

uint32_t packDosDateTime(const DateTimeParts &p)
{
    if (p.year < 1980 || p.year > 2107)
        return 0;
    if (!QDate::isValid(p.year, p.month, p.day))
        return 0;
    if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59)
        return 0;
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

bool unpackDosDateTime(uint32_t packed, DateTimeParts &p)
{
    if (packed == 0)
        return false;
    DateTimeParts out;
    out.year = static_cast<int>(packed >> 25) + 1980;
    out.month = static_cast<int>((packed >> 21) & 0x0F);
    out.day = static_cast<int>((packed >> 16) & 0x1F);
    out.hour = static_cast<int>((packed >> 11) & 0x1F);
    out.minute = static_cast<int>((packed >> 5) & 0x3F);
    out.second = static_cast<int>(packed & 0x1F) * 2;
    if (!QDate::isValid(out.year, out.month, out.day) || out.hour > 23 || out.minute > 59
        || out.second > 59)
        return false;
    p = out;
    return true;
}

QDateTime dosToDateTime(uint32_t packed)
{
    DateTimeParts p;
    if (!unpackDosDateTime(packed, p))
        return {};
    return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second));
}

} // namespace gravlin
