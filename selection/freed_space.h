#pragma once

#include <cstdint>

class TFile;

namespace gravlin {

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
/// entry counts its own (unpacked) size: deleting it shrinks its archive by
/// about its packed size, which the list does not know.
FreedSpace spaceFreedByDelete(const TFile &list);

} // namespace gravlin
