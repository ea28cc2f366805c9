/*
 * Turns a packed value into a QDateTime through the strict unpacking, so 31 February comes out
 * invalid.
 */
#include "common/dos_time.h"

#include <QDate>
#include <QTime>

namespace gravlin {

QDateTime dosToDateTime(uint32_t packed)
{
    DateTimeParts p;
    if (!unpackDosDateTime(packed, p))
        return {};
    return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second));
}

} // namespace gravlin
