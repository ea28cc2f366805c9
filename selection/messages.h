#pragma once

namespace gravlin::selection_messages {

// The texts of the condition dialog and the date dialogs, in UTF-8.

/// When the user asks the date dialog for a year it cannot show.
inline constexpr char kYearOutOfRange[] = "選べる年は 1 年から 9999 年までです。";

} // namespace gravlin::selection_messages
