#include "selection/content_rules.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/names.h"
#include "selection/messages.h"

namespace gravlin {

bool usesContentRule(const Condition &condition)
{
    return condition.sameContent || (condition.sameName && condition.andSameContent);
}

namespace {

// The content groups of a comparison into the list: each grouped file is
// marked and gets its group and the identity of what was read; every other
// file's group is cleared. The identities go in first: they are what may
// need memory, and when it runs out no mark has changed yet.
void takeContentGroups(TFile &list, const ContentResult &result)
{
    for (const ComparedFile &compared : result.compared)
        list.SetIdentity(compared.index, compared.identity);
    std::size_t index = 0;
    for (TAFile &file : list) {
        const int group = index < result.group.size() ? result.group[index] : 0;
        file.ContentGroup = static_cast<uint32_t>(group);
        if (group != 0)
            file.Selected = true;
        ++index;
    }
}

} // namespace

RunOutcome markSameContent(TFile &list, const Condition &condition, const Tick &tick, ContentRun *run)
{
    if (!usesContentRule(condition))
        return RunOutcome::Complete;
    try {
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
        if (run) {
            run->unreadable = result.unreadable;
            run->unreadableNamed = result.unreadableNamed;
        }
        if (result.outcome != RunOutcome::Complete)
            return result.outcome;
        // What each grouped file was when its bytes were compared, for the
        // commands that remove files later.
        takeContentGroups(list, result);
        return RunOutcome::Complete;
    } catch (const std::bad_alloc &) {
        return RunOutcome::Failed;
    }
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

// Which copy a file of a group is: its device and inode (an archive entry:
// its archive's, and its name). A file without a recorded identity counts
// as a copy of its own.
struct CopyKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string entry;              // the entry's name within its archive
    const TAFile *file = nullptr;   // the file itself when nothing was recorded
    bool operator==(const CopyKey &) const = default;
};

CopyKey copyOf(const TFile &list, const TAFile &file)
{
    const FileIdentity *identity = list.IdentityOf(file);
    if (!identity)
        return CopyKey{0, 0, {}, &file};
    return CopyKey{identity->device, identity->inode, hasLzhExtension(file.Path) ? std::string(file.Name) : std::string(),
                   nullptr};
}

struct GroupCopyHash {
    std::size_t operator()(const std::pair<uint32_t, CopyKey> &k) const
    {
        std::size_t h = std::hash<uint64_t>()(k.second.device * 0x9e3779b97f4a7c15ULL + k.second.inode);
        h ^= std::hash<std::string>()(k.second.entry) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<const void *>()(k.second.file) + (h << 6) + (h >> 2);
        return h ^ (std::size_t{k.first} * 0x85ebca6bU);
    }
};

} // namespace

std::vector<int> keptOfEachContent(const TFile &list, const KeepChoice &choice)
{
    // The copy that stays in each group: the file the choice's criteria put
    // first, ties (and no criteria) to the earlier one in the list's order.
    // Each file is ranked once (a look at the disk for reference folders);
    // choosing compares the ranks.
    const KeepRanks ranks(list, choice);
    std::vector<int> keeper(static_cast<std::size_t>(highestGroup(list)) + 1, -1);
    int index = 0;
    for (const TAFile &file : list) {
        const int at = index++;
        if (file.ContentGroup == 0)
            continue;
        int &best = keeper[file.ContentGroup];
        if (best < 0 || ranks.keepsBefore(at, best))
            best = at;
    }
    return keeper;
}

int keepOneOfEachContent(TFile &list, const KeepChoice &choice)
{
    const std::vector<int> keeper = keptOfEachContent(list, choice);
    // It is kept with every other path of the same copy: marking one would
    // remove the kept file itself.
    std::vector<std::optional<CopyKey>> kept(keeper.size());
    for (std::size_t group = 0; group < keeper.size(); ++group) {
        if (keeper[group] >= 0)
            kept[group] = copyOf(list, list.Items(keeper[group]));
    }
    int marked = 0;
    for (TAFile &file : list) {
        if (file.ContentGroup == 0)
            continue;
        if (*kept[file.ContentGroup] == copyOf(list, file)) {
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
    // A copy keeps the content when none of its paths is marked; a group
    // loses every copy when each of its copies has a marked path.
    std::unordered_map<std::pair<uint32_t, CopyKey>, bool, GroupCopyHash> anyMarked;
    for (const TAFile &file : list) {
        if (file.ContentGroup == 0)
            continue;
        bool &m = anyMarked[{file.ContentGroup, copyOf(list, file)}];
        m = m || file.Selected;
    }
    const std::size_t groups = static_cast<std::size_t>(highestGroup(list)) + 1;
    // 0: no copy seen, 1: every copy seen marked, 2: one seen unmarked.
    std::vector<uint8_t> state(groups, 0);
    for (const auto &[key, marked] : anyMarked) {
        uint8_t &s = state[key.first];
        if (!marked)
            s = 2;
        else if (s == 0)
            s = 1;
    }
    return static_cast<int>(std::count(state.begin(), state.end(), uint8_t{1}));
}

} // namespace gravlin
