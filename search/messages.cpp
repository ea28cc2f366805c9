/*
 * Builds the message text about unread folders: a sentence with their count, then the named paths,
 * if there are any.
 */
#include "search/messages.h"

#include <QByteArray>
#include <QChar>
#include <QFile>

#include "common/display_format.h"

namespace gravlin::search_messages {

namespace {

QString shownFolder(const std::string &folder)
{
    // Decoded before shortening, so the limit applies to text, not to path bytes.
    return shortenedInTheMiddle(QFile::decodeName(QByteArray(folder.data(), static_cast<qsizetype>(folder.size()))),
                                kLongestShownFolder);
}

} // namespace

QString foldersNotRead(uint64_t count, const std::vector<std::string> &named)
{
    return formatWholeNumber(static_cast<double>(count)) + QString::fromUtf8(kFoldersNotReadSuffix)
        + namedBelowCount(count, named);
}

QString namedBelowCount(uint64_t count, const std::vector<std::string> &named)
{
    if (named.empty())
        return {};
    // Ends the count's line; the newline before the first path then makes the empty line.
    QString text(u'\n');
    for (const std::string &path : named)
        text += u'\n' + shownFolder(path);
    // A count of 12 with 10 named gives 2; the test also keeps the unsigned subtraction from
    // wrapping.
    if (count > named.size()) {
        text += u'\n' + QString::fromUtf8(kMoreFoldersNotReadPrefix)
            + formatWholeNumber(static_cast<double>(count - named.size()))
            + QString::fromUtf8(kMoreFoldersNotReadSuffix);
    }
    return text;
}

} // namespace gravlin::search_messages
