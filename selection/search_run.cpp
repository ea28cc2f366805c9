#include "selection/search_run.h"

namespace gravlin {

SearchOutcome runSearch(TFile &files, SearchRequest &request, const Condition &condition, RuleSteps &steps,
                        const ArchiveListing &listArchive, const Tick &tick, const std::function<void()> &scanned)
{
    SearchOutcome outcome;
    removeRedundantFolders(request.folders, request.options.subfolders);
    files.Clear();
    for (const std::string &entry : request.folders) {
        FolderScanner scanner(files, request.options, listArchive, tick);
        scanner.scan(scanFolderText(entry));
        outcome.foldersNotRead += scanner.foldersNotRead();
        for (const std::string &folder : scanner.foldersNotReadNamed()) {
            if (outcome.foldersNotReadNamed.size() < FolderScanner::kNamedFoldersNotRead)
                outcome.foldersNotReadNamed.push_back(folder);
        }
        if (scanner.aborted()) {
            outcome.ended = RunOutcome::Aborted;
            break;
        }
    }
    if (scanned)
        scanned();
    if (files.Count() > 0 && outcome.ended == RunOutcome::Complete)
        outcome.ended = applyConditionSet(files, condition, steps, ApplyPhase::AfterSearch);
    return outcome;
}

} // namespace gravlin
