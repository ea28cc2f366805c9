#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/file_identity.h"

struct stat;

namespace gravlin {

/// What the scan saw of one file on disk when it added it to the list:
/// which file it is and its modification and change times in nanoseconds.
/// The size is the list's own.
struct ScanLook {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
};

/// The look a status gives.
ScanLook scanLookOf(const struct stat &status);

/// The scan's look at every file it added, by position in the found-file
/// list, kept beside the list (not in its entries) and only for a search
/// whose condition compares contents: the comparison then needs no second
/// look at every candidate. A position the scan did not add a file at (an
/// archive entry) has no look.
///
/// The table describes the list as the scan left it: it is made for one
/// search and used before anything reorders or shortens the list.
class ScanLooks {
public:
    ScanLooks() = default;
    ScanLooks(const ScanLooks &) = delete;
    ScanLooks &operator=(const ScanLooks &) = delete;

    /// Forgets every look.
    void clear();
    /// The look of the file the scan adds at list position @p position.
    void record(std::size_t position, const ScanLook &look);
    /// The positions described end here: the list holds @p count entries.
    void close(std::size_t count);
    /// The number of list positions described (the list's count at close).
    std::size_t count() const { return m_count; }
    /// The identity the scan saw at @p position, with @p size the list's
    /// size of it. @return false when the scan saw no file there
    bool identityAt(std::size_t position, int64_t size, FileIdentity &identity) const;

private:
    // In blocks: a long list's table grows without moving what it holds.
    static constexpr std::size_t kBlock = 4096;
    ScanLook &at(std::size_t position);
    std::vector<std::unique_ptr<ScanLook[]>> m_blocks;
    std::size_t m_count = 0;
};

} // namespace gravlin
