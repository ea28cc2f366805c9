#include "fileops/messages.h"

#include <algorithm>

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

QString sourceSetAside(std::string_view shownPath, std::string_view keptAs)
{
    const QByteArray kept(keptAs.data(), static_cast<qsizetype>(keptAs.size()));
    return fileFailure(shownPath, kSourceSetAsideSuffix) + u'\n' + QFile::decodeName(kept);
}

QString changedLeftReport(const std::vector<std::string> &shownPaths)
{
    if (shownPaths.empty())
        return {};
    QString text = formatWholeNumber(static_cast<double>(shownPaths.size())) + QString::fromUtf8(kChangedLeftCount);
    const std::size_t named = std::min<std::size_t>(shownPaths.size(), kChangedLeftNamed);
    for (std::size_t i = 0; i < named; ++i)
        text += u'\n' + QFile::decodeName(QByteArray(shownPaths[i].data(), static_cast<qsizetype>(shownPaths[i].size())));
    if (shownPaths.size() > named)
        text += u'\n' + QString::fromUtf8(kChangedLeftMore)
            + formatWholeNumber(static_cast<double>(shownPaths.size() - named)) + QString::fromUtf8(kChangedLeftMoreEnd);
    return text;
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
