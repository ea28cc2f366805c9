#include "selection/search_run.h"

#include <memory>

#include "search/scan_looks.h"
#include "selection/content_rules.h"

namespace gravlin {

SearchOutcome runSearch(TFile &files, SearchRequest &request, const Condition &condition, RuleRunner &runner,
                        const FolderScan &scanFolder, const Tick &tick, const std::function<void()> &scanned)
{
    SearchOutcome outcome;
    DeleteSearchPath(request.folders, request.options.subfolders);
    files.Clear();
    // A content rule looks at every candidate once more before it reads;
    // the scan looked at each of them a moment before, and keeps that look
    // for it. The rules before the content rule only mark, so the list's
    // positions are still the scan's when it runs.
    std::shared_ptr<ScanLooks> looks;
    FolderScanOptions options = request.options;
    if (usesContentRule(condition) && !condition.similarPictures) {
        looks = std::make_shared<ScanLooks>();
        options.looks = looks.get();
    }
    for (const std::string &entry : request.folders) {
        const std::string text = scanFolderText(entry);
        const FolderScanOutcome scan = scanFolder ? scanFolder(text, options, tick)
                                                  : scanChosenFolder(files, text, options, {}, tick);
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
    {
        if (looks)
            looks->close(static_cast<std::size_t>(files.Count()));
        outcome.ended = applyConditionSet(files, condition, runner, ApplyPhase::AfterSearch, std::move(looks));
    }
    return outcome;
}

} // namespace gravlin
