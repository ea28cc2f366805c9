/*
 * Turns the texts of the comparator, size and day fields into the values of a Condition.
 * readSizeFields and readDateFields fill the caller's Condition, each using comparatorFor and then
 * the reader for its own value. A text that cannot be read gives an empty optional or an invalid
 * QDate, and the two fields are set independently.
 */
#include "selection/condition_texts.h"

#include <QLocale>

#include "common/display_format.h"
#include "common/hex_text.h"

namespace gravlin {

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    // The range check comes before the cast, which would keep only the low byte: U+0141 would pass
    // as "A".
    return u < 0x80 ? hexDigitValue(static_cast<char>(u)) : -1;
}

} // namespace

std::optional<Comparator> comparatorFor(const QString &text)
{
    // In the order of the comparator boxes, which is the enum's.
    static const char16_t *const items[] = {u"=", u">", u">=", u"<", u"<="};
    for (int i = 0; i < 5; ++i) {
        if (text.compare(QString::fromUtf16(items[i]), Qt::CaseInsensitive) == 0)
            return static_cast<Comparator>(i);
    }
    return std::nullopt;
}

std::optional<int32_t> readSizeText(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    if (i < n && text[i] == u'$') {
        ++i;
        // At most eight digits fit the 32 bits, so the shifting below loses none.
        if (i == n || n - i > 8)
            return std::nullopt;
        uint32_t value = 0;
        for (; i < n; ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        return static_cast<int32_t>(value);
    }
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return std::nullopt;
    int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        value = value * 10 + (u - u'0');
        // Checked after each digit, so value cannot overflow however long the text; 2147483648
        // still passes because a minus makes it the lowest int32_t.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Without a minus, 2147483648 is refused here.
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

QDate readWantedDay(const QString &text)
{
    // The date dialog writes the day in this form, with the year in full.
    return QLocale().toDate(text, shortDateFormat());
}

void readSizeFields(Condition &condition, const QString &comparatorText, const QString &sizeText)
{
    condition.sizeComparator = comparatorFor(comparatorText);
    // Cleared first, so an unreadable text leaves no size from an earlier reading.
    condition.sizeBytes.reset();
    if (const std::optional<int32_t> size = readSizeText(sizeText))
        condition.sizeBytes = *size;
}

void readDateFields(Condition &condition, const QString &comparatorText, const QString &dayText)
{
    condition.dateComparator = comparatorFor(comparatorText);
    condition.day = readWantedDay(dayText);
}

} // namespace gravlin
