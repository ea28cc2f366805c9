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

/// What the program prints on the terminal when it is started with
/// arguments, or without a desktop; in English and in Japanese, chosen by
/// the locale (app/command_line.h). "%1", "%2", "%3" are filled in.
namespace terminal {

inline constexpr char kHelpEnglish[] =
    "Usage: gravlin [--help | --version]\n"
    "Gravlin finds redundant files (same name, size, date or content, also inside\n"
    "LZH archives) and helps you remove them. Started without arguments it opens\n"
    "its windows on the desktop (X11 or Wayland).\n"
    "\n"
    "  --help     show this help and end\n"
    "  --version  show the version and end\n"
    "\n"
    "Gravlin takes no other arguments: its settings are kept in its settings file.\n"
    "  Settings file:  %1\n"
    "  Results kept:   %2\n"
    "  Content cache:  %3\n";
inline constexpr char kHelpJapanese[] =
    "使い方: gravlin [--help | --version]\n"
    "Gravlin は不要なファイル（名前・サイズ・日付・内容が同じファイル。LZH 書庫の中の\n"
    "ファイルも）を探し、削除を手伝います。引数なしで起動すると、デスクトップ（X11\n"
    "または Wayland）にウィンドウを開きます。\n"
    "\n"
    "  --help     この説明を表示して終了します\n"
    "  --version  バージョンを表示して終了します\n"
    "\n"
    "ほかの引数は受け付けません。設定は設定ファイルに保存されます。\n"
    "  設定ファイル:     %1\n"
    "  検索結果の保存先: %2\n"
    "  内容キャッシュ:   %3\n";

/// "%1" is the version.
inline constexpr char kVersionEnglish[] = "Gravlin version %1";
inline constexpr char kVersionJapanese[] = "Gravlin バージョン %1";

/// "%1" is the argument refused.
inline constexpr char kUnknownArgumentEnglish[] =
    "gravlin: unknown argument \"%1\"; Gravlin takes only --help or --version (its settings are kept in its settings file).";
inline constexpr char kUnknownArgumentJapanese[] =
    "gravlin: 引数「%1」は使えません。使えるのは --help か --version だけです（設定は設定ファイルに保存されます）。";
/// "%1" is one of Qt's own options, "%2" the environment variable that
/// sets the same.
inline constexpr char kQtOptionEnglish[] =
    "gravlin: unknown argument \"%1\"; Gravlin takes only --help or --version (set %2 in the environment instead).";
inline constexpr char kQtOptionJapanese[] =
    "gravlin: 引数「%1」は使えません。使えるのは --help か --version だけです（代わりに環境変数 %2 を設定してください）。";
inline constexpr char kTooManyEnglish[] = "gravlin: give --help or --version alone.";
inline constexpr char kTooManyJapanese[] = "gravlin: --help か --version のどちらか一つだけを指定してください。";

/// Neither DISPLAY nor WAYLAND_DISPLAY names a display (for the platform
/// Qt would use).
inline constexpr char kNoDisplayNamedEnglish[] =
    "Gravlin needs a graphical desktop (X11 or Wayland), and no display is named: %1. Start it from a terminal of your desktop.";
inline constexpr char kNoDisplayNamedJapanese[] =
    "Gravlin にはグラフィカルなデスクトップ（X11 または Wayland）が必要ですが、ディスプレイが指定されていません（%1）。デスクトップの端末から起動してください。";
/// "%1": "DISPLAY and WAYLAND_DISPLAY are unset" or one of them.
inline constexpr char kUnsetOneEnglish[] = "%1 is unset";
inline constexpr char kUnsetBothEnglish[] = "%1 and %2 are unset";
inline constexpr char kUnsetOneJapanese[] = "%1 が設定されていません";
inline constexpr char kUnsetBothJapanese[] = "%1 も %2 も設定されていません";
/// "%1": the displays that do not answer, each as "<value> (<variable>)".
inline constexpr char kDisplayNotAnsweringEnglish[] =
    "Gravlin needs a graphical desktop (X11 or Wayland): the display %1 does not answer. Start it from a terminal of your desktop.";
inline constexpr char kDisplaysNotAnsweringEnglish[] =
    "Gravlin needs a graphical desktop (X11 or Wayland): the displays %1 and %2 do not answer. Start it from a terminal of your desktop.";
inline constexpr char kDisplayNotAnsweringJapanese[] =
    "Gravlin にはグラフィカルなデスクトップ（X11 または Wayland）が必要ですが、ディスプレイ %1 が応答しません。デスクトップの端末から起動してください。";
inline constexpr char kDisplaysNotAnsweringJapanese[] =
    "Gravlin にはグラフィカルなデスクトップ（X11 または Wayland）が必要ですが、ディスプレイ %1 も %2 も応答しません。デスクトップの端末から起動してください。";
/// Qt could not open any display; "%1" is what Qt said last about it.
inline constexpr char kDisplayNotOpenedEnglish[] =
    "Gravlin needs a graphical desktop (X11 or Wayland), and none could be opened (%1).";
inline constexpr char kDisplayNotOpenedJapanese[] =
    "Gravlin にはグラフィカルなデスクトップ（X11 または Wayland）が必要ですが、開けませんでした（%1）。";

} // namespace terminal

} // namespace gravlin::app_messages
