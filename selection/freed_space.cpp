/*
 * Works out how many files, and how many bytes, deleting the marked files of a list would free.
 * The marked files are copied out of the list first, so the count itself needs only that copy and
 * a tick that can stop it. Files on disk are looked at one by one and grouped by inode, while
 * archive entries are gathered by archive and looked up in a fresh listing. Both kinds add to the
 * same totals, and a stopped count returns nothing instead of a partial sum.
 */
#include "selection/freed_space.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#include "common/long_path.h"
#include "common/names.h"
#include "search/found_file_list.h"
#include "selection/content_reader.h"

namespace gravlin {

namespace {

struct MarkedName {
    uint64_t device;
    uint64_t inode;
    uint64_t links;
    int64_t size;
    std::string path;
};

// The marked entries of one archive, by their listed names.
struct MarkedEntry {
    std::string archive;
    std::string name;

    auto operator<=>(const MarkedEntry &) const = default;
};

} // namespace

FreedSpace spaceFreedByDelete(const TFile &list)
{
    // The count comes back empty only when the tick stops it, so this dereference relies on noTick
    // never doing so.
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
    // The temporary shared_ptr lives until the call returns, which keeps the reference valid
    // throughout. This overload has to run on a thread that may load the archiver library.
    return countFreedSpace(marked, tick, *archiverEntryAccess());
}

std::optional<FreedSpace> countFreedSpace(std::span<const TAFile> marked, const Tick &tick,
                                          const EntryAccess &archives)
{
    FreedSpace freed;
    std::vector<MarkedName> names;
    std::vector<MarkedEntry> entries;
    TickEvery goOn(tick, 256);
    for (const TAFile &file : marked) {
        if (!goOn())
            return std::nullopt;
        if (hasLzhExtension(file.Path)) {
            entries.push_back({std::string(file.Path), std::string(file.Name)});
            continue;
        }
        std::string path = std::string(file.Path) + std::string(file.Name);
        struct stat st;
        // A path that can't be looked at, such as one already gone, adds nothing. For a symbolic
        // link the size is that of the link itself.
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
    // Without this, one path listed twice would pass for two links of its inode in the test below.
    names.erase(std::unique(names.begin(), names.end(), [&](const MarkedName &a, const MarkedName &b) { return key(a) == key(b); }),
                names.end());
    for (std::size_t i = 0; i < names.size();) {
        std::size_t j = i;
        while (j < names.size() && names[j].device == names[i].device && names[j].inode == names[i].inode)
            ++j;
        // Space is freed only when the last link goes. With 3 links and 2 marked names, 2 >= 3
        // fails and nothing is added; with all 3 marked, the size is added once and counts as one
        // file.
        if (j - i >= names[i].links) {
            ++freed.files;
            freed.bytes += names[i].size;
        }
        i = j;
    }

    // A delete takes an entry's packed data out of its archive: what the
    // archive lists now, each entry once.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::vector<ListedEntry> listed;
    // The keys view the names held in `listed`, so that vector must stay unchanged while the map
    // is searched.
    std::unordered_map<std::string_view, uint64_t> packedByName;
    for (std::size_t i = 0; i < entries.size();) {
        if (!goOn.now())
            return std::nullopt;
        std::size_t j = i;
        while (j < entries.size() && entries[j].archive == entries[i].archive)
            ++j;
        listed.clear();
        packedByName.clear();
        // An archive that can't be listed adds nothing, and the count goes on with the next one.
        if (archives.list(entries[i].archive, listed)) {
            // When a listing repeats a name, emplace keeps the packed size of its first entry.
            for (const ListedEntry &entry : listed)
                packedByName.emplace(entry.name, entry.packed);
            for (std::size_t k = i; k < j; ++k) {
                const auto found = packedByName.find(entries[k].name);
                if (found == packedByName.end())
                    continue;
                ++freed.files;
                freed.bytes += static_cast<int64_t>(found->second);
            }
        }
        i = j;
    }
    return freed;
}

} // namespace gravlin
