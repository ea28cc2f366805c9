#pragma once

namespace gravlin::app_messages {

// The main window's and the about box's own texts, in UTF-8.

/// When the user clicks the about box's picture.
inline constexpr char kThankYou[] = "Thank you for using this program.";

/// The File menu's command that shows the result kept from last time.
inline constexpr char kOpenLastResult[] = "前回の結果を開く(&O)";

} // namespace gravlin::app_messages
