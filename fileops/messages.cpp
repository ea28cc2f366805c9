/*
 * Builds the texts a user sees before, during and after a file operation. Fixed wording is decoded
 * as UTF-8, paths go through Qt's file name decoding, and numbers through formatWholeNumber. The
 * functions keep no state of their own and only turn their arguments into a string, so they need
 * no order of calls. The replace report does the most: it takes the counts of a finished run, puts
 * a text to each reason with a helper, and adds stray names and the space gained.
 */
#include "fileops/messages.h"

#include <algorithm>

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include "common/display_format.h"
#include "common/status.h"
#include "fileops/file_operations.h"

namespace gravlin::messages {

QString deleteQuestion(bool useTrash)
{
    return QString::fromUtf8(useTrash ? kTrashQuestion : kDeleteQuestion);
}

// Both action words share one suffix, so a change to the suffix must still read well after either
// word.
QString deleteNotDone(bool useTrash)
{
    return QString::fromUtf8(useTrash ? kTrashActionWord : kDeleteActionWord)
        + QString::fromUtf8(kNotDoneSuffix);
}

// The two forms are built differently: with the trash, the size stands between a lead and an end
// text, while the other form starts its second line with the number. A double holds whole numbers
// exactly up to 2^53.
QString deleteReport(bool useTrash, double count, double bytes)
{
    if (useTrash)
        return formatWholeNumber(count) + QString::fromUtf8(kTrashReportCount) + u'\n'
            + QString::fromUtf8(kTrashReportSizeLead) + formatWholeNumber(bytes)
            + QString::fromUtf8(kTrashReportSizeEnd);
    return formatWholeNumber(count) + QString::fromUtf8(kDeleteReportCount) + u'\n'
        + formatWholeNumber(bytes) + QString::fromUtf8(kDeleteReportSizeEnd);
}

QString shownFileName(std::string_view shownPath)
{
    // The view need not end in a NUL, so its length is passed along. The bytes are a file name in
    // the system's encoding, which is why they are not read as UTF-8 like the fixed texts.
    return QFile::decodeName(QByteArray(shownPath.data(), static_cast<qsizetype>(shownPath.size())));
}

// The suffix goes on a line of its own and, unlike the path, must be NUL-terminated.
QString fileFailure(std::string_view shownPath, const char *suffix)
{
    return QString::fromUtf8(kFileNamePrefix) + shownFileName(shownPath) + u'\n' + QString::fromUtf8(suffix);
}

QString failureReason(int error)
{
    // Uses the label archiverFailure puts before its reason, so both kinds of failure read alike.
    // The error text is decoded in the locale's encoding, the label as UTF-8.
    return QString::fromUtf8(kArchiverReasonLabel) + QString::fromLocal8Bit(errorText(error));
}

QString progressTitle(FileOperation operation)
{
    // Without a default the compiler can warn when an operation is added and not handled here.
    // Compress leaves the switch for the final return, so a value outside the enum still gets a
    // title.
    switch (operation) {
    case FileOperation::Delete:
        return QString::fromUtf8(kDeleteProgressTitle);
    case FileOperation::Copy:
        return QString::fromUtf8(kCopyProgressTitle);
    case FileOperation::Move:
        return QString::fromUtf8(kMoveProgressTitle);
    case FileOperation::Compress:
        break;
    }
    return QString::fromUtf8(kCompressProgressTitle);
}

QString progressCount(int done, int total)
{
    return formatWholeNumber(done) + QString::fromUtf8(kProgressCountSeparator) + formatWholeNumber(total);
}

QString archiverFailure(std::string_view shownPath, std::string_view archive, std::string_view reason)
{
    QStringList lines;
    // Drops the label together with an empty value, so no bare label or blank line appears. With
    // no archive name, for example, the text has two lines: the file and the reason.
    auto line = [&lines](const char *label, const QString &value) {
        if (!value.isEmpty())
            lines << QString::fromUtf8(label) + value;
    };
    line(kArchiverFileLabel, QFile::decodeName(QByteArray(shownPath.data(), static_cast<qsizetype>(shownPath.size()))));
    line(kArchiverArchiveLabel, QFile::decodeName(QByteArray(archive.data(), static_cast<qsizetype>(archive.size()))));
    // The reason is read as UTF-8, unlike the two paths above; bytes that are not valid UTF-8 come
    // out as replacement characters.
    line(kArchiverReasonLabel, QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())));
    return lines.join(u'\n');
}

QString addToArchiveQuestion(std::string_view archive)
{
    return QFile::decodeName(QByteArray(archive.data(), static_cast<qsizetype>(archive.size())))
        + QString::fromUtf8(kAddToArchiveQuestion);
}

QString sourceSetAside(std::string_view shownPath, std::string_view keptAs)
{
    // The last line is the name under which the source is now kept, decoded like the first path.
    return fileFailure(shownPath, kSourceSetAsideSuffix) + u'\n' + shownFileName(keptAs);
}

