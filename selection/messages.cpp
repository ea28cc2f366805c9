/*
 * Builds the progress lines and notes of the selection rules by joining the header's UTF-8 texts
 * with numbers in the locale's form, or with the paths concerned. Each function works from its
 * arguments alone and keeps nothing between calls.
 */
#include "selection/messages.h"

#include <QFile>
#include <QLocale>

#include "common/display_format.h"
#include "search/messages.h"

namespace gravlin::selection_messages {

QString contentProgress(const ContentProgress &progress)
{
    static const struct {
        double size;
        const char *name;
    } units[] = {{1e12, "TB"}, {1e9, "GB"}, {1e6, "MB"}, {1e3, "KB"}};
    const auto total = static_cast<double>(progress.bytesTotal);
    std::size_t unit = 0;
    // The units run from large to small and the last is taken without a test: 45.6e9 bytes fail TB
    // and stop at GB, while 500 bytes end at KB and show as 0.5.
    while (unit + 1 < std::size(units) && total < units[unit].size)
        ++unit;
    const QLocale locale;
    // Both numbers use the unit picked from the total, so the unit does not change as the done
    // bytes grow: 300 MB of 45.6 GB reads 0.3 / 45.6 GB.
    const auto inUnit = [&](uint64_t bytes) {
        return locale.toString(static_cast<double>(bytes) / units[unit].size, 'f', 1);
    };
    return QString::fromUtf8(kComparingContents) + formatWholeNumber(static_cast<double>(progress.filesDone))
         + QStringLiteral(" / ") + formatWholeNumber(static_cast<double>(progress.filesTotal))
         + QString::fromUtf8(" ファイル (") + inUnit(progress.bytesDone) + QStringLiteral(" / ")
         + inUnit(progress.bytesTotal) + QLatin1Char(' ') + QLatin1String(units[unit].name) + QLatin1Char(')');
}

QString picturesProgress(uint64_t done, uint64_t total)
{
    return QString::fromUtf8(kReadingPictures) + formatWholeNumber(static_cast<double>(done)) + QStringLiteral(" / ")
         + formatWholeNumber(static_cast<double>(total)) + QString::fromUtf8(" ファイル");
}

QString contentNotCompared(uint64_t count, const std::vector<std::string> &named)
{
    return formatWholeNumber(static_cast<double>(count)) + QString::fromUtf8(kContentNotComparedSuffix)
        + search_messages::namedBelowCount(count, named);
}

QString contentCacheNote(CacheOpen open, const std::string &path)
{
    // Stands for the cases below that set no reason of their own.
    const char *reason = kCacheUnavailable;
    switch (open) {
    case CacheOpen::RebuiltDamaged:
        reason = kCacheRebuiltDamaged;
        break;
    case CacheOpen::RebuiltForeign:
        reason = kCacheRebuiltForeign;
        break;
    case CacheOpen::Locked:
        reason = kCacheLocked;
        break;
    case CacheOpen::Opened:
    case CacheOpen::Unavailable:
        break;
    }
    // The path is held as the file system's bytes, so decodeName makes the text of it before it is
    // shortened; cutting the bytes first could split a character.
    const QString shown = shortenedInTheMiddle(
        QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))),
        search_messages::kLongestShownFolder);
    return QString::fromUtf8(reason) + u'\n' + shown;
}

} // namespace gravlin::selection_messages
