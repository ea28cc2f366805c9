#pragma once

#include <string_view>

#include <QString>

namespace gravlin::messages {

// The program's own texts for delete, copy, move and compress, in UTF-8.
// Windows turn them into QStrings with QString::fromUtf8; the composing
// functions below build the whole messages. Line breaks are "\n".

// Hints of the speed buttons.
inline constexpr char kDeleteHint[] = "削除";
inline constexpr char kCopyHint[] = "コピー";
inline constexpr char kMoveHint[] = "移動";
inline constexpr char kCompressHint[] = "圧縮";

// Delete: the question, the answer to No, the failures and the report.
inline constexpr char kTrashQuestion[] = "ごみ箱へ移動してよろしいですか？";
inline constexpr char kDeleteQuestion[] = "削除してよろしいですか？";
inline constexpr char kTrashActionWord[] = "移動";
inline constexpr char kDeleteActionWord[] = "削除";
inline constexpr char kNotDoneSuffix[] = "を行いませんでした";
inline constexpr char kArchiverError[] = "UNLHA Execute Error!";
inline constexpr char kFileNamePrefix[] = "File Name : ";
inline constexpr char kCannotDeleteSuffix[] = "が削除できません";
inline constexpr char kTrashReportCount[] = "個のファイルをごみ箱へ移動しました。";
inline constexpr char kTrashReportSizeLead[] = "移動サイズは";
inline constexpr char kTrashReportSizeEnd[] = "バイトです。";
inline constexpr char kDeleteReportCount[] = "個のファイルを削除し";
inline constexpr char kDeleteReportSizeEnd[] = "バイトの空き領域が得られました。";
inline constexpr char kNothingLeft[] = "検索条件にあったファイルは見つかりません";
inline constexpr char kBackToMain[] = "メインに戻ります";

// Copy and move.
inline constexpr char kCopyFolderCaption[] = "コピー先を選んで下さい";
inline constexpr char kMoveFolderCaption[] = "移動先を選んで下さい";
inline constexpr char kCannotCopySuffix[] = "がコピーできませんでした";
inline constexpr char kCannotMoveSuffix[] = "が移動できませんでした";
inline constexpr char kCopyReport[] = "個のファイルをコピーしました";
inline constexpr char kMoveReport[] = "個のファイルを移動しました";
// A move to another file system copies first: when the source then changed
// or could not be removed it stays, and when it had gone meanwhile the copy
// is the file.
inline constexpr char kSourceKeptSuffix[] = "はコピーしましたが、移動元のファイルは削除していません";
inline constexpr char kSourceGoneSuffix[] = "は移動しましたが、移動元のファイルは既にありませんでした";

// Compress: the filter of the shared save dialog.
inline constexpr char kCompressFilter[] = "LZHファイル(*.lzh)|*.lzh";

/// The delete question: into the trash, or for good.
QString deleteQuestion(bool useTrash);

/// The answer to No: the action word followed by "を行いませんでした".
QString deleteNotDone(bool useTrash);

/// The final report of a delete run, with count and byte total as whole
/// numbers with the locale's group separator.
QString deleteReport(bool useTrash, double count, double bytes);

/// "File Name : " + the file + "\n" + suffix. The file name's bytes are
/// decoded as the file system's names are (QFile::decodeName).
QString fileFailure(std::string_view shownPath, const char *suffix);

/// The reports of copy and move: count + "個のファイルをコピーしました" / "…移動しました".
QString copyReport(double count);
QString moveReport(double count);

/// Shown when no entry is left in the list after a delete or a move.
QString nothingLeft();

} // namespace gravlin::messages
