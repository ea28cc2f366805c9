#pragma once

class TfrmMain;
class TfrmList;
class TfrmSearch;
class TfrmCondition;

// The four windows that live from start to end of the program.
extern TfrmMain *frmMain;
extern TfrmList *frmList;
extern TfrmSearch *frmSearch;
extern TfrmCondition *frmCondition;

namespace gravlin {

/// Creates the standing windows in their fixed order: main window, result
/// list, progress window, condition dialog.
void createStandingForms();

/// Hands the list window's session the store of the last result
/// (lastSessionPath), opened here, at start-up; one that cannot be opened
/// (damaged, locked by another running copy, ...) is told in a box over the
/// main window, and the program goes on without keeping its results. Hands
/// it the content cache too (contentCacheFolder, with the bounds of the
/// settings file), which opens aside; a cache that cannot be used as it is
/// is told after the first search with a content rule.
void keepResults();

/// Destroys them (in reverse order) and clears the pointers.
void destroyStandingForms();

} // namespace gravlin
