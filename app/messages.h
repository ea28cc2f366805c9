#pragma once

namespace gravlin::app_messages {

// The main window's and the about box's own texts, in UTF-8.

/// When the user clicks the about box's picture.
inline constexpr char kThankYou[] = "Thank you for using this program.";

/// The File menu's command that shows the result kept from last time.
inline constexpr char kOpenLastResult[] = "前回の結果を開く(&O)";

/// The Option menu's command that empties the content cache, its question
/// and its result lines.
inline constexpr char kClearContentCache[] = "内容キャッシュを消去(&C)...";
inline constexpr char kClearContentCacheQuestion[] =
    "内容キャッシュを消去してよろしいですか？\n次の同一内容の検索では、すべてのファイルの内容をもう一度読んで比較します。";
inline constexpr char kContentCacheCleared[] = "内容キャッシュを消去しました。";
inline constexpr char kContentCacheNotCleared[] =
    "内容キャッシュを消去できませんでした。別に起動している Gravlin が使っているか、キャッシュのファイルに書き込めません。";
inline constexpr char kNoContentCache[] = "内容キャッシュはありません。";

} // namespace gravlin::app_messages
