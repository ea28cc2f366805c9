#include "selection/search_run.h"

namespace gravlin {

SearchOutcome runSearch(TFile &files, SearchRequest &request, const Condition &condition, RuleRunner &runner,
                        const FolderScan &scanFolder, const Tick &tick, const std::function<void()> &scanned)
{
    SearchOutcome outcome;
    DeleteSearchPath(request.folders, request.options.subfolders);
    files.Clear();
    for (const std::string &entry : request.folders) {
        const std::string text = scanFolderText(entry);
        const FolderScanOutcome scan = scanFolder ? scanFolder(text, request.options, tick)
                                                  : scanChosenFolder(files, text, request.options, {}, tick);
        outcome.foldersNotRead += scan.foldersNotRead;
        for (const std::string &folder : scan.foldersNotReadNamed) {
            if (outcome.foldersNotReadNamed.size() < FolderScanner::kNamedFoldersNotRead)
                outcome.foldersNotReadNamed.push_back(folder);
        }
        if (scan.aborted) {
            outcome.ended = RunOutcome::Aborted;
            break;
        }
    }
    if (scanned)
        scanned();
    if (files.Count() > 0 && outcome.ended == RunOutcome::Complete)
        outcome.ended = applyConditionSet(files, condition, runner, ApplyPhase::AfterSearch);
    return outcome;
}

} // namespace gravlin
