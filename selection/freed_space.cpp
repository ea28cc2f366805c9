#include "selection/freed_space.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include "common/long_path.h"
#include "common/names.h"
#include "search/found_file_list.h"

namespace gravlin {

namespace {

struct MarkedName {
    uint64_t device;
    uint64_t inode;
    uint64_t links;
    int64_t size;
    std::string path;
};

} // namespace

FreedSpace spaceFreedByDelete(const TFile &list)
{
    return *countFreedSpace(markedFiles(list), noTick);
}

std::vector<TAFile> markedFiles(const TFile &list)
{
    std::vector<TAFile> marked;
    marked.reserve(static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [](const TAFile &file) { return file.Selected; })));
    for (const TAFile &file : list) {
        if (file.Selected)
            marked.push_back(file);
    }
    return marked;
}

std::optional<FreedSpace> countFreedSpace(std::span<const TAFile> marked, const Tick &tick)
{
    FreedSpace freed;
    std::vector<MarkedName> names;
    TickEvery goOn(tick, 256);
    for (const TAFile &file : marked) {
        if (!goOn())
            return std::nullopt;
        if (hasLzhExtension(file.Path)) {
            ++freed.files;
            freed.bytes += file.Size;
            continue;
        }
        std::string path = std::string(file.Path) + std::string(file.Name);
        struct stat st;
        if (lstatPath(path, st) != 0)
            continue;
        names.push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                         static_cast<uint64_t>(st.st_nlink), static_cast<int64_t>(st.st_size), std::move(path)});
    }
    if (!goOn.now())
        return std::nullopt;
    // One inode's names side by side; a path listed twice is one name.
    const auto key = [](const MarkedName &n) { return std::tie(n.device, n.inode, n.path); };
    std::sort(names.begin(), names.end(), [&](const MarkedName &a, const MarkedName &b) { return key(a) < key(b); });
    names.erase(std::unique(names.begin(), names.end(), [&](const MarkedName &a, const MarkedName &b) { return key(a) == key(b); }),
                names.end());
    for (std::size_t i = 0; i < names.size();) {
        std::size_t j = i;
        while (j < names.size() && names[j].device == names[i].device && names[j].inode == names[i].inode)
            ++j;
        if (j - i >= names[i].links) {
            ++freed.files;
            freed.bytes += names[i].size;
        }
        i = j;
    }
    return freed;
}

} // namespace gravlin
