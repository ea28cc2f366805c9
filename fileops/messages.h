#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "fileops/link_replace.h"

namespace gravlin {
enum class FileOperation;
}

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
// Its informative text: the file, the archive and the reason, one a line
// (the reason line also stands under a file's own failure).
inline constexpr char kArchiverFileLabel[] = "ファイル：";
inline constexpr char kArchiverArchiveLabel[] = "書庫：";
inline constexpr char kArchiverReasonLabel[] = "理由：";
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
// The source changed after it was copied and another file took its name
// meanwhile: it stays in its folder under a hidden name, given on a line of
// its own.
inline constexpr char kSourceSetAsideSuffix[] =
    "はコピーしましたが、移動元のファイルはその間に書き換えられ、元の名前も別のファイルに使われていたため、次の名前で残しています：";
// The move left the file as it was and removed its copy: another program
// had it open (whatever it wrote then would be lost with the file's name),
// or it could not be told that none had; or the file changed meanwhile.
inline constexpr char kSourceOpenSuffix[] =
    "は他のプログラムが開いていないことを確かめられなかったため、移動しませんでした";
inline constexpr char kSourceChangedSuffix[] = "は移動の途中で変更されたため、移動しませんでした";

// Delete and move leave a marked file of a content group when it, or every
// copy its group keeps, changed after the contents were compared.
inline constexpr char kChangedLeftCount[] =
    "個のファイルは、内容を比較した後に変更されたか、残す同じ内容のファイルが変更されたかなくなったため、そのまま残しました。";
inline constexpr char kChangedLeftMore[] = "ほか";
inline constexpr char kChangedLeftMoreEnd[] = "個";
/// How many of the files left are named in that message.
inline constexpr int kChangedLeftNamed = 5;

// The small window a long delete, copy, move or compress shows: its title
// and its count line.
inline constexpr char kDeleteProgressTitle[] = "Delete";
inline constexpr char kCopyProgressTitle[] = "Copy";
inline constexpr char kMoveProgressTitle[] = "Move";
inline constexpr char kCompressProgressTitle[] = "Compress";
inline constexpr char kProgressCountSeparator[] = " / ";

// Compress: the filter of the shared save dialog, and the question before
// files go into an archive that exists (its name on the line before).
inline constexpr char kCompressFilter[] = "LZHファイル(*.lzh)|*.lzh";
inline constexpr char kAddToArchiveQuestion[] =
    "は既にある書庫です。\n選択したファイルをこの書庫に追加します。"
    "書庫に同じパスのファイルがあれば、選択したファイルで置き換えます。\nよろしいですか？";

/// The question before a compress into an existing archive: the archive's
/// name (decoded as fileFailure does), then kAddToArchiveQuestion.
QString addToArchiveQuestion(std::string_view archive);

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

/// "理由：" + the system's text for the errno value @p error.
QString failureReason(int error);

/// The informative text of "UNLHA Execute Error!": "ファイル：" + the file,
/// "書庫：" + the archive, "理由：" + the reason (UTF-8), one a line; a line
/// whose value is empty is left out. Paths are decoded as fileFailure does.
QString archiverFailure(std::string_view shownPath, std::string_view archive, std::string_view reason);

/// A file as the messages name it (folder + name, file-system bytes), its
/// bytes decoded as the file system's names are (QFile::decodeName).
QString shownFileName(std::string_view shownPath);

/// The title of the progress window of @p operation.
QString progressTitle(FileOperation operation);

/// "N / M": the marked files done and all of them, each with the locale's
/// group separator.
QString progressCount(int done, int total);

/// The reports of copy and move: count + "個のファイルをコピーしました" / "…移動しました".
QString copyReport(double count);
QString moveReport(double count);

/// "File Name : " + the file + "\n" + kSourceSetAsideSuffix + "\n" + the
/// name it lies under now.
QString sourceSetAside(std::string_view shownPath, std::string_view keptAs);

/// Told once at the end of a delete or a move that left files because the
/// list went stale: the count, then the first kChangedLeftNamed shown paths
/// one a line, then "ほか" + the rest + "個" when there are more. Empty when
/// no file was left.
QString changedLeftReport(const std::vector<std::string> &shownPaths);

/// Shown when no entry is left in the list after a delete or a move.
QString nothingLeft();

