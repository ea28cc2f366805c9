/*
 * Serves picture hashes out of the content cache and gathers new ones for it. find accepts a
 * record only when all it was made under still matches; keep queues a fresh record, but only for a
 * device that find has looked at before. The queue reaches the cache in one piece, from the
 * destructor. m_cache stays null when the cache is not usable, and then nothing is found, kept or
 * stored. The mutex guards the queue and the device map, and is not held while the file system or
 * the cache is asked.
 */
#include "selection/picture_hash_cache.h"

#include <ctime>

#include "selection/content_reader.h"

namespace gravlin {

PictureHashCache::PictureHashCache(ContentCache *cache, uint32_t method) : m_method(method)
{
    if (!cache || !cache->usable())
        return;
    m_cache = cache;
    // The limit is fixed when the run begins: with a settling time of 2 s and a start at 100 s,
    // only files changed before 98 s are recorded, so none changed during the run.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A write in the same tick of a coarse clock could leave the change time
    // as it was: such a file is not recorded.
    m_settledBefore = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - cache->settleNs();
    m_today = cache->today();
}

PictureHashCache::~PictureHashCache()
{
    // No lock is taken here, so every thread must be done with find and keep by now.
    if (m_cache)
        m_cache->storePictures(std::move(m_records));
}

std::optional<uint64_t> PictureHashCache::fileSystemOf(const std::string &path, uint64_t device)
{
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_fileSystems.find(device); it != m_fileSystems.end())
            return it->second;
    }
    FileSystemId fs;
    // One that cannot be looked at is asked again with the next file.
    if (!lookAtFileSystem(path, device, fs))
        return std::nullopt;
    // An empty id is stored as well: it means the device was looked at and its files are not
    // cached, unlike a device absent from the map.
    const std::optional<uint64_t> id = identityShowsEveryChange(fs.type) ? std::optional(fs.id) : std::nullopt;
    std::lock_guard lock(m_mutex);
    // Two threads may have looked at the same device at once; emplace leaves the first answer in
    // place.
    m_fileSystems.emplace(device, id);
    return id;
}

bool PictureHashCache::find(const std::string &path, const FileIdentity &identity, const std::string &entry,
                            uint64_t size, PictureHash &hash)
{
    if (!m_cache)
        return false;
    const std::optional<uint64_t> fileSystem = fileSystemOf(path, identity.device);
    if (!fileSystem)
        return false;
    const CacheKey key = cacheKeyOf(identity, !entry.empty(), entry);
    const std::optional<CachedPicture> found = m_cache->findPictures({key})[0];
    // A hash made by another method, or of a file whose identity or size has changed since, counts
    // as not found; hash is then left untouched.
    if (!found || found->method != m_method || found->fileSystem != *fileSystem || !(found->identity == identity)
        || found->size != size)
        return false;
    hash.bits = found->hash;
    hash.width = found->width;
    hash.height = found->height;
    hash.flat = found->flat;
    if (found->seenDay != m_today) {
        // Looked at again: it stays while it is used.
        std::lock_guard lock(m_mutex);
        m_records.emplace_back(key, *found);
    }
    return true;
}

void PictureHashCache::keep(const FileIdentity &identity, const std::string &entry, uint64_t size,
                            const PictureHash &hash)
{
    if (!m_cache || identity.changedNs >= m_settledBefore)
        return;
    uint64_t fileSystem = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_fileSystems.find(identity.device);
        // There is no path here to look at the file system with, so a device that find has not
        // settled, or one not cached, drops the record.
        if (it == m_fileSystems.end() || !it->second)
            return;
        fileSystem = *it->second;
    }
    CachedPicture record;
    record.fileSystem = fileSystem;
    record.identity = identity;
    record.size = size;
    record.hash = hash.bits;
    record.method = m_method;
    record.width = hash.width;
    record.height = hash.height;
    record.flat = hash.flat;
    std::lock_guard lock(m_mutex);
    m_records.emplace_back(cacheKeyOf(identity, !entry.empty(), entry), record);
}

} // namespace gravlin
