#pragma once

#include <cstdint>
#include <vector>

#include "search/found_file_list.h"
#include "common/progress.h"
#include "selection/condition.h"
#include "selection/content_rules.h"
#include "selection/wildcard.h"

namespace gravlin {

// The selection rules turn the user's condition into a choice among the
// found files. Every marking rule only sets `Selected` of the files that meet
// it and never clears a mark, so the rules combine by union; the unmarked
// files are then removed. Rules that take a Tick call it after each item and
// stop as soon as it answers false (the user aborted); they return false then.
// Once it has answered false the tick is expected to keep doing so, as the
// window's abort flag stays set.

/// What a same-value grouping compares.
enum class SameKind {
    /// "同一ファイル名": the names, letters a-z and A-Z alike; with
    /// "＆同一サイズ" and "＆同一日" also the sizes and the date-times.
    Name = 1,
    /// "同一サイズ": the sizes.
    Size = 2,
    /// "同一日": the whole date-times (same day and same time).
    DateTime = 3,
};

/// The same-value rules ("同一ファイル名", "同一サイズ", "同一日"): marks
/// every file that shares its key with at least one other file of the list,
/// the first of each group included. A file whose date is unknown (0) never shares a date-time, so it is never
/// grouped by date-time, nor by name with "＆同一日".
///
/// Runs in expected linear time, a list of more than a few ten thousand
/// files on up to @p threads threads (0: one per processor), with the same
/// marks. `Visited` ends set on exactly the grouped files. When the tick
/// answers false nothing is marked.
/// @return false when aborted.
bool SelectChkSame(TFile &list, SameKind kind, const Condition &condition, const Tick &tick = noTick,
                   unsigned threads = 0);

/// The wanted-name rule ("指定ファイル名") with the pattern split from the
/// condition (SetSearchFileName): marks each file whose name matches, or
/// with @p notMatching each file whose name does not.
/// @return false when aborted (the marks set so far stay).
bool SelectChkFile(TFile &list, const SearchPattern &pattern, bool notMatching, const Tick &tick = noTick);

/// The size rule ("指定サイズ"): with a wanted size, marks each file whose
/// size compares to it by the size comparator. Sizes are compared in full,
/// so a file of 4 GiB is larger than any wanted size.
/// @return false when aborted (the marks set so far stay).
bool SelectChkSize(TFile &list, const Condition &condition, const Tick &tick = noTick);

/// The date rule ("指定日"): with a wanted day, marks each file whose day of
/// last write (its time of day dropped) compares to it by the date
/// comparator. A file whose date is unknown (0) is never marked.
/// @return false when aborted (the marks set so far stay).
bool SelectChkDate(TFile &list, const Condition &condition, const Tick &tick = noTick);

/// The prune after the rules: removes every file whose `Selected` is clear,
/// in one pass; the others keep their order. The tick is asked every few
/// thousand files to let events through, but not heeded: a removal once
/// begun is done whole.
/// @return the number removed.
int DeleteFalse(TFile &list, const Tick &tick = noTick);

/// The removal after a delete or a move: removes every file whose `Selected`
/// is set, in one pass; the others keep their order. The tick as for DeleteFalse.
/// @return the number removed.
int DeleteTrue(TFile &list, const Tick &tick = noTick);

/// The work of `AutoSelect`: sets `Selected` of every file by whether its
/// `Path` equals one of the chosen folders, letter case aside. With
/// AutoSelectMode::InsideFolders the files found there are selected, with
/// any other mode the files not found there. Only the whole path counts: a
/// file in a subfolder of a chosen folder is not inside it, and an archive
/// entry (whose `Path` is the archive's file name) never is.
/// @return the positions of the selected files, in list order, for the
///         window to show the marks and recount.
std::vector<int> autoSelect(TFile &list, const Condition &condition);

} // namespace gravlin
