#pragma once

#include <QString>

#include "common/display_format.h"
#include "selection/keep_choice.h"

namespace gravlin::results_messages {

// The result list window's own texts, in UTF-8.

/// After the list was saved; the file's name follows.
inline constexpr char kListSavedTo[] = "検索結果を、以下のファイルに出力しました\nファイル名：";

/// What screen readers call the grid of found files.
inline constexpr char kResultGridName[] = "見つかったファイルの一覧";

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

/// The File menu's commands on kept results.
inline constexpr char kSaveResultCommand[] = "結果に名前を付けて保存...";
inline constexpr char kOpenResultCommand[] = "結果を開く...";
inline constexpr char kRecompareCommand[] = "再比較";
/// The small dialogs of those commands: the title and the line above the
/// name, and the note when no result was saved under a name yet.
inline constexpr char kSaveResultTitle[] = "結果に名前を付けて保存";
inline constexpr char kResultNameLabel[] = "結果の名前：";
inline constexpr char kOpenResultTitle[] = "結果を開く";
inline constexpr char kNoNamedResult[] = "名前を付けて保存した結果はありません。";

/// Follows the number of content groups whose files are all marked.
inline constexpr char kEveryCopyMarkedSuffix[] = "個のグループではすべてのファイルが選択されています。続けますか？";

/// Asked before a delete or a move that would leave no file of some
/// content groups: "N個のグループではすべてのファイルが選択されています。
/// 続けますか？", the number with the locale's group separator.
inline QString everyCopyMarked(int groups)
{
    return formatWholeNumber(static_cast<double>(groups)) + QString::fromUtf8(kEveryCopyMarkedSuffix);
}


// Choosing the file that stays in each content group.

/// "各グループで1つを残して選択" asks first, in a dialog: its title and the
/// line above its criteria.
inline constexpr char kKeepChoiceTitle[] = "残すファイルの選び方";
inline constexpr char kKeepChoiceExplained[] =
    "各グループで残すファイルを、チェックした条件の上から順に比べて決めます。"
    "最初に差のついた条件で決まり、どの条件でも決まらないときはリストの順で先のものが残ります。";
inline constexpr char kMoveUp[] = "上へ";
inline constexpr char kMoveDown[] = "下へ";
inline constexpr char kReferenceFolders[] = "基準フォルダ（サブフォルダを含む）:";
inline constexpr char kAddFolder[] = "追加...";
inline constexpr char kRemoveFolder[] = "削除";
inline constexpr char kChooseReferenceFolder[] = "基準フォルダの選択";

/// What each criterion says in the dialog.
inline QString keepCriterionText(KeepCriterion criterion)
{
    switch (criterion) {
    case KeepCriterion::OldestModified: return QString::fromUtf8("更新日時が古いもの");
    case KeepCriterion::NewestModified: return QString::fromUtf8("更新日時が新しいもの");
    case KeepCriterion::ShortestPath: return QString::fromUtf8("パスが短いもの");
    case KeepCriterion::LongestPath: return QString::fromUtf8("パスが長いもの");
    case KeepCriterion::NotCopyName:
        return QString::fromUtf8("名前がコピーらしくないもの（Copy of・のコピー、元の名前のある (1)・_2 などがない）");
    case KeepCriterion::InsideReference: return QString::fromUtf8("基準フォルダの中のもの");
    case KeepCriterion::OutsideReference: return QString::fromUtf8("基準フォルダの外のもの");
    case KeepCriterion::OnDisk: return QString::fromUtf8("書庫の中ではなくディスク上のファイル");
    case KeepCriterion::InArchive: return QString::fromUtf8("ディスク上ではなく書庫の中のファイル");
    }
    return {};
}

/// The dialog's live line: "選択されるファイル: N 個　削除で空く容量: X".
inline QString keepPreview(int marked, double freedBytes)
{
    return QString::fromUtf8("選択されるファイル: ") + formatWholeNumber(static_cast<double>(marked))
        + QString::fromUtf8(" 個　削除で空く容量: ") + formatByteTotal(freedBytes);
}

/// The live line while it is being worked out: "選択されるファイル: 計算中…".
inline QString keepPreviewPending()
{
    return QString::fromUtf8("選択されるファイル: 計算中…");
}

/// The list window's status line for the marks: "削除で空く容量: X".
inline QString freedByDelete(double bytes)
{
    return QString::fromUtf8("削除で空く容量: ") + formatByteTotal(bytes);
}

/// The list window's status line for a list of content groups:
/// "グループ数：N", the number with the locale's group separator.
inline QString contentGroupCount(int groups)
{
    return QString::fromUtf8("グループ数：") + formatWholeNumber(static_cast<double>(groups));
}

/// The same line while the count is being worked out (an lstat per marked
/// file, beside the windows' thread): "削除で空く容量: 計算中…".
inline QString freedByDeletePending()
{
    return QString::fromUtf8("削除で空く容量: 計算中…");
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

/// When an entry's archive is no longer the file its bytes were compared
/// in: nothing is taken out; the entry's name and its archive follow, then
/// what to do.
inline constexpr char kArchiveChanged[] =
    "書庫が内容を比べたときから変わっているため、書庫の中のファイルを開きませんでした";
inline constexpr char kSearchAgain[] = "もう一度検索してから開いてください。";

/// "書庫が内容を比べたときから変わっているため、…開きませんでした", the entry's
/// name, "書庫：" with the archive's name, and "もう一度検索してから開いてください。",
/// each on a line of its own.
inline QString archiveChangedSinceCompared(const QString &entryName, const QString &archive)
{
    return QString::fromUtf8(kArchiveChanged) + u'\n' + entryName + u'\n' + QString::fromUtf8(kArchiveLead) + archive
        + u'\n' + QString::fromUtf8(kSearchAgain);
}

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

// The preview beside the list: the current row's picture, text or bytes,
// its facts, and the other files of its content group.

/// The Option menu's item and the pane's title.
inline constexpr char kShowPreviewCommand[] = "プレビューを表示";
inline constexpr char kPreviewTitle[] = "プレビュー";
/// What screen readers call the pane's parts.
inline constexpr char kPreviewPictureName[] = "プレビューの画像";
inline constexpr char kPreviewTextName[] = "プレビューの内容";
inline constexpr char kPreviewFactsName[] = "ファイルの情報";
inline constexpr char kPreviewMembersName[] = "同じ内容のファイル";
/// While the row is read.
inline constexpr char kPreviewReading[] = "（読み込み中…）";
/// When nothing could be read, or less than the file's kind.
inline constexpr char kPreviewGone[] = "ファイルが見つかりません（削除されたか、移動されました）";
inline constexpr char kPreviewUnreadable[] = "ファイルを読み込めません";
inline constexpr char kPreviewTooLarge[] = "画像が大きすぎるため、先頭をダンプで表示します";
inline constexpr char kPreviewDamaged[] = "画像が壊れているため、先頭をダンプで表示します";
/// After the first lines of a longer text or dump.
inline constexpr char kPreviewCut[] = "（以下略）";
/// The facts' leads.
inline constexpr char kFactPath[] = "パス：";
inline constexpr char kFactEntry[] = "書庫の中の名前：";
inline constexpr char kFactSize[] = "サイズ：";
inline constexpr char kFactModified[] = "更新日時：";
inline constexpr char kFactChanged[] = "属性変更日時：";
inline constexpr char kFactOwner[] = "所有者：";
inline constexpr char kFactPermissions[] = "アクセス権：";
inline constexpr char kFactLinks[] = "リンク数：";
inline constexpr char kFactCoding[] = "文字コード：";
/// The facts of an entry are those of its archive.
inline constexpr char kFactsOfArchive[] = "（書庫の情報）";
/// The pixel size of a picture: "W × H ピクセル".
inline QString pixelSize(int width, int height)
{
    return QString::number(width) + QString::fromUtf8(" × ") + QString::number(height) + QString::fromUtf8(" ピクセル");
}
/// Above the other members of the row's content group: "同じ内容のファイル（N 個）".
inline QString groupMembersTitle(int count)
{
    return QString::fromUtf8("同じ内容のファイル（") + formatWholeNumber(static_cast<double>(count))
        + QString::fromUtf8(" 個）");
}
/// Marks the file the keep choice keeps, and the row itself among them.
inline constexpr char kKeptMark[] = "【残す】";
inline constexpr char kThisRowMark[] = "【この行】";
/// More members than the pane shows: "ほか N 個".
inline QString moreMembers(int count)
{
    return QString::fromUtf8("ほか ") + formatWholeNumber(static_cast<double>(count)) + QString::fromUtf8(" 個");
}

} // namespace gravlin::results_messages
