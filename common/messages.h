#pragma once

namespace gravlin::common_messages {

// The texts of the shared windows (the help window, the message boxes), in UTF-8.

/// When a help page cannot be opened; the page's path follows on a line of
/// its own.
inline constexpr char kHelpFileNotOpened[] = "ヘルプファイルを開けません。";

/// The help window's title. The desktop puts the program's name after it
/// ("ヘルプ — Gravlin"), so it is not named here again.
inline constexpr char kHelpTitle[] = "ヘルプ";

/// The help window's tab of the contents.
inline constexpr char kHelpContentsTab[] = "目次(&C)";

/// The help window's tab of the keywords, and the label above its field.
inline constexpr char kHelpKeywordTab[] = "キーワード(&S)";
inline constexpr char kHelpKeywordPrompt[] = "調べたい語の最初の数文字を入力して下さい(&T):";

/// Captions of the standard message boxes: the kind of message, as the
/// desktop's own dialogs show it.
inline constexpr char kWarningCaption[] = "警告";
inline constexpr char kInformationCaption[] = "情報";
inline constexpr char kErrorCaption[] = "エラー";
inline constexpr char kQuestionCaption[] = "確認";

} // namespace gravlin::common_messages
