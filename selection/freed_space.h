#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/progress.h"

class TFile;
struct TAFile;

namespace gravlin {

class EntryAccess;

/// What deleting the marked files would give back.
struct FreedSpace {
    /// Marked files that are gone once deleted: a file on disk only with
    /// its last name, an archive entry always.
    int64_t files = 0;
    /// Their bytes.
    int64_t bytes = 0;

    bool operator==(const FreedSpace &) const = default;
};

/// The space a delete of the marked files would free, counted by inode: a
/// file on disk counts once, with its size, only when every name of it is
/// marked — its marked names in the list (each path once) are as many as
/// its link count. The link count, device and inode are read at this
/// moment (lstat of each marked path), not taken from what the comparison
/// recorded: a link made or removed since then counts as it stands now. A
/// marked path that cannot be looked at (gone) frees nothing. An archive
/// entry frees what it takes in its archive, its packed size, as its
/// archive's listing gives it at this moment (each entry once); an entry its
/// archive no longer lists, or an archive that cannot be listed, frees
/// nothing.
FreedSpace spaceFreedByDelete(const TFile &list);

/// The marked files of a list, apart from it: one pass without a look at
/// the disk (the texts are shared, not copied), so that the count below can
/// run on another thread while the list goes on changing.
std::vector<TAFile> markedFiles(const TFile &list);

/// The count of spaceFreedByDelete over files taken by markedFiles: an
/// lstat per file on disk and a listing per archive, which for many files
/// takes a while. Asks the tick every few hundred files and before each
/// archive; empty when it answered false. Archives are listed through
/// @p archives, the archiver library when not given.
std::optional<FreedSpace> countFreedSpace(std::span<const TAFile> marked, const Tick &tick);
std::optional<FreedSpace> countFreedSpace(std::span<const TAFile> marked, const Tick &tick,
                                          const EntryAccess &archives);

} // namespace gravlin
