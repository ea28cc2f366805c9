#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "common/file_identity.h"
#include "search/found_file_list.h"

namespace gravlin {

/// The check a command makes just before it removes a marked entry that a
/// content rule grouped: the list may be older than the files.
///
/// The entry may go only when it is still what was compared (the same
/// device, inode, size, modification and change time as recorded; for an
/// archive entry: its archive) and, when its group keeps any copy in the
/// list (a member that is not marked), at least one of those is unchanged
/// as well and is another copy, not a second name of the same file. A group
/// whose every member is marked (the user confirmed losing every copy) asks
/// only the entry's own check. Entries in no group are not checked.
class ContentRecheck {
public:
    /// Reads the groups of @p list and their kept copies (the members not
    /// marked now, before the command removes anything) once.
    explicit ContentRecheck(const TFile &list);

    /// What checking one entry found.
    struct Verdict {
        /// The entry may be removed.
        bool mayRemove = true;
        /// What the entry (for an archive entry: its archive) is now, when
        /// it could be looked at.
        std::optional<FileIdentity> current;
    };

    /// Checks the marked entry at @p index of the list given to the
    /// constructor: one look at the entry, and one at each kept copy of its
    /// group until one passes.
    Verdict check(int index) const;

    /// The marked entry at @p index when it is recorded and still what was
    /// compared: what it is now; empty otherwise.
    std::optional<FileIdentity> unchangedNow(int index) const;

    /// A copy its group keeps that passed the check: its list position and
    /// what it is now.
    struct KeptCopy {
        int index = -1;
        FileIdentity now;
    };
    /// The copies the group of the entry at @p index keeps that are
    /// unchanged and are other copies than the entry, which is @p entryNow
    /// now; in list order. Empty also when the group keeps none.
    std::vector<KeptCopy> keptCopies(int index, const FileIdentity &entryNow) const;

private:
    std::vector<KeptCopy> keptCopies(int index, const FileIdentity &entryNow, bool firstOnly) const;

    const TFile &m_list;
    // Per group, its members that stay.
    std::unordered_map<uint32_t, std::vector<int>> m_kept;
};

/// What the file that holds an entry's bytes is now: the file itself, or
/// for an archive entry its archive; a symbolic link is not followed.
std::optional<FileIdentity> currentIdentity(const TAFile &entry);

} // namespace gravlin
