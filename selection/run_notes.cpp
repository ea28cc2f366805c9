/*
 * Picks the fixed UTF-8 message for a run that gave no list and hands it to the shared plain
 * message box.
 */
#include "selection/run_notes.h"

#include <QString>

#include "common/message_dialog.h"
#include "search/messages.h"
#include "selection/messages.h"
#include "selection/run_outcome.h"

namespace gravlin {

void showRunNotEnded(QWidget *parent, RunOutcome outcome)
{
    // Complete would get the aborted text too, so callers must rule it out first.
    showPlainMessage(parent, QString::fromUtf8(outcome == RunOutcome::Failed ? selection_messages::kContentFailed
                                                                             : search_messages::kSearchAborted));
}

void showNothingFound(QWidget *parent)
{
    showPlainMessage(parent, QString::fromUtf8(search_messages::kNothingFound));
}

} // namespace gravlin
