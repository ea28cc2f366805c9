#include "selection/rule_steps.h"

#include <utility>

namespace gravlin {

bool applyConditionSet(TFile &list, const Condition &condition, RuleSteps &steps, ApplyPhase phase)
{
    const bool afterSearch = phase == ApplyPhase::AfterSearch;
    // After a search an abort skips every later step. A refinement runs each
    // enabled rule all the same: it stops at its own first test.
    const auto runs = [&](bool enabled) { return enabled && !(afterSearch && steps.aborted()); };

    for (TAFile &file : list)
        file.Selected = false;
    if (runs(condition.sameName))
        steps.SelectChkSame(SameKind::Name);
    if (runs(condition.sameSize))
        steps.SelectChkSame(SameKind::Size);
    if (runs(condition.sameDate))
        steps.SelectChkSame(SameKind::DateTime);
    if (runs(condition.wantedName))
        steps.SelectChkFile();
    if (runs(condition.wantedSize))
        steps.SelectChkSize();
    if (runs(condition.wantedDate))
        steps.SelectChkDate();
    if (steps.aborted())
        return false;
    steps.DeleteFalse();
    if (afterSearch) {
        list.SortKey = SortBy::Name;
        list.Ascending = true;
        list.Sort();
    }
    return true;
}

ListRuleSteps::ListRuleSteps(TFile &list, const Condition &condition, SearchPattern &searchPattern, Tick tick)
    : m_list(list)
    , m_condition(condition)
    , m_searchPattern(searchPattern)
    , m_tick(std::move(tick))
    , m_test([this] {
        if (!m_aborted && !m_tick())
            m_aborted = true;
        return !m_aborted;
    })
{
}

bool ListRuleSteps::SelectChkSame(SameKind kind)
{
    return markSame(m_list, kind, m_condition, m_test);
}

bool ListRuleSteps::SelectChkFile()
{
    m_searchPattern = searchPatternFor(m_condition);
    return markWantedNames(m_list, m_searchPattern, m_condition.notMatching, m_test);
}

bool ListRuleSteps::SelectChkSize()
{
    return markBySize(m_list, m_condition, m_test);
}

bool ListRuleSteps::SelectChkDate()
{
    return markByDate(m_list, m_condition, m_test);
}

int ListRuleSteps::DeleteFalse()
{
    return removeUnselected(m_list);
}

} // namespace gravlin
