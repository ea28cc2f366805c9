#pragma once

// Helpers shared by the file-operation tests: an archiver stand-in that keeps
// its archives as real files, tmpfs mounts for other and read-only file
// systems, and small file-system probes.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fileops/archive_access.h"
#include "common/file_identity.h"
#include "search/found_file_list.h"
#include "common/status.h"

#include "test_support.h"

namespace gravlin::test {

/// The path with every symbolic link resolved; empty when it does not exist.
inline std::string realFolder(const std::string &path)
{
    char *real = ::realpath(path.c_str(), nullptr);
    std::string result = real ? real : "";
    std::free(real);
    return result;
}

inline bool exists(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

/// The permission bits of a path (0 when it does not exist).
inline mode_t modeOf(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

/// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline void writeBytes(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

/// A small tmpfs mounted on a new folder inside `parent`: another file
/// system for moves and trashes, and, remounted read-only, one that refuses
/// every change even to root. Mounting needs root with CAP_SYS_ADMIN; when it
/// fails, ok() is false and why() says why, for the test to skip.
class TmpfsMount {
public:
    TmpfsMount(const TempDir &parent, const char *name, const char *size = "4m")
        : m_path(parent.path().string() + "/" + name)
    {
        ::mkdir(m_path.c_str(), 0755);
        const std::string options = std::string("size=") + size + ",mode=0755";
        if (::mount("gravlin-test", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            m_mounted = true;
        else
            m_why = std::string("cannot mount a tmpfs for a second file system (") + std::strerror(errno)
                + "); mounting needs root with CAP_SYS_ADMIN";
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool ok() const { return m_mounted; }
    const std::string &why() const { return m_why; }
    const std::string &path() const { return m_path; }
    std::string folder() const { return m_path + "/"; }

    /// Makes the file system read-only; false (with why()) when that fails.
    bool makeReadOnly()
    {
        if (::mount(nullptr, m_path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
            return true;
        m_why = std::string("cannot remount the tmpfs read-only (") + std::strerror(errno) + ")";
        return false;
    }

private:
    std::string m_path;
    std::string m_why;
    bool m_mounted = false;
};

/// An archiver stand-in that keeps each "archive" as a real file holding its
/// entries (stored name and content), so that every flow touches real files:
/// extraction writes real files and refuses to replace one, remove and add
/// rewrite the archive file. Steps can be made to fail by entry name, and
/// every call is logged.
class FakeArchive : public ArchiveAccess {
public:
    struct Call {
        std::string what;     // "extract", "list", "remove", "add"
        std::string archive;
        std::string name;     // entry name, or for add the file path
        std::string folder;   // target folder (extract) or base folder (add)
    };

    using Entries = std::map<std::string, std::string>;

    static void write(const std::string &archive, const Entries &entries)
    {
        std::ostringstream out;
        for (const auto &[name, content] : entries)
            out << name.size() << ' ' << content.size() << '\n' << name << content;
        const std::string temporary = archive + ".new";
        writeBytes(temporary, out.str());
        ::rename(temporary.c_str(), archive.c_str());
    }

    static Entries read(const std::string &archive)
    {
        Entries entries;
        std::ifstream in(archive, std::ios::binary);
        std::size_t nameSize = 0;
        std::size_t contentSize = 0;
        while (in >> nameSize >> contentSize) {
            in.get();
            std::string name(nameSize, '\0');
            std::string content(contentSize, '\0');
            in.read(name.data(), static_cast<std::streamsize>(nameSize));
            in.read(content.data(), static_cast<std::streamsize>(contentSize));
            entries[name] = content;
        }
        return entries;
    }

    ArchiverStatus extract(const std::string &archive, const std::string &entryName, const std::string &targetFolder,
                   ExtractedEntry &extracted) override
    {
        extracted = ExtractedEntry{entryName, StoredEntryName{entryName, 0}};
        calls.push_back({"extract", archive, entryName, targetFolder});
        if (failExtract.count(entryName))
            return Status::failure(EIO, "extraction refused");
        const Entries entries = read(archive);
        const auto found = entries.find(entryName);
        if (found == entries.end())
            return Status::failure(ENOENT, "no such entry");
        if (entryName.find("..") != std::string::npos || entryName.front() == '/')
            return Status::failure(EINVAL, "name leaves the folder");
        const std::string target = targetFolder + entryName;
        for (std::size_t slash = entryName.find('/'); slash != std::string::npos;
             slash = entryName.find('/', slash + 1))
            ::mkdir((targetFolder + entryName.substr(0, slash)).c_str(), 0755);
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return Status::fromErrno(errno, "create " + target);
        const ssize_t written = ::write(fd, found->second.data(), found->second.size());
        ::close(fd);
        if (written != static_cast<ssize_t>(found->second.size()))
            return Status::failure(EIO, "short write");
        return Status::success();
    }

    // Each entry with its content's size, in name order, dated 0.
    ArchiverStatus list(const std::string &archive, std::vector<ListingEntry> &listed) override
    {
        calls.push_back({"list", archive, {}, {}});
        listed.clear();
        if (!exists(archive))
            return Status::failure(ENOENT, "no archive " + archive);
        for (const auto &[name, content] : read(archive))
            listed.push_back(ListingEntry{name, static_cast<int64_t>(content.size())});
        return Status::success();
    }

    // All the names in one rewrite, or none of them; the call's name is
    // the names one a line.
    ArchiverStatus remove(const std::string &archive, const std::vector<std::string> &entryNames) override
    {
        std::string names;
        for (const std::string &name : entryNames)
            names += (names.empty() ? "" : "\n") + name;
        calls.push_back({"remove", archive, names, {}});
        Entries entries = read(archive);
        for (const std::string &name : entryNames) {
            if (failRemove.count(name))
                return Status::failure(EIO, "removal refused");
            if (std::count(entryNames.begin(), entryNames.end(), name) != 1)
                return Status::failure(EINVAL, "named twice");
            if (entries.erase(name) == 0)
                return Status::failure(ENOENT, "no such entry");
        }
        write(archive, entries);
        return Status::success();
    }

    // Stores the file under the stored name, as both kinds of add do.
    Status store(const std::string &archive, const std::string &stored, const std::string &filePath)
    {
        if (failAdd.count(stored))
            return Status::failure(EIO, "adding refused");
        if (!exists(filePath))
            return Status::failure(ENOENT, "no file " + filePath);
        Entries entries = exists(archive) ? read(archive) : Entries{};
        entries[stored] = readFile(filePath);
        write(archive, entries);
        return Status::success();
    }

    ArchiverStatus add(const std::string &archive, const std::string &baseFolder,
               const std::string &filePath) override
    {
        calls.push_back({"add", archive, filePath, baseFolder});
        if (filePath.compare(0, baseFolder.size(), baseFolder) != 0)
            return Status::failure(EINVAL, "file outside its base folder");
        const std::string stored = filePath.substr(baseFolder.size());
        return store(archive, stored, filePath);
    }

    ArchiverStatus addEntry(const std::string &archive, const std::string &folder, const std::string &filePath,
                    const StoredEntryName &name) override
    {
        calls.push_back({"add", archive, filePath, folder});
        const std::string stored = folder + name.bytes;
        return store(archive, stored, filePath);
    }

    std::vector<Call> calls;
    std::set<std::string> failExtract;
    std::set<std::string> failRemove;
    std::set<std::string> failAdd;
};

/// The realtime clock as the file system's coarse time stamps read it.
inline int64_t coarseNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

/// A change made within the clock tick of the comparison could get the very
/// same times on a file system with coarse time stamps: a test's changes wait
/// for the clock to move past what the list recorded, as any later change
/// finds it.
inline void afterTheRecordedTimes(const TFile &list)
{
    int64_t latest = 0;
    for (int i = 0; i < list.Count(); ++i)
        if (const FileIdentity *id = list.IdentityOf(i))
            latest = std::max({latest, id->changedNs, id->modifiedNs});
    while (coarseNow() <= latest) {
    }
}

/// Writes "X" over the first byte of the file, in place.
inline void overwriteFirstByte(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
    ::close(fd);
}

} // namespace gravlin::test
