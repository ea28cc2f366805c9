#pragma once

namespace gravlin {

/// How a piece of work that the user may stop has ended: a comparison of
/// contents, the content rule, the applying of a condition set, a search.
enum class RunOutcome {
    /// It ran to its end: what it found is all there is.
    Complete,
    /// The user stopped it.
    Aborted,
    /// It could not be done (memory or threads ran out): it leaves no
    /// result, and the user must be told so, not shown an empty or a
    /// partial list as if it were complete.
    Failed,
};

} // namespace gravlin
