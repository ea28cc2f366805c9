#pragma once

#include <string>

#include <QString>

namespace gravlin {
enum class SessionOpen;
struct DiskCheck;
} // namespace gravlin

namespace gravlin::session_messages {

// The result session's own texts, in UTF-8.

/// Why a session file was not opened, one text for each outcome but Opened.
inline constexpr char kDamaged[] = "保存された結果のファイルが壊れているため開けません。";
inline constexpr char kForeign[] = "このファイルはGravlinの保存した結果ではないため開けません。";
inline constexpr char kNewer[] = "保存された結果は新しいバージョンのGravlinで作られたため開けません。";
inline constexpr char kLocked[] = "保存された結果は、起動している別のGravlinが使っています。";
inline constexpr char kUnavailable[] = "保存された結果のファイルを作ることも開くこともできません。";
/// Below the reason: the program goes on, and the file stays as it is.
inline constexpr char kGoingOnWithout[] = "ファイルはそのままにして、結果を保存せずに続けます。";

/// When the writer could not write (a full disk, an I/O error).
inline constexpr char kWriteFailed[] = "結果を保存できませんでした。これまでに保存した分は残っています。";

/// The check of an opened result against the disk: the counts follow a
/// number.
inline constexpr char kDroppedSuffix[] = "個のファイルは見つからなかったため、一覧から外しました。";
inline constexpr char kChangedSuffix[] =
    "個のファイルは保存した後に変更されています。再比較するまで削除も置き換えもしません。";

/// "<reason>\n<path>\n\n<going on without it>" for an outcome other than
/// Opened; the path (bytes) is shortened in the middle when long.
QString openRefused(SessionOpen outcome, const std::string &path);

/// What the check of an opened result found: the dropped files' count with
/// the first of them named, then the count of the changed ones; empty when
/// nothing was dropped or changed.
QString checkReport(const DiskCheck &check);

} // namespace gravlin::session_messages
