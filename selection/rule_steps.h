#pragma once

#include <functional>

#include "common/progress.h"
#include "search/found_file_list.h"
#include "selection/condition.h"
#include "selection/content_rules.h"
#include "selection/run_outcome.h"
#include "selection/selection_rules.h"
#include "selection/wildcard.h"

namespace gravlin {

/// The steps of applying a condition set, under the names the result list
/// window gives them: that window carries them out on its own list (reading
/// the condition dialog, letting its events through), ListRuleSteps on a
/// list and a condition alone. applyConditionSet runs them in their order.
class RuleSteps {
public:
    virtual ~RuleSteps() = default;

    /// Marks every file that shares the key of @p kind with another file.
    /// @return false when aborted (nothing is marked then)
    virtual bool SelectChkSame(SameKind kind) = 0;
    /// Splits the wanted-name pattern anew and marks the files whose name
    /// matches it (or, with "not", does not).
    /// @return false when aborted
    virtual bool SelectChkFile() = 0;
    /// Marks the files that meet the size condition; false when aborted.
    virtual bool SelectChkSize() = 0;
    /// Marks the files that meet the date condition; false when aborted.
    virtual bool SelectChkDate() = 0;
    /// Runs the condition's content rule ("同一内容", or "＆同一内容" under
    /// "同一ファイル名"): marks the files whose bytes equal another
    /// candidate's and gives them their content groups.
    /// @return how the comparison ended (see markSameContent); unless
    ///         Complete, no mark and no group is changed
    virtual RunOutcome SelectChkContent() = 0;
    /// Removes every unmarked file. @return the number removed
    virtual int DeleteFalse() = 0;
    /// Whether the user has aborted; stays true once it is.
    virtual bool aborted() const = 0;
    /// Asked by applyConditionSet every few thousand files of the work it
    /// does itself (the sort after a search): lets pending events through and
    /// answers whether it may go on. The default lets the window's events
    /// through when ~15 ms have passed since it last did, as the window's
    /// rules do, and answers !aborted().
    virtual bool tick();
    /// Runs a piece of applyConditionSet's own work (the sort after a
    /// search, the numbering of content groups) with a tick to ask every few
    /// thousand files, and gives back what it returned (false: aborted). The
    /// default runs it here with tick(); the result list window runs it
    /// beside its thread, which stays live meanwhile.
    virtual bool runWork(const std::function<bool(const Tick &)> &work);

private:
    Tick m_events;
};

/// When a condition set is applied: right after a search, or to the list
/// shown, as a refinement.
enum class ApplyPhase {
    /// Every step after an abort is skipped; the rest is sorted by name.
    AfterSearch,
    /// Each enabled rule runs (and stops at its own first test after an
    /// abort); the list keeps its order.
    Refinement,
};

/// Applies a condition set: clears every mark, runs each rule the condition
/// enables (same name, same size, same date-time, wanted name, size, date,
/// and last the content rule) through @p steps, and unless aborted removes
/// the unmarked files and, after a search, sorts the rest by name,
/// ascending; a content rule's groups are then numbered in the list's order.
/// @return Complete; Aborted when aborted: the list is then neither pruned
///         nor sorted, unless the abort came once the unmarked files were
///         being removed: then they are gone, and the rest keeps the order it
///         had; Failed when the content rule could not compare (memory or
///         threads ran out): the list is then neither pruned nor sorted.
RunOutcome applyConditionSet(TFile &list, const Condition &condition, RuleSteps &steps, ApplyPhase phase);

/// The steps over a list and a fixed condition (the list, the condition and
/// the pattern must outlive the steps). Once the tick has answered false,
/// every later test answers false without asking it again.
class ListRuleSteps final : public RuleSteps {
public:
    /// @param searchPattern updated whenever SelectChkFile splits the pattern
    /// @param content settings of the content rule in, its unreadable count
    ///        out; may be null
    ListRuleSteps(TFile &list, const Condition &condition, SearchPattern &searchPattern, Tick tick,
                  ContentRun *content = nullptr);
    ListRuleSteps(const ListRuleSteps &) = delete;
    ListRuleSteps &operator=(const ListRuleSteps &) = delete;

    bool SelectChkSame(SameKind kind) override;
    bool SelectChkFile() override;
    bool SelectChkSize() override;
    bool SelectChkDate() override;
    RunOutcome SelectChkContent() override;
    int DeleteFalse() override;
    bool aborted() const override { return m_aborted; }
    /// The tick given, until it has answered false.
    bool tick() override { return m_test(); }

private:
    TFile &m_list;
    const Condition &m_condition;
    SearchPattern &m_searchPattern;
    ContentRun *m_content;
    Tick m_tick;
    Tick m_test;
    bool m_aborted = false;
};

} // namespace gravlin
