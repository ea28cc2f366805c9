#include "common/display_format.h"

#include <QDate>
#include <QLocale>

#include "common/dos_time.h"

namespace gravlin {

QString formatWholeNumber(double value)
{
    return QLocale().toString(value, 'f', 0);
}

QString formatByteTotal(double bytes)
{
    return formatWholeNumber(bytes) + (bytes == 0 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

QString shortenedInTheMiddle(const QString &text, int longest)
{
    if (text.size() <= longest || longest < 3)
        return text;
    // More of the end, where a path's own name stands.
    qsizetype head = longest / 3;
    qsizetype tail = longest - head - 1;
    if (text.at(head - 1).isHighSurrogate())
        --head;
    if (text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

std::string plainNumber(int64_t value)
{
    return std::to_string(value);
}

QString shortDateFormat()
{
    const QLocale locale;
    // The C/POSIX locale has no date format of its own worth showing
    // ("16 Dec 2026" beside "26/12/16"): it gets the ISO form.
    if (locale.language() == QLocale::C)
        return QStringLiteral("yyyy-MM-dd");

    // A two-digit year cannot tell 1950 from 2050: it is written in full.
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u'y') {
            out += c;
            ++i;
            continue;
        }
        qsizetype run = 0;
        while (i < format.size() && format[i] == u'y') {
            ++run;
            ++i;
        }
        out += run == 2 ? QStringLiteral("yyyy") : QString(run, u'y');
    }
    return out;
}

namespace {

// The first character of a format that is no letter of a date or time field
// and no blank: the separator ("/" in yyyy/MM/dd, "." in dd.MM.yyyy).
QString separatorOf(const QString &format, const QString &fallback)
{
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && !c.isLetter() && !c.isSpace())
            return QString(c);
    }
    return fallback;
}

} // namespace

QString dateSeparator()
{
    return separatorOf(shortDateFormat(), QStringLiteral("/"));
}

QString clockDay(const QDate &day)
{
    const auto two = [](int value) { return QStringLiteral("%1").arg(value % 100, 2, 10, QLatin1Char('0')); };
    const QString separator = dateSeparator();
    return two(day.year()) + separator + two(day.month()) + separator + two(day.day());
}

QString timeSeparator()
{
    return separatorOf(QLocale().timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
}

QString longTimeFormat()
{
    // Long time formats carry a zone ("t", "tttt") in most locales; the file
    // times we show are plain local times, so the zone is cut out, together
    // with the blank in front of it. Quoted literal text is left untouched.
    const QString format = QLocale().timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't') {
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

QString formatDosDate(uint32_t packed)
{
    const QDateTime dt = dosToDateTime(packed);
    if (!dt.isValid())
        return {};
    return QLocale().toString(dt.date(), shortDateFormat());
}

QString formatDosTime(uint32_t packed)
{
    const QDateTime dt = dosToDateTime(packed);
    if (!dt.isValid())
        return {};
    return QLocale().toString(dt.time(), longTimeFormat());
}

} // namespace gravlin
