#pragma once

#include "common/progress.h"
#include "search/found_file_list.h"

namespace gravlin {

// The order of a list that a content rule marked: the files of one group of
// identical contents side by side, so that the grid shows each group whole.

/// Orders the list by its content groups: the files of no group (marked by
/// another rule of the condition) first, by name, then the groups in the
/// order of their first file by name, the files of a group by name: the
/// order the sort by content group, ascending, gives. A list in name order
/// already (as a search leaves it) keeps that order within each group,
/// equal names (letters a-z and A-Z alike) included; any other list is put
/// in name order first by the sort by name, and keeps the sort the user
/// chose (SortKey, Ascending). The groups are then numbered 1, 2, ... in the
/// new order. @p tick is asked every few thousand files to let events
/// through, but not heeded: the order, once begun, is made whole.
void orderByContentGroup(TFile &list, const Tick &tick = noTick);

/// The number of content groups among the list's files (each group counted
/// once, however many of its files are left).
int countContentGroups(const TFile &list);

} // namespace gravlin
