#pragma once

#include <QString>

#include "common/display_format.h"

namespace gravlin::results_messages {

// The result list window's own texts, in UTF-8.

/// After the list was saved; the file's name follows.
inline constexpr char kListSavedTo[] = "検索結果を、以下のファイルに出力しました\nファイル名：";

/// The save dialog of the list: its title and its three file types.
inline constexpr char kSaveListTitle[] = "名前を付けて保存";
inline constexpr char kTextFileFilter[] = "テキスト・ファイル(*.txt)";
inline constexpr char kCsvFileFilter[] = "カンマ区切り(*.csv)";
inline constexpr char kAnyFileFilter[] = "全てのファイル(*.*)";

/// Follows the settings file's name when it could not be written.
inline constexpr char kSettingsNotWrittenSuffix[] = " に書き込めません";

/// When the list could not be written.
inline constexpr char kListNotSaved[] = "ファイル・エラー\n検索結果をファイルに出力することがきませんでした";

/// "検索結果を、以下のファイルに出力しました", a line break and the file's name.
inline QString listSaved(const QString &fileName)
{
    return QString::fromUtf8(kListSavedTo) + fileName;
}

/// Follows the number of content groups whose files are all marked.
inline constexpr char kEveryCopyMarkedSuffix[] = "個のグループではすべてのファイルが選択されています。続けますか？";

/// Asked before a delete or a move that would leave no file of some
/// content groups: "N個のグループではすべてのファイルが選択されています。
/// 続けますか？", the number with the locale's group separator.
inline QString everyCopyMarked(int groups)
{
    return formatWholeNumber(static_cast<double>(groups)) + QString::fromUtf8(kEveryCopyMarkedSuffix);
}

// "開く" and "フォルダを開く" of the pop-up menu: the file under the pointer
// shown by the desktop's own application or file manager. Nothing here
// changes a file.

/// The pop-up menu's two commands.
inline constexpr char kOpenCommand[] = "開く";
inline constexpr char kOpenFolderCommand[] = "フォルダを開く";

/// When an archive entry could not be taken out to be opened; the entry's
/// name and its archive follow, the archiver's answer stands below.
inline constexpr char kEntryNotExtracted[] = "書庫の中のファイルを取り出せなかったため、開けませんでした";
inline constexpr char kArchiveLead[] = "書庫：";

/// When the desktop found no application (or file manager) for it, or could
/// not start one; the file's or folder's name follows.
inline constexpr char kNotOpened[] = "開くアプリケーションが見つからないか、起動できませんでした";

/// "書庫の中のファイルを取り出せなかったため、開けませんでした", the entry's name
/// and "書庫：" with the archive's name, each on a line of its own.
inline QString entryNotExtracted(const QString &entryName, const QString &archive)
{
    return QString::fromUtf8(kEntryNotExtracted) + u'\n' + entryName + u'\n' + QString::fromUtf8(kArchiveLead)
        + archive;
}

/// "開くアプリケーションが見つからないか、起動できませんでした" and the name on the
/// next line.
inline QString notOpened(const QString &target)
{
    return QString::fromUtf8(kNotOpened) + u'\n' + target;
}

} // namespace gravlin::results_messages
