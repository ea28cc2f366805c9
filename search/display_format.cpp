#include "search/display_format.h"

#include <QLocale>

#include "search/dos_time.h"

namespace gravlin {

QString formatWholeNumber(double value)
{
    return QLocale().toString(value, 'f', 0);
}

QString formatByteTotal(double bytes)
{
    return formatWholeNumber(bytes) + (bytes == 0 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

std::string plainNumber(int64_t value)
{
    return std::to_string(value);
}

QString shortDateFormat()
{
    return QLocale().dateFormat(QLocale::ShortFormat);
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
