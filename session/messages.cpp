/*
 * Builds the texts shown when a session file is refused, after an opened result is checked against
 * the disk, and after files are compared again. The fixed UTF-8 parts are joined here with
 * formatted counts and paths.
 */
#include "session/messages.h"

#include <QByteArray>
#include <QFile>

#include "common/display_format.h"
#include "search/messages.h"
#include "session/disk_check.h"
#include "session/session_store.h"

namespace gravlin::session_messages {

QString openRefused(SessionOpen outcome, const std::string &path)
{
    // Stands for Unavailable, and also for Opened, which has no reason of its own.
    const char *reason = kUnavailable;
    switch (outcome) {
    case SessionOpen::Damaged:
        reason = kDamaged;
        break;
    case SessionOpen::Foreign:
        reason = kForeign;
        break;
    case SessionOpen::Newer:
        reason = kNewer;
        break;
    case SessionOpen::Locked:
        reason = kLocked;
        break;
    case SessionOpen::Opened:
    case SessionOpen::Unavailable:
        break;
    }
    // The path is decoded from file-name bytes before it is shortened, so the cut works on
    // characters and not inside a multi-byte sequence.
    const QString shown = shortenedInTheMiddle(
        QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))),
        search_messages::kLongestShownFolder);
    return QString::fromUtf8(reason) + u'\n' + shown + QStringLiteral("\n\n") + QString::fromUtf8(kGoingOnWithout);
}

QString checkReport(const DiskCheck &check)
{
    QString text;
    if (check.dropped > 0) {
        text += formatWholeNumber(static_cast<double>(check.dropped)) + QString::fromUtf8(kDroppedSuffix)
            + search_messages::namedBelowCount(check.dropped, check.droppedNamed);
    }
    if (!check.changed.empty()) {
        // The blank line only separates two parts; a report of changed files alone starts with its
        // count.
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += formatWholeNumber(static_cast<double>(check.changed.size())) + QString::fromUtf8(kChangedSuffix);
    }
    return text;
}

QString recompared(int confirmed, int leftGroup)
{
    // The first number includes the files that left: 5 confirmed and 2 gone from their groups read
    // as 7, then 2 on the next line.
    QString text = formatWholeNumber(static_cast<double>(confirmed + leftGroup)) + QString::fromUtf8(kRecomparedSuffix);
    if (leftGroup > 0)
        text += u'\n' + formatWholeNumber(static_cast<double>(leftGroup)) + QString::fromUtf8(kLeftGroupSuffix);
    return text;
}

} // namespace gravlin::session_messages
