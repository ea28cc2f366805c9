#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/progress.h"
#include "search/folder_scan.h"
#include "search/found_file_list.h"
#include "selection/condition.h"
#include "selection/rule_steps.h"
#include "selection/run_outcome.h"

namespace gravlin {

/// What a search reads from the main window.
struct SearchRequest {
    /// The chosen folders as byte paths, in the main window's order. The run
    /// drops those that another chosen folder's scan covers.
    std::vector<std::string> folders;
    /// Subfolders and archives.
    FolderScanOptions options;
};

/// How a search ended.
struct SearchOutcome {
    /// Complete; Aborted when the user aborted: the list is not to be shown.
    /// It holds what the scan had gathered, unfiltered, or, when the abort
    /// came in the sort, the files the rules kept in the order they had
    /// before it. Failed when the content rule could not compare (memory or
    /// threads ran out): the list, unpruned, is not to be shown either, and
    /// the user is told that the search failed.
    RunOutcome ended = RunOutcome::Complete;
    /// Folders the scan could not read (the user must not take the list for
    /// complete).
    uint64_t foldersNotRead = 0;
    /// The first of them (at most FolderScanner::kNamedFoldersNotRead), in
    /// the order of the chosen folders and of the scan, by their full texts.
    std::vector<std::string> foldersNotReadNamed;
};

/// Scans one chosen folder into the search's list (the main window's
/// AllFileSearch, which hands the scan its archive listing): the folder's
/// text as scanFolderText gives it, the request's options, the run's tick.
using FolderScan = std::function<FolderScanOutcome(const std::string &folderText, const FolderScanOptions &options,
                                                   const Tick &tick)>;

/// Runs a search into @p files: drops the redundant chosen folders (by
/// DeleteSearchPath), clears the list, scans each remaining folder in
/// turn, and, when the list holds a file, applies @p condition through
/// @p runner as after a search (ApplyPhase::AfterSearch).
/// @param scanFolder   scans one chosen folder into @p files; when empty,
///                     scanChosenFolder without an archive listing does
/// @param tick         handed to the scan: called after every entry; false
///                     stops it, and no later folder is scanned nor the
///                     condition applied
/// @param scanned      called once the scan has ended, before the condition
///                     is applied (the window shows the final count then)
SearchOutcome runSearch(TFile &files, SearchRequest &request, const Condition &condition, RuleRunner &runner,
                        const FolderScan &scanFolder, const Tick &tick,
                        const std::function<void()> &scanned = {});

} // namespace gravlin
