#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct TAFile;

namespace gravlin {

/// Which files lie inside a set of folders, decided by the folders
/// themselves (device and inode) rather than by how they are written: a
/// folder given through a symbolic link, or seen at a second place through
/// a bind mount, holds the files that the list shows under any of its
/// names. Made for one run over a list: each folder given is looked at
/// once, when it is made (a link followed), and each folder of the list and
/// each of its parents at most once while it lives.
class ReferenceFolders {
public:
    explicit ReferenceFolders(const std::vector<std::string> &folders);

    /// Whether @p file lies inside one of the folders, their subfolders
    /// included; an archive entry by its archive's folder. A folder written
    /// as the start of the file's folder holds it without a look at the
    /// disk; otherwise the folder's real path (links resolved) and each of
    /// its parents up to "/" are compared with the folders given.
    bool holds(const TAFile &file);

private:
    struct Place {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const Place &) const = default;
    };

    bool holdsFolder(const std::string &folder);
    std::optional<Place> placeOf(const std::string &path);

    /// The folders as given, each ending in "/".
    std::vector<std::string> m_written;
    /// Where those that could be looked at are.
    std::vector<Place> m_places;
    std::unordered_map<std::string, bool> m_folderInside;
    std::unordered_map<std::string, std::optional<Place>> m_placeOf;
};

} // namespace gravlin
