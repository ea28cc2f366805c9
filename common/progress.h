#pragma once

#include <functional>

#include <QString>

namespace gravlin {

/// Called by long loops after each item. It lets the window handle pending
/// events now and then and answers whether the loop may go on: false means
/// the user pressed the abort button.
using Tick = std::function<bool()>;

/// The tick of a loop that nobody watches: never stops.
inline bool noTick()
{
    return true;
}

/// Receives the line that tells how far a long step has come, for the
/// progress window to show in place of its usual text (a search's content
/// comparison calls it at least every 100 ms, just before its tick). May be
/// empty: nobody watches.
using ProgressText = std::function<void(const QString &text)>;

} // namespace gravlin
