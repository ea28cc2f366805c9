#include "selection/content_rules.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "selection/messages.h"

namespace gravlin {

bool usesContentRule(const Condition &condition)
{
    return condition.sameContent || (condition.sameName && condition.andSameContent);
}

bool markSameContent(TFile &list, const Condition &condition, const Tick &tick, ContentRun *run)
{
    if (!usesContentRule(condition))
        return true;
    // "同一内容" groups across names, so the groups of the name-bound rule
    // are among its groups: one comparison serves both.
    const CandidateSets sets = condition.sameContent
        ? sameSizeCandidates(list)
        : sameNameCandidates(list, condition.andSameSize, condition.andSameDate);
    ContentSettings settings = run ? run->settings : ContentSettings{};
    std::function<void(const ContentProgress &)> report;
    if (run && run->progress)
        report = [run](const ContentProgress &p) { run->progress(selection_messages::contentProgress(p)); };
    const ContentResult result = compareContents(list, sets, settings, tick, report);
    if (run)
        run->unreadable = result.unreadable;
    if (result.aborted)
        return false;
    std::size_t index = 0;
    for (TAFile &file : list) {
        const int group = index < result.group.size() ? result.group[index] : 0;
        file.ContentGroup = static_cast<uint32_t>(group);
        if (group != 0)
            file.Selected = true;
        ++index;
    }
    return true;
}

void numberContentGroups(TFile &list)
{
    std::unordered_map<uint32_t, uint32_t> renumbered;
    for (TAFile &file : list) {
        if (file.ContentGroup == 0)
            continue;
        const auto [it, added] = renumbered.emplace(file.ContentGroup, static_cast<uint32_t>(renumbered.size()) + 1);
        file.ContentGroup = it->second;
    }
}

namespace {

uint32_t highestGroup(const TFile &list)
{
    uint32_t highest = 0;
    for (const TAFile &file : list)
        highest = std::max(highest, file.ContentGroup);
    return highest;
}

} // namespace

int keepOneOfEachContent(TFile &list)
{
    std::vector<bool> kept(static_cast<std::size_t>(highestGroup(list)) + 1, false);
    int marked = 0;
    for (TAFile &file : list) {
        if (file.ContentGroup == 0)
            continue;
        if (!kept[file.ContentGroup]) {
            kept[file.ContentGroup] = true;
            file.Selected = false;
        } else {
            file.Selected = true;
            ++marked;
        }
    }
    return marked;
}

int contentGroupsLosingEveryCopy(const TFile &list)
{
    const std::size_t groups = static_cast<std::size_t>(highestGroup(list)) + 1;
    // 0: no file seen, 1: every file seen marked, 2: one seen unmarked.
    std::vector<uint8_t> state(groups, 0);
    for (const TAFile &file : list) {
        if (file.ContentGroup == 0)
            continue;
        uint8_t &s = state[file.ContentGroup];
        if (!file.Selected)
            s = 2;
        else if (s == 0)
            s = 1;
    }
    return static_cast<int>(std::count(state.begin(), state.end(), uint8_t{1}));
}

} // namespace gravlin
