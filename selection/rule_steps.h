#pragma once

#include <functional>
#include <memory>

#include "common/progress.h"
#include "search/found_file_list.h"
#include "selection/condition.h"
#include "selection/content_rules.h"
#include "selection/run_outcome.h"

namespace gravlin {

/// The steps of applying a condition set, in the order applyConditionSet
/// runs them (each only when the condition asks for it).
enum class RuleStep {
    /// "同一ファイル名": SelectChkSame by name.
    SameName,
    /// "同一サイズ": SelectChkSame by size.
    SameSize,
    /// "同一日": SelectChkSame by date-time.
    SameDateTime,
    /// "指定ファイル名": SelectChkFile with the pattern split from the
    /// condition.
    WantedName,
    /// "指定サイズ": SelectChkSize.
    WantedSize,
    /// "指定日": SelectChkDate.
    WantedDay,
    /// "同一内容" or "＆同一内容": markSameContent.
    SameContent,
    /// "類似画像": markSimilarPictures, in place of the content rules.
    SimilarPictures,
    /// DeleteFalse: every file no rule marked goes.
    DeleteFalse,
    /// After a search: the sort by name, ascending.
    SortByName,
    /// After a content rule: the list ordered by its groups, by name inside
    /// each, and the groups numbered in that order (orderByContentGroup).
    NumberContentGroups,
};

/// How the steps of applying a condition set run, and whether the user
/// aborted: the rules themselves are runRuleStep's. The result session
/// runs each step's work beside the windows' thread, which stays live
/// meanwhile (or in place); TickRuleRunner runs it in place with a tick.
class RuleRunner {
public:
    virtual ~RuleRunner() = default;

    /// Whether the user has aborted; stays true once it is.
    virtual bool aborted() const = 0;
    /// Runs the work of @p step with a tick to ask after each file (false:
    /// aborted), and gives back what the work returned. The default runs it
    /// here with tick().
    virtual bool runStep(RuleStep step, const std::function<bool(const Tick &)> &work);
    /// The default step's tick: lets the window's events through when ~15 ms
    /// have passed since it last did, and answers !aborted().
    virtual bool tick();
    /// The content rule's settings in, and the count of files it could not
    /// read out; null: the default settings, and the count is not kept.
    virtual ContentRun *content() { return nullptr; }
    /// Where the content rule's progress lines go, from the thread its work
    /// runs on: the default hands @p show back as it is.
    virtual ProgressText progressFromWork(const ProgressText &show) { return show; }
    /// Threads the passes of the same-value rules and of the sort may use
    /// (0: one per processor); whatever the number, the marks and the order
    /// are the same.
    virtual unsigned threads() const { return 0; }

private:
    Tick m_events;
};

/// Runs @p step of applying @p condition on @p list through @p runner: the
/// rule's engine call with its values from the condition (the wanted-name
/// pattern split from it). A step runs whether or not the condition enables
/// it; applyConditionSet decides which run.
/// @return false when aborted (a rule's marks stay as far as it came; the
///         removal of the unmarked files, once begun, is done whole)
bool runRuleStep(TFile &list, const Condition &condition, RuleStep step, RuleRunner &runner);

/// When a condition set is applied: right after a search, or to the list
/// shown, as a refinement.
enum class ApplyPhase {
    /// Every step after an abort is skipped; the rest is sorted by name.
    AfterSearch,
    /// Each enabled rule runs (and stops at its own first test after an
    /// abort); the list keeps its order.
    Refinement,
};

/// Applies a condition set: clears every mark (and the runner's unreadable
/// count), runs each rule the condition enables (same name, same size, same
/// date-time, wanted name, size, date, and last the content rule, where
/// "＆同一内容" takes the place of the plain same-name rule, or "類似画像" in
/// place of both content rules) through
/// @p runner, and unless aborted removes the unmarked files and, after a
/// search, sorts the rest by name, ascending; after a content rule (after a
/// search as in a refinement) the list is then ordered by its groups, by
/// name inside each, the files of no group last, and the groups numbered in
/// that order (orderByContentGroup). After a search the list notes whether
/// a content rule ran (`HasContentGroups`); in a refinement without one the
/// files keep the groups they had.
/// @return Complete; Aborted when aborted: the list is then neither pruned
///         nor sorted, unless the abort came once the unmarked files were
///         being removed: then they are gone, and the rest keeps the order it
///         had; Failed when the content rule could not compare (memory or
///         threads ran out): the list is then neither pruned nor sorted.
/// @param looks  the scan's look at each file of the list, unchanged since
///               the scan (a search's): the content rule takes it instead
///               of looking at every candidate again; may be null
RunOutcome applyConditionSet(TFile &list, const Condition &condition, RuleRunner &runner, ApplyPhase phase,
                             std::shared_ptr<const ScanLooks> looks = {});

/// The runner of the steps in place, with a tick and the content rule's
/// settings (both must outlive it). Once the tick has answered false, every
/// later test answers false without asking it again.
class TickRuleRunner final : public RuleRunner {
public:
    /// @param content settings of the content rule in, its unreadable count
    ///        out; may be null
    /// @param threads see RuleRunner::threads
    explicit TickRuleRunner(Tick tick, ContentRun *content = nullptr, unsigned threads = 0);
    TickRuleRunner(const TickRuleRunner &) = delete;
    TickRuleRunner &operator=(const TickRuleRunner &) = delete;

    bool aborted() const override { return m_aborted; }
    /// The tick given, until it has answered false.
    bool tick() override;
    ContentRun *content() override { return m_content; }
    unsigned threads() const override { return m_threads; }

private:
    Tick m_tick;
    ContentRun *m_content;
    unsigned m_threads;
    bool m_aborted = false;
};

/// Applies a condition set to a list in place (see applyConditionSet), with
/// a tick for the abort. Call it after a search only when the list holds a
/// file and the scan was not aborted.
/// @param content how contents are compared and what the comparison met
///        (see ContentRun); may be null
/// @param threads see RuleRunner::threads
/// @return true when complete; false when aborted or when the content rule
///         failed (see applyConditionSet for what the list is then)
bool applyCondition(TFile &list, const Condition &condition, ApplyPhase phase, const Tick &tick = noTick,
                    ContentRun *content = nullptr, unsigned threads = 0);

} // namespace gravlin
