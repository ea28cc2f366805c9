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

/// Destroys them (in reverse order) and clears the pointers.
void destroyStandingForms();

} // namespace gravlin
