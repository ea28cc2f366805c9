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
    "個のファイルは前回の比較の後に変更されています。「再比較」で比べ直すまで、削除・移動・置き換えはできません。";

/// When a session file opened but its result could not be read.
inline constexpr char kNothingKept[] = "保存された結果はありません。";
inline constexpr char kNotRead[] = "保存された結果を読み込めませんでした。";

/// After the changed files were compared again: how many stayed in their
/// groups (or in no group took their sizes and dates from the disk), and
/// how many left their groups; each follows a number.
inline constexpr char kRecomparedSuffix[] = "個のファイルを比べ直しました。";
inline constexpr char kLeftGroupSuffix[] =
    "個のファイルは同じ内容のファイルがなくなったため、グループから外し、選択を解除しました。";

/// "<count>個のファイルを比べ直しました。" and, when some left their groups,
/// the count of those.
QString recompared(int confirmed, int leftGroup);

/// "<reason>\n<path>\n\n<going on without it>" for an outcome other than
/// Opened; the path (bytes) is shortened in the middle when long.
QString openRefused(SessionOpen outcome, const std::string &path);

/// What the check of an opened result found: the dropped files' count with
/// the first of them named, then the count of the changed ones; empty when
/// nothing was dropped or changed.
QString checkReport(const DiskCheck &check);

} // namespace gravlin::session_messages
