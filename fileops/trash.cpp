#include "fileops/trash.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/long_path.h"
#include "common/unique_fd.h"
#include "fileops/posix_file.h"

namespace gravlin {

namespace {

using posix::folderOf;
using posix::joinPath;
using posix::nameOf;

// Where a file lives: its device and, where the kernel tells it, its mount.
// A rename only works between two names with the same of both (a bind mount
// shares the device but still refuses), so both are compared.
struct Place {
    dev_t device = 0;
    uint64_t mount = 0;
    bool knowsMount = false;
};

// The place of `name` relative to the folder descriptor (`flags` as for
// fstatat: AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH with "" for the descriptor's
// own file).
bool placeAt(int folder, const char *name, int flags, Place &place)
{
    struct statx info {};
    if (::statx(folder, name, AT_STATX_SYNC_AS_STAT | flags, STATX_BASIC_STATS | STATX_MNT_ID, &info) == 0) {
        place.device = makedev(info.stx_dev_major, info.stx_dev_minor);
        place.knowsMount = (info.stx_mask & STATX_MNT_ID) != 0;
        place.mount = info.stx_mnt_id;
        return true;
    }
    if (errno != ENOSYS)
        return false;
    struct stat plain {};
    if (::fstatat(folder, name, &plain, flags) != 0)
        return false;
    place.device = plain.st_dev;
    place.knowsMount = false;
    return true;
}

bool placeOf(const std::string &path, bool followLink, Place &place)
{
    // The file may lie deeper than the system's path limit.
    const PathAt at(path);
    if (at.error() != 0) {
        errno = at.error();
        return false;
    }
    return placeAt(at.folder(), at.name(), followLink ? 0 : AT_SYMLINK_NOFOLLOW, place);
}

bool samePlace(const Place &a, const Place &b)
{
    return a.device == b.device && (!a.knowsMount || !b.knowsMount || a.mount == b.mount);
}

std::string homeFolder()
{
    const char *home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

// The top folder of the mount that holds `folder` (an absolute path free of
// symbolic links): the highest folder above it still in the same place.
std::string topFolderOf(const std::string &folder, const Place &place)
{
    std::string top = folder;
    // Parents beyond the path limit are looked at through "..", each from
    // the one below (the text has no link, so ".." is the parent it names):
    // no walk down from the top for each of them.
    UniqueFd below(folderOf(top).size() >= PATH_MAX ? openFolder(top, O_PATH) : -1);
    while (below && folderOf(top).size() >= PATH_MAX) {
        UniqueFd parent(::openat(below.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        Place parentPlace;
        if (!parent || !placeAt(parent.get(), "", AT_EMPTY_PATH, parentPlace) || !samePlace(parentPlace, place))
            return top;
        top = folderOf(top);
        below = std::move(parent);
    }
    while (top != "/") {
        const std::string parent = folderOf(top);
        Place parentPlace;
        if (!placeOf(parent, true, parentPlace) || !samePlace(parentPlace, place))
            break;
        top = parent;
    }
    return top;
}

// A trash folder of our own on a shared file system: a real folder (no
// symbolic link that could lead our files elsewhere) owned by the user.
Status useOwnFolder(const std::string &folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Status::fromErrno(errno, "create trash folder " + folder);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return Status::fromErrno(errno, "look at trash folder " + folder);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return Status::failure(EPERM, "unsafe trash folder " + folder
                                          + ": not a folder of the user's own");
    return Status::success();
}

// The trash of a mount other than the home trash's. The shared $topdir/.Trash
// is used only when it is a real folder with the sticky bit, so that nobody
// else can take our files out of it; otherwise our own $topdir/.Trash-$uid.
Status topTrashFolder(const std::string &top, std::string &trash)
{
    const std::string uid = std::to_string(::getuid());
    const std::string shared = joinPath(top, ".Trash");
    struct stat info {};
    if (::lstat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)) {
        const std::string candidate = joinPath(shared, uid);
        if (useOwnFolder(candidate).ok()) {
            trash = candidate;
            return Status::success();
        }
    }
    const std::string own = joinPath(top, ".Trash-" + uid);
    const Status status = useOwnFolder(own);
    if (!status.ok())
        return Status::failure(status.code(), "no usable trash on the file system of " + top + " ("
                                                  + status.message() + ")");
    trash = own;
    return Status::success();
}

Status useSubFolder(const std::string &folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Status::fromErrno(errno, "create trash folder " + folder);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return Status::fromErrno(errno, "look at trash folder " + folder);
    if (!S_ISDIR(info.st_mode))
        return Status::failure(ENOTDIR, "not a folder: " + folder);
    return Status::success();
}

bool isUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Names in files/ get a number when taken, and the info file adds
// ".trashinfo": long names are cut so that both stay within NAME_MAX.
std::string trashableName(std::string_view name)
{
    // NAME_MAX, less ".trashinfo" and a number such as ".1234567".
    constexpr std::size_t kNameMax = 255;
    constexpr std::size_t kLongest = kNameMax - std::string_view(".trashinfo").size() - 8;
    if (name.size() <= kLongest)
        return std::string(name);
    std::string_view extension;
    const auto dot = name.rfind('.');
    // A longer "extension" is more likely part of the name: it is cut too.
    constexpr std::size_t kLongestExtension = 16;
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kLongestExtension)
        extension = name.substr(dot);
    std::size_t keep = kLongest - extension.size();
    while (keep > 0 && isUtf8Continuation(name[keep]))
        --keep;
    return std::string(name.substr(0, keep)) + std::string(extension);
}

std::string numberedName(const std::string &name, int number)
{
    if (number == 1)
        return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + "." + std::to_string(number);
    return name.substr(0, dot) + "." + std::to_string(number) + name.substr(dot);
}

// Where the search for a free name in a trash starts, by trash and name.
// Deleting many same-named files (the duplicates the program finds) would
// otherwise probe name, name.2, name.3 ... from the start for each of them.
// Only names that were taken before are remembered, so that a run over a
// million different names does not keep a million entries. It is only a
// hint (the info file claims a name, never this), kept for the whole
// program and shared by every thread that trashes files, so it is locked.
class FirstNumbers {
public:
    int firstFor(const std::string &key)
    {
        std::lock_guard lock(m_mutex);
        const auto known = m_numbers.find(key);
        return known == m_numbers.end() ? 1 : known->second;
    }
    void claimed(const std::string &key, int number)
    {
        if (number <= 1)
            return;
        std::lock_guard lock(m_mutex);
        m_numbers[key] = number + 1;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, int> m_numbers;
};

FirstNumbers &firstNumbers()
{
    static FirstNumbers numbers;
    return numbers;
}

// Free names tried in one trash before giving up: more files of one name
// than this in one trash means something is wrong there, and the probing of
// one name must end.
constexpr int kNamesTried = 100000;

std::string deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

std::string homeTrashFolder()
{
    const char *dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/')
        return joinPath(dataHome, "Trash");
    return joinPath(homeFolder(), ".local/share/Trash");
}

std::string escapeTrashPath(std::string_view path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
            || (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.'
            || byte == '~' || byte == '/';
        if (plain) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        }
    }
    return escaped;
}

std::string unescapeTrashPath(std::string_view escaped)
{
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string plain;
    plain.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '%' && i + 2 < escaped.size()) {
            const int high = hexValue(escaped[i + 1]);
            const int low = hexValue(escaped[i + 2]);
            if (high >= 0 && low >= 0) {
                plain += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        plain += escaped[i];
    }
    return plain;
}

namespace {

// The trash that takes a file, and the path it records there. The home trash
// takes what lies on its own file system; anything else goes to the trash at
// the top of the file's mount, since moving it across file systems would
// mean copying it.
Status chooseTrash(const Place &filePlace, const std::string &realPath, const std::string &recorded,
                   std::string &trash, std::string &recordedPath)
{
    const std::string home = homeTrashFolder();
    std::string existing = home;
    Place homePlace;
    while (!placeOf(existing, true, homePlace) && existing != "/")
        existing = folderOf(existing);

    recordedPath = recorded;
    if (samePlace(filePlace, homePlace)) {
        if (Status status = posix::makeFolders(home, 0700); !status.ok())
            return status;
        trash = home;
        return Status::success();
    }
    const std::string top = topFolderOf(folderOf(realPath), filePlace);
    if (Status status = topTrashFolder(top, trash); !status.ok())
        return status;
    // A trash on a removable disk records paths relative to the disk's
    // top, so that they still hold when it is mounted elsewhere.
    const std::string prefix = top == "/" ? std::string("/") : top + "/";
    if (recorded.compare(0, prefix.size(), prefix) == 0)
        recordedPath = recorded.substr(prefix.size());
    return Status::success();
}

// Makes the info file of a name in the trash, exclusively: it claims the
// name, so two programs trashing files of the same name at once never
// collide. @p taken is set (and nothing made) when the name is claimed
// already.
Status claimName(const std::string &infoPath, const std::string &info, bool &taken)
{
    taken = false;
    UniqueFd fd(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        if (errno == EEXIST) {
            taken = true;
            return Status::success();
        }
        return Status::fromErrno(errno, "create " + infoPath);
    }
    Status written = posix::writeAll(fd.get(), info, infoPath);
    if (const int closeError = fd.close(); written.ok() && closeError != 0)
        written = Status::fromErrno(closeError, "write " + infoPath);
    if (!written.ok())
        ::unlink(infoPath.c_str());
    return written;
}

// Renames a file to a name in files/ without ever replacing anything.
// @return 0, or the error (EEXIST: the name is taken)
int renameNoReplace(const std::string &from, const std::string &to)
{
    // The file may lie deeper than the system's path limit; its folder is
    // then reached one name at a time.
    const PathAt source(from);
    if (source.error() != 0)
        return source.error();
    if (::renameat2(source.folder(), source.name(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return error;
    // No no-replace rename here; the name is ours by its info file and
    // files/ is the user's private folder.
    struct stat taken {};
    if (::lstat(to.c_str(), &taken) == 0)
        return EEXIST;
    return ::renameat(source.folder(), source.name(), AT_FDCWD, to.c_str()) == 0 ? 0 : errno;
}

// Moves a file into the trash under the first free name of @p name, name.2,
// name.3, ...: the info file is made first and claims the name, then the
// file goes in without replacing anything.
Status moveUnderFreeName(const std::string &path, const std::string &trash, const std::string &name,
                         const std::string &info, std::string *trashedAs)
{
    const std::string filesFolder = joinPath(trash, "files");
    const std::string infoFolder = joinPath(trash, "info");
    const std::string numberKey = filesFolder + '/' + name;
    const int firstNumber = firstNumbers().firstFor(numberKey);
    for (int number = firstNumber; number < firstNumber + kNamesTried; ++number) {
        const std::string candidate = numberedName(name, number);
        const std::string target = joinPath(filesFolder, candidate);
        struct stat taken {};
        if (::lstat(target.c_str(), &taken) == 0)
            continue;
        const std::string infoPath = joinPath(infoFolder, candidate + ".trashinfo");
        bool claimedElsewhere = false;
        if (Status status = claimName(infoPath, info, claimedElsewhere); !status.ok())
            return status;
        if (claimedElsewhere)
            continue;
        const int error = renameNoReplace(path, target);
        if (error == 0) {
            firstNumbers().claimed(numberKey, number);
            if (trashedAs)
                *trashedAs = target;
            return Status::success();
        }
        ::unlink(infoPath.c_str());
        if (error == EEXIST)
            continue;
        return Status::fromErrno(error, "move " + path + " into the trash " + trash);
    }
    return Status::failure(EEXIST, "no free name in the trash " + trash + " for " + name);
}

} // namespace

Status moveToTrash(const std::string &path, const std::string &originalPath, std::string *trashedAs)
{
    Place filePlace;
    if (!placeOf(path, false, filePlace))
        return Status::fromErrno(errno, "find " + path);

    std::string realPath;
    if (Status status = posix::absolutePath(path, realPath); !status.ok())
        return status;
    if (!originalPath.empty() && (originalPath.front() != '/' || nameOf(originalPath).empty()))
        return Status::failure(EINVAL, "not an absolute file name: " + originalPath);
    const std::string recorded = originalPath.empty() ? realPath : originalPath;

    std::string trash;
    std::string recordedPath;
    if (Status status = chooseTrash(filePlace, realPath, recorded, trash, recordedPath); !status.ok())
        return status;
    if (Status status = useSubFolder(joinPath(trash, "files")); !status.ok())
        return status;
    if (Status status = useSubFolder(joinPath(trash, "info")); !status.ok())
        return status;

    const std::string info = "[Trash Info]\nPath=" + escapeTrashPath(recordedPath)
        + "\nDeletionDate=" + deletionDate() + "\n";
    return moveUnderFreeName(path, trash, trashableName(nameOf(recorded)), info, trashedAs);
}

} // namespace gravlin
