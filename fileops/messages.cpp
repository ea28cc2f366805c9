#include "fileops/messages.h"

#include <QByteArray>
#include <QFile>

#include "common/display_format.h"

namespace gravlin::messages {

QString deleteQuestion(bool useTrash)
{
    return QString::fromUtf8(useTrash ? kTrashQuestion : kDeleteQuestion);
}

QString deleteNotDone(bool useTrash)
{
    return QString::fromUtf8(useTrash ? kTrashActionWord : kDeleteActionWord)
        + QString::fromUtf8(kNotDoneSuffix);
}

QString deleteReport(bool useTrash, double count, double bytes)
{
    if (useTrash)
        return formatWholeNumber(count) + QString::fromUtf8(kTrashReportCount) + u'\n'
            + QString::fromUtf8(kTrashReportSizeLead) + formatWholeNumber(bytes)
            + QString::fromUtf8(kTrashReportSizeEnd);
    return formatWholeNumber(count) + QString::fromUtf8(kDeleteReportCount) + u'\n'
        + formatWholeNumber(bytes) + QString::fromUtf8(kDeleteReportSizeEnd);
}

QString fileFailure(std::string_view shownPath, const char *suffix)
{
    const QByteArray bytes(shownPath.data(), static_cast<qsizetype>(shownPath.size()));
    return QString::fromUtf8(kFileNamePrefix) + QFile::decodeName(bytes) + u'\n'
        + QString::fromUtf8(suffix);
}

QString copyReport(double count)
{
    return formatWholeNumber(count) + QString::fromUtf8(kCopyReport);
}

QString moveReport(double count)
{
    return formatWholeNumber(count) + QString::fromUtf8(kMoveReport);
}

QString nothingLeft()
{
    return QString::fromUtf8(kNothingLeft) + u'\n' + QString::fromUtf8(kBackToMain);
}

} // namespace gravlin::messages
