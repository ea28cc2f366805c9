#pragma once

#include <functional>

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

} // namespace gravlin
