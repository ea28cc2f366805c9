#pragma once

#include <functional>

#include "common/progress.h"

namespace gravlin {

/// The tick the windows give long loops: lets pending window events through
/// when at least ~15 ms have passed since it last did (so the progress window
/// stays live without slowing the loop down), then answers whether the loop
/// may go on, that is whether the abort flag is still clear. beforeEvents,
/// when given, runs each time just before the events are let through (the
/// progress window shows its counts then).
Tick eventPumpTick(const bool &abortFlag, std::function<void()> beforeEvents = {});

/// The flag is read on every tick, long after the tick was made: a temporary
/// would be gone by then.
Tick eventPumpTick(const bool &&abortFlag, std::function<void()> beforeEvents = {}) = delete;

} // namespace gravlin
