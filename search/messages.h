#pragma once

#include <cstdint>

#include <QString>

namespace gravlin::search_messages {

// The search run's own texts, in UTF-8.

/// After the user aborted a search or a refinement of the list.
inline constexpr char kSearchAborted[] = "検索を中止しました";

/// When a search or a refinement of the list leaves no file.
inline constexpr char kNothingFound[] = "検索条件にあったファイルは見つかりませんでした";

/// Follows the number of folders the scan could not read.
inline constexpr char kFoldersNotReadSuffix[] = "個のフォルダーは読めなかったため検索していません。";

/// "N個のフォルダーは読めなかったため検索していません。", the number with the
/// locale's group separator; shown once after a search that missed folders.
QString foldersNotRead(uint64_t count);

} // namespace gravlin::search_messages
