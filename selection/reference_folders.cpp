#include "selection/reference_folders.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include "common/names.h"
#include "search/found_file_list.h"

namespace gravlin {

namespace {

// The folder a file is in, ending in "/": an archive entry's is its
// archive's.
std::string_view folderOf(const TAFile &file)
{
    const std::string_view path = file.Path;
    if (!hasLzhExtension(path))
        return path;
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

// The path with links and "." resolved; empty when it cannot be (gone, no
// permission, too long).
std::string realPathOf(const std::string &path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

} // namespace

ReferenceFolders::ReferenceFolders(const std::vector<std::string> &folders)
{
    for (const std::string &folder : folders) {
        if (folder.empty())
            continue;
        m_written.push_back(folder.back() == '/' ? folder : folder + "/");
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0)
            m_places.push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    }
}

bool ReferenceFolders::holds(const TAFile &file)
{
    const std::string folder(folderOf(file));
    if (folder.empty())
        return false;
    const auto known = m_folderInside.find(folder);
    if (known != m_folderInside.end())
        return known->second;
    const bool inside = holdsFolder(folder);
    m_folderInside.emplace(folder, inside);
    return inside;
}

bool ReferenceFolders::holdsFolder(const std::string &folder)
{
    if (std::any_of(m_written.begin(), m_written.end(),
                    [&folder](const std::string &written) { return folder.starts_with(written); }))
        return true;
    if (m_places.empty())
        return false;
    // The real path's parents are every folder the file is in: a link in
    // the written path may lead anywhere, also below a reference folder.
    // A folder that cannot be resolved is walked as written.
    std::string path = realPathOf(folder);
    if (path.empty()) {
        path = folder;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
    }
    while (!path.empty()) {
        const std::optional<Place> place = placeOf(path);
        if (place && std::find(m_places.begin(), m_places.end(), *place) != m_places.end())
            return true;
        if (path == "/")
            break;
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            break;
        path.resize(slash == 0 ? 1 : slash);
    }
    return false;
}

std::optional<ReferenceFolders::Place> ReferenceFolders::placeOf(const std::string &path)
{
    const auto known = m_placeOf.find(path);
    if (known != m_placeOf.end())
        return known->second;
    std::optional<Place> place;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        place = Place{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    m_placeOf.emplace(path, place);
    return place;
}

} // namespace gravlin
