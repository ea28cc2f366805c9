#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QDate>
#include <QString>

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

/// The work of `SelectChkSame`: marks every file that shares its key with at
/// least one other file of the list, the first of each group included. A
/// file whose date is unknown (0) never shares a date-time, so it is never
/// grouped by date-time, nor by name with "＆同一日".
///
/// Runs in expected linear time. `Visited` ends set on exactly the grouped
/// files. When the tick answers false nothing is marked.
/// @return false when aborted.
bool markSame(TFile &list, SameKind kind, const Condition &condition, const Tick &tick = noTick);

/// The work of `SelectChkFile` after `SetSearchFileName` gave @p pattern:
/// marks each file whose name matches, or with @p notMatching each file
/// whose name does not.
/// @return false when aborted (the marks set so far stay).
bool markWantedNames(TFile &list, const SearchPattern &pattern, bool notMatching,
                     const Tick &tick = noTick);

/// The position of a comparator text among "=", ">", ">=", "<", "<="
/// (compared without regard to case); -1 for any other text, which never
/// holds.
int comparatorIndex(const QString &text);

/// The comparator a text names (see comparatorIndex); nothing for any other
/// text.
std::optional<Comparator> comparatorFor(const QString &text);

/// Reads a size text as the size field accepts it: leading blanks, then an
/// optional "+" or "-" and decimal digits within the signed 32-bit range, or
/// "$" and one to eight hexadecimal digits taken as a 32-bit pattern
/// ("$FFFFFFFF" is -1); nothing may follow.
/// @return the value, or nothing for any other text (the empty text too).
std::optional<int32_t> readSizeText(const QString &text);

/// The work of `SelectChkSize`: with a size text, marks each file whose size
/// compares to it by the size comparator. Sizes are compared in full, so a
/// file of 4 GiB is larger than any wanted size.
/// @return false when aborted (the marks set so far stay).
bool markBySize(TFile &list, const Condition &condition, const Tick &tick = noTick);

/// Reads the wanted day from its text in the program's date form
/// (shortDateFormat(), the year in four digits), as the date dialog wrote it.
/// @return an invalid date when the text names no day.
QDate readWantedDay(const QString &text);

/// The work of `SelectChkDate`: with a day text, marks each file whose day of
/// last write (its time of day dropped) compares to the wanted day by the
/// date comparator. A file whose date is unknown (0) is never marked.
/// @return false when aborted (the marks set so far stay).
bool markByDate(TFile &list, const Condition &condition, const Tick &tick = noTick);

/// The work of `DeleteFalse`: removes every file whose `Selected` is clear,
/// in one pass; the others keep their order. The tick is asked every few
/// thousand files to let events through, but not heeded: a removal once
/// begun is done whole.
/// @return the number removed.
int removeUnselected(TFile &list, const Tick &tick = noTick);

/// The work of `DeleteTrue`: removes every file whose `Selected` is set, in
/// one pass; the others keep their order. The tick as for removeUnselected.
/// @return the number removed.
int removeSelected(TFile &list, const Tick &tick = noTick);

/// The work of `AutoSelect`: sets `Selected` of every file by whether its
/// `Path` equals one of the chosen folders, letter case aside. With
/// AutoSelectMode::InsideFolders the files found there are selected, with
/// any other mode the files not found there. Only the whole path counts: a
/// file in a subfolder of a chosen folder is not inside it, and an archive
/// entry (whose `Path` is the archive's file name) never is.
/// @return the positions of the selected files, in list order, for the
///         window to show the marks and recount.
std::vector<int> autoSelect(TFile &list, const Condition &condition);

/// Applies a condition after a search: clears every mark, runs each rule the
/// condition enables (same name, same size, same date-time, wanted name,
/// size, date, and last the content rule, see markSameContent; "＆同一内容"
/// takes the place of the plain same-name rule) while the user has not
/// aborted, removes the unmarked files and sorts the rest by name,
/// ascending; the content groups are then numbered in that order. The list
/// notes whether a content rule ran (`HasContentGroups`). Call it only when
/// the list holds a file and the scan was not aborted.
/// @param searchPattern the window's `SearchName`/`SearchExt`, updated when
///        the wanted-name rule runs.
/// @param content how contents are compared and what the comparison met
///        (see ContentRun); may be null
/// @return false when aborted or when the content rule failed: the list is
///         then neither pruned nor sorted, or, when the abort came once the
///         unmarked files were being removed, pruned and in the order it had
///         (see applyConditionSet).
bool applyConditionAfterSearch(TFile &list, const Condition &condition, SearchPattern &searchPattern,
                               const Tick &tick = noTick, ContentRun *content = nullptr);

/// Applies a condition to the list shown, as a refinement: clears every
/// mark, runs each rule the condition enables (each one stops on its own
/// when the user has aborted) and, unless aborted, removes the unmarked
/// files. The list keeps its order. A content rule compares the files
/// shown anew and numbers their groups in that order; without one the
/// files keep the groups they had.
/// @param searchPattern as for applyConditionAfterSearch.
/// @param content as for applyConditionAfterSearch.
/// @return false when aborted or when the content rule failed: the list is
///         then not pruned.
bool applyConditionForRefinement(TFile &list, const Condition &condition, SearchPattern &searchPattern,
                                 const Tick &tick = noTick, ContentRun *content = nullptr);

} // namespace gravlin
