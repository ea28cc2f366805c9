#pragma once

class QWidget;

namespace gravlin {

enum class RunOutcome;

// The notes of the main window's search and the list window's refinement,
// each in a plain box over the window that ran it.

/// The run did not end: the content comparison failed (Failed), or the
/// user aborted it (any other outcome).
void showRunNotEnded(QWidget *parent, RunOutcome outcome);
/// No file met the condition.
void showNothingFound(QWidget *parent);

} // namespace gravlin
