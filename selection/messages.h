#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "selection/content_identity.h"

namespace gravlin::selection_messages {

// The texts of the condition dialog, the date dialogs and the selection
// rules, in UTF-8.

/// When the user asks the date dialog for a year it cannot show.
inline constexpr char kYearOutOfRange[] = "選べる年は 1 年から 9999 年までです。";

/// Opens the progress line of a content comparison.
inline constexpr char kComparingContents[] = "内容を比較しています: ";

/// Opens the progress line of "類似画像".
inline constexpr char kReadingPictures[] = "画像を調べています: ";

/// "画像を調べています: 1,234 / 5,678 ファイル", numbers in the locale's form.
QString picturesProgress(uint64_t done, uint64_t total);

/// Follows the number of files a content rule could not read.
inline constexpr char kContentNotComparedSuffix[] = "個のファイルは読めなかったため内容を比較していません。";

/// When the content rule could not compare (memory or threads ran out),
/// after a search or a refinement: the rule's result is not taken.
inline constexpr char kContentFailed[] =
    "メモリーやスレッドが足りないなどの理由で内容を比較できませんでした。同一内容の条件は適用していません。";

/// "内容を比較しています: 1,234 / 5,678 ファイル (12.3 / 45.6 GB)": the files
/// settled of those to compare, and the bytes settled of their total in one
/// decimal unit (KB, MB, GB or TB, the largest the total reaches), numbers in
/// the locale's form.
QString contentProgress(const ContentProgress &progress);

/// "N個のファイルは読めなかったため内容を比較していません。", the number with
/// the locale's group separator; shown once after a search whose content
/// rule met files it could not read (or that changed while read). Below it
/// the named files, as search_messages::foldersNotRead names folders.
QString contentNotCompared(uint64_t count, const std::vector<std::string> &named = {});

/// Why the content cache was not used as it was: it was damaged, or not
/// the program's, and was made afresh; another running copy of the program
/// holds it; it could not be opened or made.
inline constexpr char kCacheRebuiltDamaged[] = "内容キャッシュが壊れていたため、作り直しました。";
inline constexpr char kCacheRebuiltForeign[] = "内容キャッシュのファイルがこのプログラムのものではなかったため、作り直しました。";
inline constexpr char kCacheLocked[] =
    "内容キャッシュは別に起動している Gravlin が使っているため、使いません。ファイルの内容はすべて読んで比較します。";
inline constexpr char kCacheUnavailable[] =
    "内容キャッシュを開けないため、使いません。ファイルの内容はすべて読んで比較します。";

/// The note on the content cache, shown once after the first search that
/// met it so: the reason, then the cache's file.
QString contentCacheNote(CacheOpen open, const std::string &path);

} // namespace gravlin::selection_messages
