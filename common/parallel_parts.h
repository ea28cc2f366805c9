#pragma once

// Work over a long list split into parts that several threads take in turn.

#include <cstddef>
#include <functional>

#include "common/progress.h"

namespace gravlin {

/// The processors this process may run on (its affinity: `taskset` narrows
/// it), at least 1.
unsigned processorCount();

/// The threads a stage uses for @p threads asked: 0 means one per processor.
unsigned threadsFor(unsigned threads);

/// Runs `part(k)` once for every k in 0..parts-1 on up to @p threads
/// threads of its own (0: one per processor) and returns when every part
/// that started has ended. Which thread runs which part is left to chance,
/// so a part writes only what is its own. The calling thread asks @p tick
/// before any part starts and then every millisecond or so, and only it
/// does; once the tick answers false no part starts any more, so parts
/// should take a few milliseconds at most for an abort to be seen soon. Threads that cannot be started leave
/// their share to the others; without any, the parts run on the calling
/// thread, the tick asked before each. What a part throws is thrown again
/// on the calling thread once all have ended (no part starts after it).
/// @return false when the tick answered false (some parts may not have run)
bool runParts(std::size_t parts, unsigned threads, const Tick &tick, const std::function<void(std::size_t)> &part);

} // namespace gravlin
