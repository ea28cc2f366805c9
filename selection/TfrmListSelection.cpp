// The result list window's selection rules and its refinement of the list:
// each reads the condition dialog and hands the work to the engine.

#include <QFile>

#include "app/message_dialog.h"
#include "app/standing_forms.h"
#include "results/TfrmList.h"
#include "results/file_list_model.h"
#include "search/TfrmSearch.h"
#include "common/event_pump.h"
#include "selection/TfrmCondition.h"
#include "selection/selection_rules.h"

namespace {

gravlin::SearchPattern patternOf(const TfrmList &window)
{
    gravlin::SearchPattern pattern;
    pattern.name = window.SearchName.empty() ? "*" : window.SearchName;
    pattern.ext = window.SearchExt.empty() ? "*" : window.SearchExt;
    return pattern;
}

} // namespace

void TfrmList::SetSearchFileName()
{
    const gravlin::SearchPattern pattern = gravlin::searchPatternFor(frmCondition->condition());
    SearchName = pattern.name;
    SearchExt = pattern.ext;
}

bool TfrmList::SelectChkSame(int kind)
{
    return gravlin::markSame(FileList, static_cast<gravlin::SameKind>(kind), frmCondition->condition(),
                             gravlin::eventPumpTick(AbortSearch));
}

bool TfrmList::SelectChkFile()
{
    return gravlin::markWantedNames(FileList, patternOf(*this), frmCondition->condition().notMatching,
                                    gravlin::eventPumpTick(AbortSearch));
}

bool TfrmList::SelectChkSize()
{
    return gravlin::markBySize(FileList, frmCondition->condition(), gravlin::eventPumpTick(AbortSearch));
}

bool TfrmList::SelectChkDate()
{
    return gravlin::markByDate(FileList, frmCondition->condition(), gravlin::eventPumpTick(AbortSearch));
}

int TfrmList::DeleteFalse()
{
    return gravlin::removeUnselected(FileList);
}

int TfrmList::DeleteTrue()
{
    return gravlin::removeSelected(FileList);
}

void TfrmList::AutoSelect()
{
    const std::vector<int> selected = gravlin::autoSelect(FileList, frmCondition->condition());
    // Every file's flag was written; the grid shows them all anew.
    marksChanged(0, FileList.Count() - 1);
    CountSelectFiles();
    (void)selected;
}

void TfrmList::spdFindClick()
{
    AbortSearch = false;
    if (frmCondition->exec() != QDialog::Accepted)
        return;
    const gravlin::Condition condition = frmCondition->condition();

    // An aborted refinement gives the user back the list as it was, marks
    // included: the rules change nothing but the flags until they prune.
    std::vector<char> marksBefore;
    marksBefore.reserve(static_cast<std::size_t>(FileList.Count()));
    for (const TAFile &file : FileList)
        marksBefore.push_back(file.Selected ? 1 : 0);

    hide();
    frmSearch->ShowMode = 1;
    frmSearch->show();

    gravlin::SearchPattern pattern = patternOf(*this);
    const bool complete =
        gravlin::applyConditionForRefinement(FileList, condition, pattern, gravlin::eventPumpTick(AbortSearch));
    SearchName = pattern.name;
    SearchExt = pattern.ext;

    const int left = FileList.Count();
    double total = 0;
    // Once pruned, the list is shown whole: an abort pressed during the
    // refill comes too late to undo anything.
    if (complete && left > 0)
        total = fillGrid(false);
    frmSearch->hide();

    if (!complete) {
        std::size_t i = 0;
        for (TAFile &file : FileList)
            file.Selected = marksBefore[i++] != 0;
        AbortSearch = false;
        marksChanged(0, FileList.Count() - 1);
        gravlin::showPlainMessage(nullptr, QStringLiteral("検索を中止しました"));
        show();
        CountSelectFiles();
        return;
    }
    AbortSearch = false;
    if (left == 0) {
        gravlin::showPlainMessage(nullptr, QStringLiteral("検索条件にあったファイルは見つかりませんでした"));
        close();
        return;
    }
    show();
    showFoundTotals(left, total);
    if (condition.autoSelect != gravlin::AutoSelectMode::None)
        AutoSelect();
}