QString changedLeftReport(const std::vector<std::string> &shownPaths)
{
    // An empty list gives an empty string, so there is no report with a count of zero.
    if (shownPaths.empty())
        return {};
    QString text = formatWholeNumber(static_cast<double>(shownPaths.size())) + QString::fromUtf8(kChangedLeftCount);
    // Caps the names so that a long list stays readable, while the count above covers the whole
    // list. With a limit of 10, say, 13 paths give 10 names and a line for the other 3; exactly 10
    // paths give no such line.
    const std::size_t named = std::min<std::size_t>(shownPaths.size(), kChangedLeftNamed);
    for (std::size_t i = 0; i < named; ++i)
        text += u'\n' + shownFileName(shownPaths[i]);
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

QString replaceQuestion(gravlin::ReplaceMode mode, int marked)
{
    return formatWholeNumber(marked)
        + QString::fromUtf8(mode == gravlin::ReplaceMode::HardLink ? kHardLinkQuestionEnd : kSharedCopyQuestionEnd);
}

namespace {

// A reason added to the enum needs a case here and an entry in the list in replaceReport. Without
// that entry its files would count in the total but get no line of their own.
const char *leftReasonText(gravlin::LeftReason reason)
{
    switch (reason) {
    case gravlin::LeftReason::ArchiveEntry:
        return kLeftArchiveEntry;
    case gravlin::LeftReason::NotInGroup:
        return kLeftNotInGroup;
    case gravlin::LeftReason::Changed:
        return kLeftChanged;
    case gravlin::LeftReason::NoKeptCopy:
        return kLeftNoKeptCopy;
    case gravlin::LeftReason::OtherFileSystem:
        return kLeftOtherFileSystem;
    case gravlin::LeftReason::NotSupported:
        return kLeftNotSupported;
    case gravlin::LeftReason::Differs:
        return kLeftDiffers;
    case gravlin::LeftReason::AccessDiffers:
        return kLeftAccessDiffers;
    case gravlin::LeftReason::SetId:
        return kLeftSetId;
    case gravlin::LeftReason::InUse:
        return kLeftInUse;
    case gravlin::LeftReason::NotOwnFile:
        return kLeftNotOwnFile;
    case gravlin::LeftReason::UnsafeFileSystem:
        return kLeftUnsafeFileSystem;
    case gravlin::LeftReason::FolderKeepsNames:
        return kLeftFolderKeepsNames;
    case gravlin::LeftReason::Failed:
        break;
    }
    return kLeftFailed;
}

} // namespace

QString replaceReport(const gravlin::ReplaceResult &result)
{
    using gravlin::LeftReason;
    const int cannot = result.leftFor(LeftReason::NotSupported);
    // One plain sentence replaces the report when nothing was replaced and lack of support is the
    // sole reason. Five files left, all NotSupported, match; four of them and one Changed do not.
    // The test for more than zero keeps a run that left nothing out of this branch, since 0 would
    // equal 0.
    if (result.replaced == 0 && cannot > 0 && cannot == static_cast<int>(result.left.size()))
        return QString::fromUtf8(kSharedCopyCannot);
    QString text = formatWholeNumber(result.replaced) + QString::fromUtf8(kReplacedCount);
    if (!result.left.empty()) {
        text += u'\n' + formatWholeNumber(static_cast<double>(result.left.size())) + QString::fromUtf8(kReplaceLeftCount);
        // The order of this list is the order of the lines, whatever the order of the files.
        // Reasons with no files are skipped: three Changed and one InUse give a total of 4 and two
        // lines, 3 and 1.
        for (const LeftReason reason : {LeftReason::ArchiveEntry, LeftReason::NotInGroup, LeftReason::Changed,
                                        LeftReason::NoKeptCopy, LeftReason::OtherFileSystem, LeftReason::NotSupported,
                                        LeftReason::Differs, LeftReason::AccessDiffers, LeftReason::SetId,
                                        LeftReason::InUse, LeftReason::NotOwnFile, LeftReason::UnsafeFileSystem,
                                        LeftReason::FolderKeepsNames, LeftReason::Failed})
            if (const int count = result.leftFor(reason); count > 0)
                text += QStringLiteral("\n  ") + QString::fromUtf8(leftReasonText(reason)) + QStringLiteral(": ")
                    + formatWholeNumber(count) + QString::fromUtf8(kLeftCountEnd);
    }
    if (!result.strayNames.empty()) {
        // These are full paths, one to a line, because the user has to find and remove the names
        // by hand.
        text += u'\n' + QString::fromUtf8(kReplaceStrayLead);
        for (const std::string &name : result.strayNames)
            text += QStringLiteral("\n  ") + shownFileName(name);
    }
    // The gain is a measured difference and can be zero or negative even after files were
    // replaced. A value such as -4096 gets the fixed sentence, so no negative size is shown.
    if (result.freedBytes > 0)
        text += u'\n' + QString::fromUtf8(kReplaceFreedLead) + formatWholeNumber(static_cast<double>(result.freedBytes))
            + QString::fromUtf8(kReplaceFreedEnd);
    else
        text += u'\n' + QString::fromUtf8(kReplaceNotFreed);
    return text;
}

} // namespace gravlin::messages
