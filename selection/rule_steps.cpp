#include "selection/rule_steps.h"

#include <utility>

#include "common/event_pump.h"

namespace gravlin {

namespace {
// The default tick lets events through; whether to go on is aborted()'s.
const bool kNeverStops = false;
} // namespace

bool RuleSteps::tick()
{
    if (!m_events)
        m_events = eventPumpTick(kNeverStops);
    m_events();
    return !aborted();
}

bool RuleSteps::runWork(const std::function<bool(const Tick &)> &work)
{
    const Tick inPlace = [this] { return tick(); };
    return work(inPlace);
}

RunOutcome applyConditionSet(TFile &list, const Condition &condition, RuleSteps &steps, ApplyPhase phase)
{
    const bool afterSearch = phase == ApplyPhase::AfterSearch;
    // After a search an abort skips every later step. A refinement runs each
    // enabled rule all the same: it stops at its own first test.
    const auto runs = [&](bool enabled) { return enabled && !(afterSearch && steps.aborted()); };

    const bool content = usesContentRule(condition);
    for (TAFile &file : list)
        file.Selected = false;
    if (afterSearch)
        list.HasContentGroups = content;
    // "＆同一内容" splits the same-name groups by content: the content step
    // marks them instead.
    if (runs(condition.sameName && !(content && condition.andSameContent)))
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
    // The slowest rule comes last, and never starts after an abort: reading
    // every candidate costs too much for a list that will not be used.
    if (content && !steps.aborted()) {
        const RunOutcome compared = steps.SelectChkContent();
        // A comparison that could not be done marked nothing: pruning now
        // would leave the list as if no file had a copy.
        if (compared == RunOutcome::Failed)
            return RunOutcome::Failed;
        if (compared == RunOutcome::Complete)
            list.HasContentGroups = true;
    }
    if (steps.aborted())
        return RunOutcome::Aborted;
    steps.DeleteFalse();
    if (afterSearch) {
        list.SortKey = SortBy::Name;
        list.Ascending = true;
        // A sort stopped by an abort leaves the list in its order.
        if (!steps.runWork([&list](const Tick &tick) { return list.Sort(tick); }))
            return RunOutcome::Aborted;
    }
    if (content) {
        steps.runWork([&list](const Tick &) {
            numberContentGroups(list);
            return true;
        });
    }
    return RunOutcome::Complete;
}

ListRuleSteps::ListRuleSteps(TFile &list, const Condition &condition, SearchPattern &searchPattern, Tick tick,
                             ContentRun *content)
    : m_list(list)
    , m_condition(condition)
    , m_searchPattern(searchPattern)
    , m_content(content)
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

RunOutcome ListRuleSteps::SelectChkContent()
{
    return markSameContent(m_list, m_condition, m_test, m_content);
}

int ListRuleSteps::DeleteFalse()
{
    return removeUnselected(m_list, m_test);
}

} // namespace gravlin
