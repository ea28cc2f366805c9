#pragma once

namespace gravlin::common_messages {

// The texts of the shared windows (the help window), in UTF-8.

/// When a help page cannot be opened; the page's path follows on a line of
/// its own.
inline constexpr char kHelpFileNotOpened[] = "ヘルプファイルを開けません。";

} // namespace gravlin::common_messages
