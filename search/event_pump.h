#pragma once

#include "search/progress.h"

namespace gravlin {

/// The tick the windows give long loops: lets pending window events through
/// when at least ~15 ms have passed since it last did (so the progress window
/// stays live without slowing the loop down), then answers whether the loop
/// may go on, that is whether the abort flag is still clear.
Tick eventPumpTick(const bool &abortFlag);

} // namespace gravlin
