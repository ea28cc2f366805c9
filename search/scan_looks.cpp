/*
 * Keeps looks in fixed blocks indexed by list position and turns one back into a file identity on
 * request. Slots never written keep inode 0, which marks a position without a file.
 */
#include "search/scan_looks.h"

#include <sys/stat.h>

namespace gravlin {

namespace {

int64_t nanoseconds(const timespec &t)
{
    // Widened before multiplying, so the product is computed in 64 bits.
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

void ScanLooks::clear()
{
    m_blocks.clear();
    m_count = 0;
}

ScanLook &ScanLooks::at(std::size_t position)
{
    // Position 4096 is slot 0 of block 1, so this grows the table to two blocks, each zeroed by
    // make_unique.
    while (m_blocks.size() <= position / kBlock)
        m_blocks.push_back(std::make_unique<ScanLook[]>(kBlock));
    return m_blocks[position / kBlock][position % kBlock];
}

ScanLook scanLookOf(const struct stat &status)
{
    return ScanLook{.device = static_cast<uint64_t>(status.st_dev),
                    .inode = static_cast<uint64_t>(status.st_ino),
                    .modifiedNs = nanoseconds(status.st_mtim),
                    .changedNs = nanoseconds(status.st_ctim)};
}

void ScanLooks::record(std::size_t position, const ScanLook &look)
{
    at(position) = look;
    if (m_count <= position)
        m_count = position + 1;
}

void ScanLooks::close(std::size_t count)
{
    m_count = count;
}

bool ScanLooks::identityAt(std::size_t position, int64_t size, FileIdentity &identity) const
{
    // close() sets the count without adding blocks, so a position below the count may still have
    // no block.
    if (position >= m_count || position / kBlock >= m_blocks.size())
        return false;
    const ScanLook &look = m_blocks[position / kBlock][position % kBlock];
    // No file has inode 0: the slot of an archive entry stays empty.
    if (look.inode == 0)
        return false;
    identity.device = look.device;
    identity.inode = look.inode;
    identity.size = size;
    identity.modifiedNs = look.modifiedNs;
    identity.changedNs = look.changedNs;
    return true;
}

} // namespace gravlin
