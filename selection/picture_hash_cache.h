#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/file_identity.h"
#include "selection/content_cache.h"
#include "selection/similar_images.h"

namespace gravlin {

// The hashes of "類似画像" in the content cache, for one run: a picture whose
// file (an entry: its archive) has exactly the identity recorded with its
// hash, on a file system whose identities show every change, takes that
// hash without being read; a picture read is recorded once it is older
// than the cache's settling time. Any thread may call find() and keep().
class PictureHashCache {
public:
    /// Over @p cache, for the hashes of @p method (PictureHasher::method);
    /// null or unusable: nothing is found or kept.
    PictureHashCache(ContentCache *cache, uint32_t method);
    /// Hands what was kept to the cache.
    ~PictureHashCache();
    PictureHashCache(const PictureHashCache &) = delete;
    PictureHashCache &operator=(const PictureHashCache &) = delete;

    /// The hash recorded for the content of @p size bytes at @p path (the
    /// file, or an entry's archive) as it is now (@p identity); @p entry
    /// is the entry's listed name, empty for a file.
    bool find(const std::string &path, const FileIdentity &identity, const std::string &entry, uint64_t size,
              PictureHash &hash);
    /// Keeps the hash made of the content that had @p identity all the
    /// while it was read.
    void keep(const FileIdentity &identity, const std::string &entry, uint64_t size, const PictureHash &hash);

private:
    // The file system of a device when its files are cached.
    std::optional<uint64_t> fileSystemOf(const std::string &path, uint64_t device);

    ContentCache *m_cache = nullptr;
    uint32_t m_method = 0;
    int64_t m_settledBefore = 0;
    int64_t m_today = 0;
    std::mutex m_mutex;
    // By device: the file system's id, or none when its files are not cached.
    std::unordered_map<uint64_t, std::optional<uint64_t>> m_fileSystems;
    std::vector<std::pair<CacheKey, CachedPicture>> m_records;
};

} // namespace gravlin
