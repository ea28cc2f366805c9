/*
 * Builds the message about unread folders: the count sentence first, then each named folder
 * decoded from its bytes and shortened when long, then the remainder.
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
    QString text = QFile::decodeName(QByteArray(folder.data(), static_cast<qsizetype>(folder.size())));
    if (text.size() > kLongestShownFolder) {
        // More of the end, where the folder's own name stands.
        constexpr int kHead = kLongestShownFolder / 3;
        // The 1 is the ellipsis: 53 + 1 + 106 makes exactly 160.
        constexpr int kTail = kLongestShownFolder - kHead - 1;
        text = text.left(kHead) + QChar(0x2026) + text.right(kTail);
    }
    return text;
}

} // namespace

QString foldersNotRead(uint64_t count, const std::vector<std::string> &named)
{
    QString text = formatWholeNumber(static_cast<double>(count)) + QString::fromUtf8(kFoldersNotReadSuffix);
    if (named.empty())
        return text;
    // Each name brings its own leading newline, so this extra one makes the empty line.
    text += u'\n';
    for (const std::string &folder : named)
        text += u'\n' + shownFolder(folder);
    // Also keeps the unsigned subtraction from wrapping; 5 folders with 3 named leaves 2.
    if (count > named.size()) {
        text += u'\n' + QString::fromUtf8(kMoreFoldersNotReadPrefix)
            + formatWholeNumber(static_cast<double>(count - named.size()))
            + QString::fromUtf8(kMoreFoldersNotReadSuffix);
    }
    return text;
}

} // namespace gravlin::search_messages
