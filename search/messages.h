#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

namespace gravlin::search_messages {

// The search run's own texts, in UTF-8.

/// The progress window's title and line while it searches, deletes, sorts,
/// opens a kept result or compares its changed files again.
inline constexpr char kSearchingTitle[] = "検索中…";
inline constexpr char kSearchingLine[] = "検索中です";
inline constexpr char kDeletingTitle[] = "削除中…";
inline constexpr char kDeletingLine[] = "削除中です";
inline constexpr char kSortingTitle[] = "ソート中…";
inline constexpr char kSortingLine[] = "ソート中です";
inline constexpr char kOpeningTitle[] = "読み込み中…";
inline constexpr char kOpeningLine[] = "保存した結果を開いています";
inline constexpr char kComparingTitle[] = "比較中…";
inline constexpr char kComparingLine[] = "比較中です";

/// The progress window's count of found files; %1 is the number.
inline constexpr char kFoundCount[] = "見つかったファイル: %1";

/// After the user aborted a search or a refinement of the list.
inline constexpr char kSearchAborted[] = "検索を中止しました";

/// When a search or a refinement of the list leaves no file.
inline constexpr char kNothingFound[] = "検索条件にあったファイルは見つかりませんでした";

/// Follows the number of folders the scan could not read.
inline constexpr char kFoldersNotReadSuffix[] = "個のフォルダーは読めなかったため検索していません。";

/// Before the number of folders not read beyond those named.
inline constexpr char kMoreFoldersNotReadPrefix[] = "ほか";

/// After the number of folders not read beyond those named.
inline constexpr char kMoreFoldersNotReadSuffix[] = "個";

/// A folder name longer than this many characters is shown by its beginning
/// and its end with "…" between, so that a few names of a deep tree still
/// fit in a message box.
inline constexpr int kLongestShownFolder = 160;

/// "N個のフォルダーは読めなかったため検索していません。", the number with the
/// locale's group separator; shown once after a search that missed folders.
/// Below it, after an empty line, the named folders (byte paths) one a line,
/// and "ほかM個" when more folders were not read than are named.
QString foldersNotRead(uint64_t count, const std::vector<std::string> &named = {});

/// What follows a count of things not read when some are named: an empty
/// line, the named paths (byte paths, a long one shortened in the middle as
/// a folder is) one a line, and "ほかM個" when @p count is more than are
/// named. Empty when none is named.
QString namedBelowCount(uint64_t count, const std::vector<std::string> &named);

} // namespace gravlin::search_messages
