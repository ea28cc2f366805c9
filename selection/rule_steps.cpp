#include "selection/rule_steps.h"

#include <utility>

#include "common/event_pump.h"
#include "selection/group_order.h"
#include "selection/selection_rules.h"
#include "selection/wildcard.h"

namespace gravlin {

namespace {
// The default tick lets events through; whether to go on is aborted()'s.
const bool kNeverStops = false;

// The content rule with the runner's settings; its progress lines go where
// the runner sends them from the work's thread.
RunOutcome runContentStep(TFile &list, const Condition &condition, RuleRunner &runner,
                          std::shared_ptr<const ScanLooks> looks = {})
{
    ContentRun *settings = runner.content();
    ContentRun run = settings ? *settings : ContentRun{};
    run.settings.looks = std::move(looks);
    if (run.progress)
        run.progress = runner.progressFromWork(run.progress);
    RunOutcome outcome = RunOutcome::Aborted;
    runner.runStep(RuleStep::SameContent, [&](const Tick &tick) {
        outcome = markSameContent(list, condition, tick, &run);
        return outcome == RunOutcome::Complete;
    });
    if (settings) {
        settings->unreadable = run.unreadable;
        settings->unreadableNamed = std::move(run.unreadableNamed);
    }
    return outcome;
}

// "類似画像" with the runner's threads, decoder and progress line; the
// pictures it could not read count with the unreadable files.
RunOutcome runSimilarStep(TFile &list, const Condition &condition, RuleRunner &runner)
{
    ContentRun *settings = runner.content();
    SimilarRun run;
    if (settings) {
        run = similarRunFor(*settings);
        if (settings->progress)
            run.progress = runner.progressFromWork(settings->progress);
    }
    SimilarResult result;
    runner.runStep(RuleStep::SimilarPictures, [&](const Tick &tick) {
        result = markSimilarPictures(list, condition.similarity, run, tick);
        return result.outcome == RunOutcome::Complete;
    });
    if (settings) {
        settings->unreadable += result.unreadable;
        for (std::string &name : result.unreadableNamed) {
            if (settings->unreadableNamed.size() < ContentResult::kNamedUnreadable)
                settings->unreadableNamed.push_back(std::move(name));
        }
    }
    return result.outcome;
}

// The marking rules, each over the values the condition holds.
bool runMarkingStep(TFile &list, const Condition &condition, RuleStep step, RuleRunner &runner)
{
    const auto same = [&](SameKind kind) {
        return runner.runStep(
            step, [&](const Tick &tick) { return SelectChkSame(list, kind, condition, tick, runner.threads()); });
    };
    switch (step) {
    case RuleStep::SameName:
        return same(SameKind::Name);
    case RuleStep::SameSize:
        return same(SameKind::Size);
    case RuleStep::SameDateTime:
        return same(SameKind::DateTime);
    case RuleStep::WantedName: {
        const SearchPattern pattern = SetSearchFileName(condition);
        return runner.runStep(step, [&](const Tick &tick) {
            return SelectChkFile(list, pattern, condition.notMatching, tick);
        });
    }
    case RuleStep::WantedSize:
        return runner.runStep(step, [&](const Tick &tick) { return SelectChkSize(list, condition, tick); });
    case RuleStep::WantedDay:
        return runner.runStep(step, [&](const Tick &tick) { return SelectChkDate(list, condition, tick); });
    default:
        return true;
    }
}

} // namespace

bool RuleRunner::runStep(RuleStep, const std::function<bool(const Tick &)> &work)
{
    const Tick inPlace = [this] { return tick(); };
    return work(inPlace);
}

bool RuleRunner::tick()
{
    if (!m_events)
        m_events = eventPumpTick(kNeverStops);
    m_events();
    return !aborted();
}

bool runRuleStep(TFile &list, const Condition &condition, RuleStep step, RuleRunner &runner)
{
    switch (step) {
    case RuleStep::SameContent:
        return runContentStep(list, condition, runner) == RunOutcome::Complete;
    case RuleStep::SimilarPictures:
        return runSimilarStep(list, condition, runner) == RunOutcome::Complete;
    case RuleStep::DeleteFalse:
        // A removal once begun is done whole: its tick only lets events
        // through.
        return runner.runStep(step, [&list](const Tick &tick) {
            DeleteFalse(list, tick);
            return true;
        });
    case RuleStep::SortByName:
        list.SortKey = SortBy::Name;
        list.Ascending = true;
        // A sort stopped by an abort leaves the list in its order.
        return runner.runStep(step, [&](const Tick &tick) { return list.Sort(tick, runner.threads()); });
    case RuleStep::NumberContentGroups:
        // Once begun, the order is made whole: its tick only lets events
        // through.
        return runner.runStep(step, [&list](const Tick &tick) {
            orderByContentGroup(list, tick);
            return true;
        });
    default:
        return runMarkingStep(list, condition, step, runner);
    }
}

RunOutcome applyConditionSet(TFile &list, const Condition &condition, RuleRunner &runner, ApplyPhase phase,
                             std::shared_ptr<const ScanLooks> looks)
{
    const bool afterSearch = phase == ApplyPhase::AfterSearch;
    // After a search an abort skips every later step. A refinement runs each
    // enabled rule all the same: it stops at its own first test.
    const auto rule = [&](RuleStep step, bool enabled) {
        if (enabled && !(afterSearch && runner.aborted()))
            runRuleStep(list, condition, step, runner);
    };

    // "類似画像" groups the pictures in place of the content rules: both
    // would number the same groups.
    const bool similar = condition.similarPictures;
    const bool content = usesContentRule(condition) && !similar;
    if (ContentRun *run = runner.content()) {
        run->unreadable = 0;
        run->unreadableNamed.clear();
    }
    for (TAFile &file : list)
        file.Selected = false;
    if (afterSearch) {
        list.HasContentGroups = content || similar;
        list.SimilarGroups = similar;
    }
    // "＆同一内容" splits the same-name groups by content: the content step
    // marks them instead.
    rule(RuleStep::SameName, condition.sameName && !(content && condition.andSameContent));
    rule(RuleStep::SameSize, condition.sameSize);
    rule(RuleStep::SameDateTime, condition.sameDate);
    rule(RuleStep::WantedName, condition.wantedName);
    rule(RuleStep::WantedSize, condition.wantedSize);
    rule(RuleStep::WantedDay, condition.wantedDate);
    // The slowest rule comes last, and never starts after an abort: reading
    // every candidate costs too much for a list that will not be used.
    if (content && !runner.aborted()) {
        const RunOutcome compared = runContentStep(list, condition, runner, std::move(looks));
        // A comparison that could not be done marked nothing: pruning now
        // would leave the list as if no file had a copy.
        if (compared == RunOutcome::Failed)
            return RunOutcome::Failed;
        if (compared == RunOutcome::Complete) {
            list.HasContentGroups = true;
            list.SimilarGroups = false;
        }
    }
    if (similar && !runner.aborted()) {
        const RunOutcome found = runSimilarStep(list, condition, runner);
        if (found == RunOutcome::Failed)
            return RunOutcome::Failed;
        if (found == RunOutcome::Complete)
            list.HasContentGroups = true;
    }
    if (runner.aborted())
        return RunOutcome::Aborted;
    runRuleStep(list, condition, RuleStep::DeleteFalse, runner);
    if (afterSearch && !runRuleStep(list, condition, RuleStep::SortByName, runner))
        return RunOutcome::Aborted;
    if (content || similar)
        runRuleStep(list, condition, RuleStep::NumberContentGroups, runner);
    return RunOutcome::Complete;
}

TickRuleRunner::TickRuleRunner(Tick tick, ContentRun *content, unsigned threads)
    : m_tick(std::move(tick))
    , m_content(content)
    , m_threads(threads)
{
}

bool TickRuleRunner::tick()
{
    if (!m_aborted && !m_tick())
        m_aborted = true;
    return !m_aborted;
}

bool applyCondition(TFile &list, const Condition &condition, ApplyPhase phase, const Tick &tick, ContentRun *content,
                    unsigned threads)
{
    TickRuleRunner runner(tick, content, threads);
    return applyConditionSet(list, condition, runner, phase) == RunOutcome::Complete;
}

} // namespace gravlin
