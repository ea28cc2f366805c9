#include <string>
#include <tuple>
#include <unordered_map>

#include "common/names.h"
#include "selection/content_identity.h"

namespace gravlin {

namespace {

// Collects the positions of equal keys in list order; sets come in the order
// of their first member, and only those with two members or more are kept.
template <class Key, class Hash, class KeyOf, class Eligible>
CandidateSets collect(const TFile &list, KeyOf keyOf, Eligible eligible)
{
    std::unordered_map<Key, std::size_t, Hash> setOf;
    setOf.reserve(static_cast<std::size_t>(list.Count()));
    CandidateSets sets;
    int index = 0;
    for (const TAFile &file : list) {
        if (eligible(file)) {
            const auto [it, added] = setOf.emplace(keyOf(file), sets.size());
            if (added)
                sets.emplace_back();
            sets[it->second].push_back(index);
        }
        ++index;
    }
    std::erase_if(sets, [](const std::vector<int> &set) { return set.size() < 2; });
    return sets;
}

struct NameKey {
    std::string folded;
    int64_t size;
    uint32_t date;
    bool operator==(const NameKey &) const = default;
};

struct NameKeyHash {
    std::size_t operator()(const NameKey &k) const
    {
        std::size_t h = std::hash<std::string>()(k.folded);
        h ^= std::hash<int64_t>()(k.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<uint32_t>()(k.date) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

} // namespace

CandidateSets sameSizeCandidates(const TFile &list)
{
    return collect<int64_t, std::hash<int64_t>>(
        list, [](const TAFile &f) { return f.Size; }, [](const TAFile &f) { return f.Size > 0; });
}

CandidateSets sameNameCandidates(const TFile &list, bool andSize, bool andDate)
{
    // The same keys as the same-name rule; empty files then drop out, which
    // may leave a group with one member.
    return collect<NameKey, NameKeyHash>(
        list,
        [andSize, andDate](const TAFile &f) {
            return NameKey{foldedAscii(f.Name), andSize ? f.Size : 0, andDate ? f.Date : 0};
        },
        [andDate](const TAFile &f) { return f.Size > 0 && (!andDate || f.Date != 0); });
}

} // namespace gravlin