// Replacing marked copies by a kept copy of their group: the commands, their
// questions and the closing report.
inline constexpr char kHardLinkCommand[] = "ハードリンクに置き換え";
inline constexpr char kSharedCopyCommand[] = "共有コピーに置き換え";
inline constexpr char kHardLinkQuestionEnd[] =
    "個の選択したファイルを、同じ内容の残すファイルへのハードリンクに置き換えます。\n"
    "置き換えたパスは残すファイルの日時になります。所有者・アクセス権・拡張属性が残すファイルと異なるファイルや、ほかのプログラムが開いているファイルは置き換えません。\n"
    "よろしいですか？";
inline constexpr char kSharedCopyQuestionEnd[] =
    "個の選択したファイルのデータを、同じ内容の残すファイルと共有させます。\n"
    "各ファイルの所有者・アクセス権・日時はそのままです。内容が同じでない部分は共有しません。\n"
    "よろしいですか？";
inline constexpr char kNothingToReplace[] = "置き換える同じ内容のファイルが選択されていません";
inline constexpr char kReplacedCount[] = "個のファイルを置き換えました。";
inline constexpr char kReplaceLeftCount[] = "個のファイルはそのまま残しました：";
inline constexpr char kReplaceFreedLead[] = "空き領域は";
inline constexpr char kReplaceFreedEnd[] = "バイト増えました（置き換えの前後に測定）。";
// The disk is shared: what others wrote meanwhile can hide what was freed.
inline constexpr char kReplaceNotFreed[] =
    "空き領域は、置き換えの前後に測った限りでは増えませんでした（その間にほかのプログラムが書き込んだ分は差し引かれます）。";
// Private names of the run that could not be removed, one a line after it.
inline constexpr char kReplaceStrayLead[] = "置き換えに使った次の隠しファイルを削除できませんでした：";
inline constexpr char kSharedCopyCannot[] =
    "このファイルシステムはデータの共有に対応していないため、何も変更しませんでした。";
// Why a file was left, one line per reason, each followed by its count.
inline constexpr char kLeftArchiveEntry[] = "アーカイブ内のファイル";
inline constexpr char kLeftNotInGroup[] = "同じ内容のグループにないファイル";
inline constexpr char kLeftChanged[] = "内容を比較した後に変更されたファイル";
inline constexpr char kLeftNoKeptCopy[] = "変更されていない残すファイルがグループにないファイル";
inline constexpr char kLeftOtherFileSystem[] = "残すファイルと別のファイルシステムにあるファイル";
inline constexpr char kLeftNotSupported[] = "データの共有に対応していないファイルシステムにあるファイル";
inline constexpr char kLeftDiffers[] = "置き換えの時点で内容が異なっていたファイル";
inline constexpr char kLeftAccessDiffers[] =
    "所有者・グループ・アクセス権・ACL・拡張属性が残すファイルと異なるファイル";
inline constexpr char kLeftSetId[] = "それ自身か残すファイルに setuid・setgid が付いているファイル";
inline constexpr char kLeftInUse[] = "ほかのプログラムが開いていたファイル";
inline constexpr char kLeftNotOwnFile[] = "ほかのプログラムが開いていないことを確かめられないファイル（ほかのユーザーのファイル）";
inline constexpr char kLeftUnsafeFileSystem[] =
    "安全に置き換えられないファイルシステム（名前を一度に入れ替えられない、ネットワーク、FUSE）にあるファイル";
inline constexpr char kLeftFolderKeepsNames[] =
    "置き換えに使う一時的な名前を消せないフォルダ（追記のみ・変更不可、ほかのユーザーのスティッキー）にあるファイル";
inline constexpr char kLeftFailed[] = "操作に失敗したファイル";
inline constexpr char kLeftCountEnd[] = "個";

/// The question before a replace: the count of marked files and what the
/// command does to them.
QString replaceQuestion(gravlin::ReplaceMode mode, int marked);

/// The closing report of a replace: how many were replaced, how many left
/// and why (one line per reason), the private names that could not be
/// removed, and the free space gained as measured (or that none was seen).
/// A shared copy on a file system that cannot share says so instead.
QString replaceReport(const gravlin::ReplaceResult &result);

} // namespace gravlin::messages
