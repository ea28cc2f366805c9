#pragma once

#include "common/progress.h"
#include "search/found_file_list.h"
#include "selection/condition.h"
#include "selection/content_identity.h"
#include "selection/keep_choice.h"
#include "selection/run_outcome.h"

namespace gravlin {

// The content rules and what the list does with their groups. A file marked
// by a content rule carries its group in `ContentGroup` (1, 2, ...); every
// other file carries 0.

/// How a search compares contents, and what the comparison met.
struct ContentRun {
    /// Reader threads (0: the default), archive access, test seams.
    ContentSettings settings;
    /// Receives selection_messages::contentProgress() lines while the
    /// contents are compared, at least every 100 ms.
    ProgressText progress;
    /// Out: the files a content rule could not read or that changed while
    /// they were read (none of them is marked by it); 0 when no content rule
    /// ran.
    int unreadable = 0;
    /// Out: the first of them by their paths (ContentResult::unreadableNamed).
    std::vector<std::string> unreadableNamed;
};

/// Whether the condition holds a content rule: "同一内容", or "＆同一内容"
/// under "同一ファイル名".
bool usesContentRule(const Condition &condition);

/// Runs the condition's content rule on the whole list: with "同一内容" every
/// file of size > 0 is compared with the others of its size; else, with
/// "同一ファイル名" and "＆同一内容", each same-name group (by "＆同一サイズ"
/// and "＆同一日" as they are checked) is split by content. Each file whose
/// bytes were compared equal to those of another copy (another inode, or
/// another archive entry) is marked and gets its group, numbered in list
/// order, and the identity of what was read is recorded for it
/// (TFile::SetIdentity; an entry's is its archive's); every other file's
/// group is cleared (its mark stays). With no content rule in the condition
/// it does nothing.
/// @param run  settings in, the unreadable count out; may be null
/// @return Complete (also with no content rule), or Aborted when the tick
///         stopped it, or Failed when memory or threads ran out: then no
///         mark and no group is changed
RunOutcome markSameContent(TFile &list, const Condition &condition, const Tick &tick = noTick,
                           ContentRun *run = nullptr);

/// Renumbers the content groups 1, 2, ... in the order in which they first
/// appear in the list as it stands (after a prune or a sort); 0 stays 0.
void numberContentGroups(TFile &list);

/// The file that "keep one of each" keeps in each content group, by the
/// choice's criteria (KeepRanks), ties to the earlier in the list's order:
/// entry g is the index in the list of group g's kept file, -1 where the
/// list holds no file of g (entry 0 is always -1).
std::vector<int> keptOfEachContent(const TFile &list, const KeepChoice &choice = {});

/// "Keep one of each": in every content group one file is kept, with every
/// other path of the same copy (device and inode; for an archive entry its
/// archive's and its name), unmarked; every file of the group's other
/// copies is marked; files outside the groups keep their marks. The kept
/// file is the one the choice's criteria put first (KeepRanks), ties to
/// the earlier in the list's current order; with no criteria, the first
/// file of the group in that order.
/// @return the number of files marked in the groups
int keepOneOfEachContent(TFile &list, const KeepChoice &choice = {});

/// The number of content groups (as far as the list still holds them) in
/// which every copy has a marked path: a delete or move of the marked files
/// could leave no copy of their content. Copies are told by the identities
/// markSameContent recorded; a file without one counts as a copy of its own.
int contentGroupsLosingEveryCopy(const TFile &list);

} // namespace gravlin
