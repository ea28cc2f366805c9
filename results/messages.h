#pragma once

#include <QString>

namespace gravlin::results_messages {

// The result list window's own texts, in UTF-8.

/// After the list was saved; the file's name follows.
inline constexpr char kListSavedTo[] = "検索結果を、以下のファイルに出力しました\nファイル名：";

/// When the list could not be written.
inline constexpr char kListNotSaved[] = "ファイル・エラー\n検索結果をファイルに出力することがきませんでした";

/// "検索結果を、以下のファイルに出力しました", a line break and the file's name.
inline QString listSaved(const QString &fileName)
{
    return QString::fromUtf8(kListSavedTo) + fileName;
}

} // namespace gravlin::results_messages
