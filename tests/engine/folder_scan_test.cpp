#include "search/folder_scan.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archiver/archiver_library.h"
#include "archiver/unlha_component.h"
#include "common/dos_time.h"
#include "common/names.h"
#include "search/archive_listing.h"
#include "search/scan_entry.h"
#include "search/scan_looks.h"
#include "test_support.h"

namespace fs = std::filesystem;
using gravlin::FolderScanner;
using gravlin::FolderScanOptions;
using gravlin::test::TempDir;

namespace {

// Full names (Path + Name) in list order.
std::vector<std::string> fullNames(const TFile &list)
{
    std::vector<std::string> names;
    for (const TAFile &file : list)
        names.push_back(file.Path + file.Name);
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> scanned(const std::string &folder, FolderScanOptions options)
{
    TFile list;
    FolderScanner scanner(list, options);
    EXPECT_TRUE(scanner.scan(folder));
    return sorted(fullNames(list));
}

void setModificationTime(const std::string &path, std::time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

} // namespace

TEST(FolderScan, FindsHiddenFilesAndGivesThePathAsPassed)
{
    TempDir dir;
    dir.write("a.txt", "a");
    dir.write(".hidden", "hh");
    dir.write(".config/settings", "s");
    const std::string root = dir.folder();

    TFile list;
    FolderScanner scanner(list, {});
    ASSERT_TRUE(scanner.scan(root));
    EXPECT_EQ(sorted(fullNames(list)), (std::vector<std::string>{root + ".hidden", root + "a.txt"}));
    for (const TAFile &file : list)
        EXPECT_EQ(file.Path, root);
    EXPECT_EQ(scanner.filesFound(), 2u);
}

TEST(FolderScan, KeepsLargeSizesAndConvertsDates)
{
    TempDir dir;
    const std::string big = dir.write("big.iso", "");
    // Sparse: five gibibytes take no disk.
    ASSERT_EQ(::truncate(big.c_str(), int64_t{5} << 30), 0);
    setModificationTime(big, 981173106); // 2001-02-03 04:05:06 UTC
    const std::string old = dir.write("old.txt", "12345");
    setModificationTime(old, 157766400); // 1975-01-01, before any DOS date

    TFile list;
    FolderScanner scanner(list, {});
    ASSERT_TRUE(scanner.scan(dir.folder()));
    list.SortKey = gravlin::SortBy::Name;
    list.Ascending = true;
    list.Sort();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Name, "big.iso");
    EXPECT_EQ(list.Items(0).Size, int64_t{5} << 30);
    EXPECT_EQ(list.Items(0).Date, gravlin::packDosDateTime({2001, 2, 3, 4, 5, 6}));
    EXPECT_EQ(list.Items(1).Name, "old.txt");
    EXPECT_EQ(list.Items(1).Size, 5);
    EXPECT_EQ(list.Items(1).Date, 0u);
}

TEST(FolderScan, SubfoldersAreReadDepthFirstWhenAsked)
{
    TempDir dir;
    const std::string root = dir.folder();
    dir.write("a.txt", "");
    dir.write("sub/b.txt", "");
    dir.write("sub/deep/c.txt", "");
    dir.write("sub/deep/d.txt", "");
    dir.write("zz/e.txt", "");
    fs::create_directory(dir.path() / "empty");

    EXPECT_EQ(scanned(root, {.subfolders = false}), (std::vector<std::string>{root + "a.txt"}));

    TFile list;
    FolderScanner scanner(list, {.subfolders = true});
    ASSERT_TRUE(scanner.scan(root));
    EXPECT_EQ(sorted(fullNames(list)),
              (std::vector<std::string>{root + "a.txt", root + "sub/b.txt", root + "sub/deep/c.txt",
                                        root + "sub/deep/d.txt", root + "zz/e.txt"}));
    for (const TAFile &file : list)
        EXPECT_EQ(file.Path.back(), '/');
    EXPECT_EQ(scanner.foldersRead(), 5u);

    // Depth first: everything below sub/ stands together, as does deep/.
    std::vector<int> underSub;
    std::vector<int> underDeep;
    for (int i = 0; i < list.Count(); ++i) {
        if (list.Items(i).Path.starts_with(root + "sub/"))
            underSub.push_back(i);
        if (list.Items(i).Path == root + "sub/deep/")
            underDeep.push_back(i);
    }
    ASSERT_EQ(underSub.size(), 3u);
    EXPECT_EQ(underSub.back() - underSub.front(), 2);
    ASSERT_EQ(underDeep.size(), 2u);
    EXPECT_EQ(underDeep.back() - underDeep.front(), 1);
}

TEST(FolderScan, EmptyMissingAndPlainFileFoldersAddNothing)
{
    TempDir dir;
    fs::create_directory(dir.path() / "empty");
    const std::string plain = dir.write("plain", "x");
    for (const unsigned threads : {1u, 2u}) {
        int ticks = 0;
        for (const std::string &folder : {dir.folder() + "empty/", dir.folder() + "missing/", plain + "/"}) {
            TFile list;
            FolderScanner scanner(list, {.subfolders = true, .threads = threads}, {}, [&] { return ++ticks, true; });
            EXPECT_TRUE(scanner.scan(folder)) << folder;
            EXPECT_EQ(list.Count(), 0) << folder;
        }
        // Reader threads tick while the caller waits for them, too.
        if (threads == 1) {
            EXPECT_EQ(ticks, 0);
        }
    }
}

// Archives found while scanning, with the listing replaced by a recorder that
// adds one entry per archive as the real listing would add the archive's
// contents.
TEST(FolderScan, ArchivesGoToTheListingOnlyWhenAsked)
{
    TempDir dir;
    const std::string root = dir.folder();
    fs::copy_file(GRAVLIN_SAMPLES_DIR "/s1_level0_lh5.lzh", dir.path() / "old.LZH");
    dir.write("x.lzh", "not really an archive");
    dir.write("old.lzh.bak", "backup");
    dir.write("data.lzh/inner.txt", "inside a folder named like an archive");

    struct Case {
        bool archives;
        bool subfolders;
        std::vector<std::string> listed; // archives handed to the listing
        std::vector<std::string> added;  // plain files added
    };
    const std::vector<Case> cases = {
        {true, false, {root + "old.LZH", root + "x.lzh"}, {root + "old.lzh.bak"}},
        {true, true, {root + "old.LZH", root + "x.lzh"}, {root + "data.lzh/inner.txt", root + "old.lzh.bak"}},
        {false, false, {}, {root + "old.LZH", root + "old.lzh.bak", root + "x.lzh"}},
        {false, true, {}, {root + "data.lzh/inner.txt", root + "old.LZH", root + "old.lzh.bak", root + "x.lzh"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "archives " << c.archives << " subfolders " << c.subfolders);
        TFile list;
        std::vector<std::string> listed;
        FolderScanner scanner(list, {.subfolders = c.subfolders, .archives = c.archives},
                              [&](const std::string &archive) {
                                  listed.push_back(archive);
                                  list.AddFile("entry.txt", archive, 1, 0);
                              });
        ASSERT_TRUE(scanner.scan(root));
        EXPECT_EQ(sorted(listed), c.listed);
        std::vector<std::string> added;
        for (const TAFile &file : list) {
            if (file.Name != "entry.txt")
                added.push_back(file.Path + file.Name);
        }
        EXPECT_EQ(sorted(added), c.added);
        EXPECT_EQ(scanner.filesFound(), static_cast<uint64_t>(list.Count()));
    }
}

// A scan that keeps its looks keeps, under each file's position in the
// list, exactly what the file is (device, inode, times), the same with
// reader threads as on one thread; the entries an archive listing adds in
// between have none, and two chosen folders scanned into one list keep
// the positions of both.
TEST(FolderScan, KeptLooksAreThoseOfEachFileAtItsPosition)
{
    TempDir dir;
    const std::string root = dir.folder();
    dir.write("one/a.txt", "a");
    dir.write("one/sub/b.txt", "bb");
    dir.write("one/sub/deeper/c.txt", "ccc");
    dir.write("one/sub/d.lzh", "an archive to list");
    dir.write("one/e.txt", "eeeee");
    dir.write("two/f.txt", "ffffff");
    ASSERT_EQ(::link((root + "one/a.txt").c_str(), (root + "two/a-link.txt").c_str()), 0);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TFile list;
        gravlin::ScanLooks looks;
        const auto listing = [&](const std::string &archive) { list.AddFile("entry.txt", archive, 1, 0); };
        for (const char *chosen : {"one/", "two/"}) {
            FolderScanner scanner(list, {.subfolders = true, .archives = true, .threads = threads, .looks = &looks},
                                  listing);
            ASSERT_TRUE(scanner.scan(root + chosen));
        }
        looks.close(static_cast<std::size_t>(list.Count()));
        ASSERT_EQ(list.Count(), 7);
        for (int i = 0; i < list.Count(); ++i) {
            const TAFile &file = list.Items(i);
            SCOPED_TRACE(file.Path + file.Name);
            gravlin::FileIdentity seen;
            const bool looked = looks.identityAt(static_cast<std::size_t>(i), file.Size, seen);
            if (file.Name == "entry.txt") {
                EXPECT_FALSE(looked);
                continue;
            }
            ASSERT_TRUE(looked);
            EXPECT_EQ(std::optional(seen), gravlin::identityAt(file.Path + file.Name));
        }
        // Beyond the list there is nothing.
        gravlin::FileIdentity none;
        EXPECT_FALSE(looks.identityAt(static_cast<std::size_t>(list.Count()), 1, none));
    }
    // Without a table nothing is kept, and the list is the same.
    EXPECT_EQ(scanned(root + "one/", {.subfolders = true, .threads = 4}).size(), 5u);
}

TEST(FolderScan, WithoutAListingArchivesAreAddedAsFiles)
{
    TempDir dir;
    dir.write("old.lzh", "");
    EXPECT_EQ(scanned(dir.folder(), {.archives = true}), (std::vector<std::string>{dir.folder() + "old.lzh"}));
}

TEST(FolderScan, LinksAreNeitherFollowedNorAdded)
{
    TempDir dir;
    TempDir outside;
    const std::string root = dir.folder();
    dir.write("real.txt", "");
    dir.write("sub/inner.txt", "");
    outside.write("elsewhere.txt", "");
    fs::create_symlink(dir.path() / "real.txt", dir.path() / "link-to-file");
    fs::create_symlink(outside.path(), dir.path() / "link-to-outside");
    fs::create_symlink(".", dir.path() / "sub/loop");
    fs::create_symlink("..", dir.path() / "sub/up");
    fs::create_symlink("missing", dir.path() / "dangling.lzh");

    EXPECT_EQ(scanned(root, {.subfolders = true, .archives = true}),
              (std::vector<std::string>{root + "real.txt", root + "sub/inner.txt"}));
}

TEST(FolderScan, ChosenFolderReachedThroughALinkIsRead)
{
    TempDir dir;
    dir.write("target/a.txt", "");
    fs::create_symlink(dir.path() / "target", dir.path() / "chosen");
    const std::string chosen = dir.folder() + "chosen/";
    EXPECT_EQ(scanned(chosen, {}), (std::vector<std::string>{chosen + "a.txt"}));
}

TEST(FolderScan, SocketsFifosAndDevicesArePassedOver)
{
    TempDir dir;
    const std::string root = dir.folder();
    dir.write("file", "");
    ASSERT_EQ(::mkfifo((root + "fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = root + "socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // A device node needs privileges; where they are missing the rest still counts.
    ::mknod((root + "null").c_str(), S_IFCHR | 0600, makedev(1, 3));

    EXPECT_EQ(scanned(root, {.subfolders = true}), (std::vector<std::string>{root + "file"}));
    ::close(sock);
}

// Runs the scan in a child process that has given up the powers to read any
// folder, so that permission bits bind even when the tests run as root.
TEST(FolderScan, UnreadableSubfolderIsPassedOver)
{
    TempDir dir;
    const std::string root = dir.folder();
    dir.write("a.txt", "");
    dir.write("locked/secret.txt", "");
    dir.write("open/b.txt", "");
    ASSERT_EQ(::chmod((root + "locked").c_str(), 0), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gravlin::test::dropFileAccessPowers();
        const int probe = ::open((root + "locked").c_str(), O_RDONLY | O_DIRECTORY);
        if (probe >= 0)
            ::_exit(77); // still readable: nothing to show here
        TFile list;
        FolderScanner scanner(list, {.subfolders = true});
        const bool finished = scanner.scan(root);
        const bool right = finished && sorted(fullNames(list)) == std::vector<std::string>{root + "a.txt", root + "open/b.txt"}
            && scanner.foldersNotRead() == 1;
        ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot make a folder unreadable here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the scan did not pass over and count the unreadable folder";
}

TEST(FolderScan, EntriesThatVanishDuringTheScanArePassedOver)
{
    TempDir dir;
    const std::string root = dir.folder();
    for (int i = 0; i < 10; ++i)
        dir.write("f" + std::to_string(i), "");
    dir.write("sub/g", "");

    // Removed from the tick, so that nothing was read ahead: one thread.
    TFile list;
    int ticks = 0;
    FolderScanner scanner(list, {.subfolders = true, .threads = 1}, {}, [&] {
        // After the first entry everything else goes.
        if (++ticks == 1) {
            for (const auto &entry : fs::directory_iterator(dir.path()))
                fs::remove_all(entry.path());
        }
        return true;
    });
    ASSERT_TRUE(scanner.scan(root));
    EXPECT_LE(list.Count(), 1);
    EXPECT_LE(ticks, 11);
}

TEST(FolderScan, StopsWhenTheTickSaysSo)
{
    TempDir dir;
    for (int i = 0; i < 10; ++i)
        dir.write("f" + std::to_string(i), "");

    TFile list;
    int ticks = 0;
    FolderScanner scanner(list, {}, {}, [&] { return ++ticks < 4; });
    EXPECT_FALSE(scanner.scan(dir.folder()));
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(list.Count(), 4); // the entries handled before the stop stay
    EXPECT_TRUE(scanner.aborted());
    // Once stopped, the scanner reads no further chosen folder.
    EXPECT_FALSE(scanner.scan(dir.folder()));
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(ticks, 4);
}

TEST(FolderScan, StopInsideASubfolderEndsEveryLevel)
{
    TempDir dir;
    for (int i = 0; i < 5; ++i) {
        dir.write("f" + std::to_string(i), "");
        dir.write("a/g" + std::to_string(i), "");
        dir.write("a/b/h" + std::to_string(i), "");
    }
    // Stop at the second entry of the deepest folder, wherever it comes.
    const std::string deepest = dir.folder() + "a/b/";
    TFile list;
    int ticks = 0;
    int ticksAfterStop = 0;
    bool stopped = false;
    FolderScanner scanner(list, {.subfolders = true}, {}, [&] {
        ++ticks;
        if (stopped) {
            ++ticksAfterStop;
            return false;
        }
        int deep = 0;
        for (const TAFile &file : list)
            deep += file.Path == deepest;
        stopped = deep == 2;
        return !stopped;
    });
    EXPECT_FALSE(scanner.scan(dir.folder()));
    EXPECT_EQ(ticksAfterStop, 0);
    // Nothing was added after the entry the stop came after.
    ASSERT_GT(list.Count(), 0);
    EXPECT_EQ(list.Items(list.Count() - 1).Path, deepest);
    EXPECT_EQ(static_cast<int>(std::count_if(list.begin(), list.end(), [&](const TAFile &f) { return f.Path == deepest; })), 2);
}

namespace {

// Lowers the soft limit of open files for the life of the object to `free`
// descriptors above the highest one open now.
class LoweredOpenFileLimit {
public:
    explicit LoweredOpenFileLimit(int free)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        std::vector<int> listed;
        for (const auto &entry : fs::directory_iterator("/proc/self/fd"))
            listed.push_back(std::stoi(entry.path().filename().string()));
        // The listing's own descriptor is closed by now.
        int highest = 2;
        for (const int fd : listed)
            if (::fcntl(fd, F_GETFD) != -1)
                highest = std::max(highest, fd);
        struct rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + free);
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool ok() const { return m_ok; }

private:
    struct rlimit m_saved {};
    bool m_ok = false;
};

} // namespace

namespace {

// A chain of folders "d" far deeper than the system's path limit, built and
// removed through descriptors (no path reaches its lower part), with a file
// at a few depths and, at the bottom, a folder of subfolders: more than the
// readers keep descriptors for when few are left, so some are opened by
// their texts, which are beyond the limit.
class DeepChain {
public:
    static constexpr int kDepth = 3000;
    static constexpr int kBottomFolders = 12;

    explicit DeepChain(const std::string &root)
        : m_root(root)
    {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string text = root;
        for (int level = 0; level < kDepth && fd >= 0; ++level) {
            if (level == 10 || level == 2500)
                addFile(fd, text, "at" + std::to_string(level) + ".txt");
            if (::mkdirat(fd, "d", 0700) != 0)
                break;
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            text += "d/";
        }
        if (fd < 0)
            return;
        addFile(fd, text, "bottom.txt");
        for (int k = 0; k < kBottomFolders; ++k) {
            const std::string name = "s" + std::to_string(k);
            if (::mkdirat(fd, name.c_str(), 0700) != 0)
                break;
            const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            addFile(sub, text + name + "/", "f.txt");
            ::close(sub);
        }
        ::close(fd);
        m_complete = m_files.size() == 3 + kBottomFolders;
        m_bottom = text;
        std::sort(m_files.begin(), m_files.end());
    }

    ~DeepChain()
    {
        // Down to the bottom by names, then up through "..", emptying each.
        int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int depth = 0;
        while (fd >= 0) {
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (next < 0)
                break;
            ::close(fd);
            fd = next;
            ++depth;
        }
        for (; fd >= 0; --depth) {
            removeEntries(fd);
            if (depth == 0)
                break;
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = parent;
            if (fd >= 0)
                ::unlinkat(fd, "d", AT_REMOVEDIR);
        }
        if (fd >= 0)
            ::close(fd);
    }

    bool complete() const { return m_complete; }

    // Sets the mode of one of the bottom's subfolders, reached by names.
    bool setBottomFolderMode(int k, mode_t mode) const
    {
        int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < kDepth && fd >= 0; ++level) {
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        const bool done = fd >= 0 && ::fchmodat(fd, ("s" + std::to_string(k)).c_str(), mode, 0) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }

    // Full names, sorted.
    const std::vector<std::string> &files() const { return m_files; }
    const std::string &bottom() const { return m_bottom; }

private:
    void addFile(int fd, const std::string &folder, const std::string &name)
    {
        const int file = ::openat(fd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (file < 0)
            return;
        ::close(file);
        m_files.push_back(folder + name);
    }

    // Files and the bottom's subfolders (with their files); not "d".
    static void removeEntries(int fd)
    {
        DIR *listing = ::fdopendir(::dup(fd));
        if (!listing)
            return;
        std::vector<std::pair<std::string, bool>> entries;
        while (const struct dirent *entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "d")
                entries.emplace_back(name, entry->d_type == DT_DIR);
        }
        ::closedir(listing);
        for (const auto &[name, folder] : entries) {
            if (folder) {
                const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (sub >= 0) {
                    removeEntries(sub);
                    ::close(sub);
                }
            }
            ::unlinkat(fd, name.c_str(), folder ? AT_REMOVEDIR : 0);
        }
    }

    std::string m_root;
    std::string m_bottom;
    std::vector<std::string> m_files;
    bool m_complete = false;
};

// Raises the soft limit of open files to the hard one for the life of the
// object.
class RaisedOpenFileLimit {
public:
    RaisedOpenFileLimit()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        gravlin::raiseOpenFileLimit();
    }
    ~RaisedOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    struct rlimit m_saved {};
};

// One chain for the tests of deep trees: it takes a while to build.
class DeepTree : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_chain = new DeepChain(s_dir->folder());
    }
    static void TearDownTestSuite()
    {
        delete s_chain;
        delete s_dir;
        s_chain = nullptr;
        s_dir = nullptr;
    }

    static TempDir *s_dir;
    static DeepChain *s_chain;
};

TempDir *DeepTree::s_dir = nullptr;
DeepChain *DeepTree::s_chain = nullptr;

} // namespace

// Depth is no limit: every file of a chain twice as deep as the system's
// path limit is found under its whole text, by the scan on one thread and
// by the readers, with descriptors to spare and with few left (then folders
// are given back and opened again, some beyond the limit by their texts).
TEST_F(DeepTree, FilesAreFoundAtAnyDepth)
{
    const TempDir &dir = *s_dir;
    const DeepChain &chain = *s_chain;
    ASSERT_TRUE(chain.complete());
    ASSERT_GT(chain.bottom().size(), static_cast<std::size_t>(PATH_MAX));

    const struct {
        unsigned threads;
        int freeDescriptors; // 0: as many as the hard limit allows
    } cases[] = {{1, 0}, {2, 0}, {1, 20}, {2, 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.freeDescriptors << " descriptors free");
        TFile list;
        FolderScanner scanner(list, {.subfolders = true, .threads = c.threads});
        if (c.freeDescriptors == 0) {
            RaisedOpenFileLimit limit;
            EXPECT_TRUE(scanner.scan(dir.folder()));
        } else {
            LoweredOpenFileLimit limit(c.freeDescriptors);
            ASSERT_TRUE(limit.ok());
            EXPECT_TRUE(scanner.scan(dir.folder()));
        }
        EXPECT_EQ(sorted(fullNames(list)), chain.files());
        EXPECT_EQ(scanner.foldersNotRead(), 0u);
        EXPECT_EQ(scanner.foldersRead(), static_cast<uint64_t>(1 + DeepChain::kDepth + DeepChain::kBottomFolders));
    }
}

// A folder that cannot be read far below the path limit is counted and
// named by its whole text, by the scan on one thread and by the readers.
// Runs in a child process that has given up the powers to read any folder.
TEST_F(DeepTree, AFolderNotReadBeyondThePathLimitIsNamed)
{
    const TempDir &dir = *s_dir;
    const DeepChain &chain = *s_chain;
    ASSERT_TRUE(chain.complete());
    ASSERT_TRUE(chain.setBottomFolderMode(3, 0));
    const std::string locked = chain.bottom() + "s3";
    std::vector<std::string> readable;
    for (const std::string &file : chain.files())
        if (file.rfind(locked + "/", 0) != 0)
            readable.push_back(file);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gravlin::test::dropFileAccessPowers();
        int wrong = 0;
        for (const unsigned threads : {1u, 2u}) {
            TFile list;
            FolderScanner scanner(list, {.subfolders = true, .threads = threads});
            RaisedOpenFileLimit limit;
            const bool finished = scanner.scan(dir.folder());
            if (scanner.foldersNotRead() == 0)
                ::_exit(77); // still readable: nothing to show here
            const bool right = finished && scanner.foldersNotRead() == 1
                && scanner.foldersNotReadNamed() == std::vector<std::string>{locked}
                && sorted(fullNames(list)) == readable;
            if (!right) {
                std::fprintf(stderr, "%u threads: %llu not read, %zu named, %d files\n", threads,
                             static_cast<unsigned long long>(scanner.foldersNotRead()),
                             scanner.foldersNotReadNamed().size(), list.Count());
                ++wrong;
            }
        }
        ::_exit(wrong == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    chain.setBottomFolderMode(3, 0700);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot make a folder unreadable here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the folder not read is not counted and named by its whole text";
}

TEST(FolderScan, ADeepTreeIsReadWholeWhenDescriptorsRunOut)
{
    // A chain of folders far deeper than the descriptors left; every level
    // holds files beside its subfolder, and one level so many that its
    // listing takes several reads, to see each folder read on exactly where
    // it was after a subfolder was read by path.
    TempDir dir;
    constexpr int kLevels = 150;
    constexpr int kCrowded = 100;
    std::vector<std::string> expected;
    std::string relative;
    for (int level = 0; level < kLevels; ++level) {
        const int files = level == kCrowded ? 1500 : 3;
        for (int i = 0; i < files; ++i) {
            const std::string name = "file-with-a-rather-long-name-" + std::to_string(i);
            expected.push_back(dir.write(relative + name, ""));
        }
        relative += "d/";
    }
    expected = sorted(expected);

    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TFile list;
        FolderScanner scanner(list, {.subfolders = true, .threads = threads});
        {
            LoweredOpenFileLimit limit(20);
            ASSERT_TRUE(limit.ok());
            ASSERT_TRUE(scanner.scan(dir.folder()));
        }
        EXPECT_EQ(scanner.foldersRead(), static_cast<uint64_t>(kLevels));
        EXPECT_EQ(scanner.foldersNotRead(), 0u);
        EXPECT_EQ(sorted(fullNames(list)), expected);
    }

    // With no descriptor left at all not even the chosen folder opens: it is
    // counted, not passed over in silence.
    TFile none;
    FolderScanner starved(none, {.subfolders = true});
    {
        LoweredOpenFileLimit limit(0);
        ASSERT_TRUE(limit.ok());
        std::vector<int> taken;
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
            taken.push_back(fd);
        EXPECT_TRUE(starved.scan(dir.folder()));
        for (const int fd : taken)
            ::close(fd);
    }
    EXPECT_EQ(none.Count(), 0);
    EXPECT_EQ(starved.foldersNotRead(), 1u);
}

TEST(FolderScan, RaisesTheSoftOpenFileLimitToTheHardOne)
{
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_TRUE(gravlin::raiseOpenFileLimit());
    struct rlimit now {};
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// ---------------------------------------------------------------------------
// Kernel pseudo file systems.

TEST(PseudoFileSystems, AreToldByTheirStatfsType)
{
    const struct {
        unsigned long type;
        bool pseudo;
    } cases[] = {
        {0x9fa0, true},       // proc
        {0x62656572, true},   // sysfs
        {0x1cd1, true},       // devpts
        {0x27e0eb, true},     // cgroup
        {0x63677270, true},   // cgroup2
        {0x64626720, true},   // debugfs
        {0x74726163, true},   // tracefs
        {0x73636673, true},   // securityfs
        {0x6165676c, true},   // pstore
        {0xcafe4a11, true},   // bpf
        {0x62656570, true},   // configfs
        {0x65735543, true},   // fusectl
        {0x19800202, true},   // mqueue
        {0x958458f6, true},   // hugetlbfs
        {0x42494e4d, true},   // binfmt_misc
        {0x0187, true},       // autofs
        {0x01021994, false},  // tmpfs (and devtmpfs, told apart by the mount table)
        {0xef53, false},      // ext2/3/4
        {0x9123683e, false},  // btrfs
        {0x58465342, false},  // xfs
        {0x6969, false},      // nfs
        {0x65735546, false},  // fuse
        {0x4d44, false},      // vfat
        {0x794c7630, false},  // overlayfs
        {0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gravlin::isKernelPseudoFileSystem(c.type), c.pseudo) << std::hex << c.type;
}

TEST(PseudoFileSystems, DevtmpfsMountsAreFoundInTheMountTable)
{
    const std::string table =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "23 27 0:6 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=4k,mode=755\n"
        "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
        "40 27 259:3 / /mnt/my - devtmpfs rw\n"
        "garbage line without the separator\n"
        "41 27 8:1 / /data rw - ext4 /dev/sda1 rw";
    EXPECT_EQ(gravlin::devtmpfsDevices(table), (std::vector<dev_t>{makedev(0, 6), makedev(259, 3)}));
    EXPECT_TRUE(gravlin::devtmpfsDevices("").empty());
}

TEST(PseudoFileSystems, AChosenFolderInsideOneIsSearched)
{
    // The user chose a folder of /proc: it is read like any other.
    TFile list;
    FolderScanner scanner(list, {.subfolders = true});
    ASSERT_TRUE(scanner.scan("/proc/self/"));
    const std::vector<std::string> names = fullNames(list);
    EXPECT_NE(std::find(names.begin(), names.end(), "/proc/self/status"), names.end());
    EXPECT_GT(scanner.foldersRead(), 1u);
}

TEST(PseudoFileSystems, AreNotEnteredBelowTheChosenFolder)
{
    // Two file systems mounted in the tree; the check for pseudo file systems
    // is told that one of them, "kernel", is one.
    TempDir dir;
    const std::string root = dir.folder();
    dir.write("a.txt", "");
    fs::create_directories(dir.path() / "kernel");
    fs::create_directories(dir.path() / "disk");
    if (::mount("gravlin-test", (root + "kernel").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmountKernel{root + "kernel"};
    ASSERT_EQ(::mount("gravlin-test", (root + "disk").c_str(), "tmpfs", 0, "size=64k"), 0);
    Unmount unmountDisk{root + "disk"};
    dir.write("kernel/pseudo.txt", "");
    dir.write("kernel/inner/deeper.txt", "");
    dir.write("disk/real.txt", "");
    struct stat kernel {};
    ASSERT_EQ(::stat((root + "kernel").c_str(), &kernel), 0);
    int asked = 0;
    const auto probe = [&](int, const struct stat &info) {
        ++asked;
        return info.st_dev == kernel.st_dev;
    };

    TFile list;
    FolderScanner scanner(list, {.subfolders = true});
    scanner.setPseudoFileSystemProbe(probe);
    ASSERT_TRUE(scanner.scan(root));
    EXPECT_EQ(sorted(fullNames(list)), (std::vector<std::string>{root + "a.txt", root + "disk/real.txt"}));
    EXPECT_EQ(scanner.foldersNotRead(), 0u);
    // Asked for the chosen folder and the two mount points only.
    EXPECT_EQ(asked, 3);

    // Chosen inside it: searched as any folder.
    TFile inside;
    FolderScanner insideScanner(inside, {.subfolders = true});
    insideScanner.setPseudoFileSystemProbe(probe);
    ASSERT_TRUE(insideScanner.scan(root + "kernel/"));
    EXPECT_EQ(sorted(fullNames(inside)),
              (std::vector<std::string>{root + "kernel/inner/deeper.txt", root + "kernel/pseudo.txt"}));
}

TEST(FolderScan, ScanFolderTextGivesTheRootNoSecondSlash)
{
    EXPECT_EQ(gravlin::scanFolderText("/"), "/");
    EXPECT_EQ(gravlin::scanFolderText("/data"), "/data/");
    // An empty entry stands for the root, as a lone separator did before.
    EXPECT_EQ(gravlin::scanFolderText(""), "/");
}

// ---------------------------------------------------------------------------
// Removal of redundant chosen folders.

namespace {

// The procedure as the main window has always run it: every entry against
// every later one, deleting the later one when redundant.
void DeleteSearchPathSlowly(std::vector<std::string> &list, bool subfolders)
{
    if (list.size() < 2)
        return;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size();) {
            const std::string &a = list[i];
            const std::string &b = list[j];
            bool redundant;
            if (subfolders) {
                redundant = !a.empty() && b.compare(0, a.size(), a) == 0 && b.size() >= a.size()
                    && (b.size() == a.size() || a.back() == '/' || b[a.size()] == '/');
            } else {
                redundant = gravlin::foldedAscii(a) == gravlin::foldedAscii(b);
            }
            if (redundant)
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
            else
                ++j;
        }
    }
}

} // namespace

TEST(RemoveRedundantFolders, Table)
{
    struct Case {
        bool subfolders;
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {true, {"/data", "/data/old", "/database"}, {"/data", "/database"}},
        {true, {"/", "/data", "/windows/system"}, {"/"}},
        {true, {"/data", "/data"}, {"/data"}},
        {true, {"/data", "/DATA", "/Data/old"}, {"/data", "/DATA", "/Data/old"}},
        {true, {"/a/b", "/a/b/c/d", "/a/bc", "/a/b/c"}, {"/a/b", "/a/bc"}},
        {true, {"/data/old", "/data"}, {"/data/old", "/data"}},
        {true, {"", "", "/x"}, {"", "", "/x"}},
        {true, {"/only"}, {"/only"}},
        {false, {"/data", "/data/old", "/database"}, {"/data", "/data/old", "/database"}},
        {false, {"/", "/data"}, {"/", "/data"}},
        {false, {"/Data", "/data", "/dAta/x", "/DATA"}, {"/Data", "/dAta/x"}},
        {false, {"/\xC3\xA4", "/\xC3\x84"}, {"/\xC3\xA4", "/\xC3\x84"}},
        {false, {"", ""}, {""}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> folders = c.in;
        gravlin::DeleteSearchPath(folders, c.subfolders);
        EXPECT_EQ(folders, c.out) << "subfolders " << c.subfolders << ", first " << c.in.front();
        std::vector<std::string> slow = c.in;
        DeleteSearchPathSlowly(slow, c.subfolders);
        EXPECT_EQ(slow, c.out) << "(the table itself) first " << c.in.front();
    }
}

TEST(RemoveRedundantFolders, AgreesWithTheDirectProcedureOnRandomLists)
{
    std::mt19937 random(20240611);
    const std::string alphabet = "//aAb";
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::string> folders(random() % 12);
        for (std::string &folder : folders) {
            const std::size_t length = random() % 7;
            for (std::size_t k = 0; k < length; ++k)
                folder.push_back(alphabet[random() % alphabet.size()]);
        }
        if (round % 2 == 0)
            std::sort(folders.begin(), folders.end(), [](const std::string &a, const std::string &b) {
                return gravlin::compareAsciiFold(a, b) < 0;
            });
        for (const bool subfolders : {true, false}) {
            std::vector<std::string> fast = folders;
            std::vector<std::string> slow = folders;
            gravlin::DeleteSearchPath(fast, subfolders);
            DeleteSearchPathSlowly(slow, subfolders);
            ASSERT_EQ(fast, slow) << "round " << round << " subfolders " << subfolders;
        }
    }
}

// ---------------------------------------------------------------------------
// Reader threads: the list and the counts of the scan on one thread.

namespace {

// Everything a scan leaves: the list in its order with every field, the
// archives handed to the listing, the counts, and whether it finished.
struct ScanRecord {
    std::vector<std::tuple<std::string, std::string, int64_t, uint32_t>> entries;
    std::vector<std::string> listed;
    uint64_t filesFound = 0;
    uint64_t foldersRead = 0;
    uint64_t foldersNotRead = 0;
    bool finished = false;
    // The callbacks ran on the thread that called the scan only.
    bool callerThreadOnly = true;

    bool operator==(const ScanRecord &) const = default;
};

void record(const TFile &list, ScanRecord &out)
{
    for (const TAFile &file : list)
        out.entries.emplace_back(file.Path.str(), file.Name.str(), file.Size, file.Date);
}

// Scans through the real archive listing (the archiver library).
class ReaderThreads : public ::testing::Test {
protected:
    void SetUp() override { gravlin::setArchiverLibraryPath(std::string(GRAVLIN_BIN_DIR) + "/libgravlin_lha.so"); }
    void TearDown() override { gravlin::setArchiverLibraryPath({}); }

    ScanRecord scan(const std::string &folder, unsigned threads, bool archives = true, int stopAtTick = 0,
                    const std::function<void(const std::string &)> &listed = {})
    {
        ScanRecord out;
        TFile list;
        TUnlha unlha;
        const std::thread::id caller = std::this_thread::get_id();
        int ticks = 0;
        FolderScanner scanner(
            list, {.subfolders = true, .archives = archives, .threads = threads},
            [&](const std::string &archive) {
                out.callerThreadOnly = out.callerThreadOnly && std::this_thread::get_id() == caller;
                out.listed.push_back(archive);
                gravlin::searchLzh(unlha, archive, list, [](const std::string &, const std::string &, const std::string &) {});
            },
            [&] {
                out.callerThreadOnly = out.callerThreadOnly && std::this_thread::get_id() == caller;
                return stopAtTick == 0 || ++ticks < stopAtTick;
            });
        if (listed)
            scanner.setListedHook(listed);
        out.finished = scanner.scan(folder);
        record(list, out);
        out.filesFound = scanner.filesFound();
        out.foldersRead = scanner.foldersRead();
        out.foldersNotRead = scanner.foldersNotRead();
        return out;
    }

    // A tree with a bit of everything: nested and empty folders, a folder
    // whose listing takes several reads, real archives (one damaged, one
    // in a folder named like an archive), links to files and folders, a
    // dangling link, a FIFO.
    static void buildTree(const TempDir &dir)
    {
        const std::string samples = GRAVLIN_SAMPLES_DIR;
        for (int i = 0; i < 3; ++i) {
            const std::string top = "top" + std::to_string(i) + "/";
            for (int j = 0; j < 4; ++j) {
                const std::string mid = top + "mid" + std::to_string(j) + "/";
                for (int k = 0; k < 5; ++k)
                    dir.write(mid + "file" + std::to_string(k) + ".txt", std::string(static_cast<std::size_t>(k), 'x'));
                if (j % 2 == 0)
                    dir.write(mid + "deep/deeper/last.txt", "last");
                fs::create_directories(dir.path() / (mid + "empty"));
            }
            dir.write(top + "same.txt", "same");
        }
        for (int i = 0; i < 1200; ++i)
            dir.write("crowded/a-rather-long-file-name-to-fill-the-listing-" + std::to_string(i), "");
        fs::create_directories(dir.path() / "crowded/inside");
        dir.write("crowded/inside/one.txt", "1");
        fs::create_directories(dir.path() / "archives/data.lzh");
        fs::copy_file(samples + "/s1_level0_lh5.lzh", dir.path() / "archives/one.LZH");
        fs::copy_file(samples + "/s3_level2_stored_empty_lh5.lzh", dir.path() / "archives/data.lzh/two.lzh");
        fs::copy_file(samples + "/s4_level2_windows_style.lzh", dir.path() / "top1/mid2/deep/three.lzh");
        dir.write("archives/broken.lzh", "not an archive at all");
        dir.write("archives/old.lzh.bak", "backup");
        fs::create_symlink(dir.path() / "top0/same.txt", dir.path() / "link-to-file");
        fs::create_symlink(dir.path() / "top1", dir.path() / "top0/link-to-folder");
        fs::create_symlink("..", dir.path() / "top2/up");
        fs::create_symlink("missing", dir.path() / "dangling.lzh");
        ASSERT_EQ(::mkfifo((dir.folder() + "top2/fifo").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((dir.folder() + "crowded/inside/fifo.lzh").c_str(), 0600), 0);
    }
};

} // namespace

TEST_F(ReaderThreads, GiveTheListAndCountsOfTheScanOnOneThread)
{
    TempDir dir;
    buildTree(dir);
    for (const bool archives : {true, false}) {
        const ScanRecord one = scan(dir.folder(), 1, archives);
        ASSERT_TRUE(one.finished);
        ASSERT_GT(one.entries.size(), 1250u);
        EXPECT_EQ(one.listed.size(), archives ? 4u : 0u);
        EXPECT_EQ(one.foldersNotRead, 0u);
        for (const unsigned threads : {2u, 3u, 4u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, archives " << archives);
            const ScanRecord many = scan(dir.folder(), threads, archives);
            EXPECT_TRUE(many.callerThreadOnly);
            EXPECT_EQ(many.entries, one.entries);
            EXPECT_EQ(many.listed, one.listed);
            EXPECT_EQ(many, one);
        }
    }
    // Links were not followed: nothing of top1 came twice.
    const ScanRecord one = scan(dir.folder(), 1);
    EXPECT_EQ(std::count_if(one.entries.begin(), one.entries.end(),
                            [](const auto &e) { return std::get<1>(e) == "same.txt"; }),
              3);
    // The chosen folder itself may be a link, for both.
    fs::create_symlink(dir.path() / "top1", dir.path() / "chosen");
    EXPECT_EQ(scan(dir.folder() + "chosen/", 2), scan(dir.folder() + "chosen/", 1));
}

// Entries that go between the listing of their folder and their turn: the
// hook removes, as each folder's listing has been read, a file and a
// subfolder of it, on whichever thread reads the folder.
TEST_F(ReaderThreads, PassOverEntriesThatVanishAsTheScanOnOneThreadDoes)
{
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TempDir dir;
        buildTree(dir);
        for (int i = 0; i < 3; ++i) {
            dir.write("top" + std::to_string(i) + "/gone.txt", "");
            dir.write("top" + std::to_string(i) + "/gone/inner.txt", "");
        }
        std::mutex mutex;
        int removed = 0;
        const ScanRecord record = scan(dir.folder(), threads, true, 0, [&](const std::string &folder) {
            // Only the top folders (the text ends in "/").
            if (fs::path(folder).parent_path().parent_path() != dir.path())
                return;
            std::error_code ec;
            std::lock_guard lock(mutex);
            removed += fs::remove(folder + "gone.txt", ec) ? 1 : 0;
            removed += fs::remove_all(folder + "gone", ec) > 0 ? 1 : 0;
        });
        EXPECT_EQ(removed, 6);
        EXPECT_TRUE(record.finished);
        EXPECT_EQ(record.foldersNotRead, 0u);
        for (const auto &[path, name, size, date] : record.entries) {
            EXPECT_NE(name, "gone.txt");
            EXPECT_EQ(path.find("/gone/"), std::string::npos);
        }
        // What is left is what a scan of the tree without them finds.
        const ScanRecord after = scan(dir.folder(), 1);
        EXPECT_EQ(record.entries, after.entries);
        EXPECT_EQ(record.foldersRead, after.foldersRead);
    }
}

TEST_F(ReaderThreads, StopPromptlyLeavingABeginningOfTheWholeList)
{
    TempDir dir;
    buildTree(dir);
    const ScanRecord whole = scan(dir.folder(), 1);
    ASSERT_TRUE(whole.finished);
    for (const int stopAt : {1, 2, 3, 7, 40, 300, 1000, 1260}) {
        for (const unsigned threads : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, stop at tick " << stopAt);
            const ScanRecord part = scan(dir.folder(), threads, true, stopAt);
            EXPECT_FALSE(part.finished);
            EXPECT_TRUE(part.callerThreadOnly);
            ASSERT_LE(part.entries.size(), whole.entries.size());
            EXPECT_TRUE(std::equal(part.entries.begin(), part.entries.end(), whole.entries.begin()));
            EXPECT_LE(part.foldersRead, whole.foldersRead);
            EXPECT_LE(part.filesFound, whole.filesFound);
        }
    }
}

TEST_F(ReaderThreads, NothingIsAddedAfterTheTickSaysStop)
{
    TempDir dir;
    buildTree(dir);
    for (const int stopAt : {5, 50, 500}) {
        TFile list;
        int ticks = 0;
        int countAtStop = -1;
        int ticksAfterStop = 0;
        FolderScanner scanner(list, {.subfolders = true, .threads = 2}, {}, [&] {
            if (countAtStop >= 0) {
                ++ticksAfterStop;
                return false;
            }
            if (++ticks < stopAt)
                return true;
            countAtStop = list.Count();
            return false;
        });
        EXPECT_FALSE(scanner.scan(dir.folder()));
        EXPECT_TRUE(scanner.aborted());
        EXPECT_EQ(ticksAfterStop, 0);
        EXPECT_EQ(list.Count(), countAtStop);
        EXPECT_FALSE(scanner.scan(dir.folder()));
        EXPECT_EQ(list.Count(), countAtStop);
    }
}

// Readers run in a child process that has given up the powers to read any
// folder (threads take their powers from the thread that makes them).
TEST_F(ReaderThreads, CountUnreadableFoldersAsTheScanOnOneThreadDoes)
{
    TempDir dir;
    buildTree(dir);
    ASSERT_EQ(::chmod((dir.folder() + "top0/mid1").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir.folder() + "top2").c_str(), 0300), 0); // may be passed through, not listed

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gravlin::test::dropFileAccessPowers();
        const int probe = ::open((dir.folder() + "top0/mid1").c_str(), O_RDONLY | O_DIRECTORY);
        if (probe >= 0)
            ::_exit(77);
        const ScanRecord one = scan(dir.folder(), 1);
        const ScanRecord many = scan(dir.folder(), 2);
        const bool right = one.finished && one.foldersNotRead == 2 && many == one && !one.entries.empty();
        ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod((dir.folder() + "top2").c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot make a folder unreadable here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the scans differ on unreadable folders";
}

// Few descriptors left: subfolders found are opened again by their names,
// readers wait for each other's descriptors, and nothing is missed.
TEST_F(ReaderThreads, ReadTheWholeTreeWithFewDescriptorsLeft)
{
    TempDir dir;
    buildTree(dir);
    for (int i = 0; i < 40; ++i)
        dir.write("wide/sub" + std::to_string(i) + "/f.txt", "");
    const ScanRecord whole = scan(dir.folder(), 1, false);
    for (const int free : {1, 2, 5}) {
        for (const unsigned threads : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << free << " descriptors free");
            ScanRecord part;
            {
                LoweredOpenFileLimit limit(8);
                ASSERT_TRUE(limit.ok());
                // Exactly `free` left: the limit may leave gaps below it.
                std::vector<int> taken;
                for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
                    taken.push_back(fd);
                ASSERT_GE(taken.size(), static_cast<std::size_t>(free));
                for (int k = 0; k < free; ++k) {
                    ::close(taken.back());
                    taken.pop_back();
                }
                part = scan(dir.folder(), threads, false);
                for (const int fd : taken)
                    ::close(fd);
            }
            EXPECT_EQ(part, whole);
        }
    }
}

// What a directory entry is to both scans, as the listing tells its kind and
// as the status tells it where the listing does not (DT_UNKNOWN, which some
// file systems give for every entry).
TEST(ClassifyEntry, Table)
{
    using gravlin::scan::EntryKind;
    TempDir dir;
    dir.write("plain.txt", "abc");
    dir.write("pack.LzH", "not really an archive");
    dir.write("sub/inner.txt", "");
    ASSERT_EQ(::symlink("plain.txt", (dir.path() / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    struct Case {
        const char *name;
        unsigned char listedType;
        bool subfolders;
        bool archives;
        EntryKind expected;
    };
    const Case cases[] = {
        {".", DT_DIR, true, true, EntryKind::NotAnEntry},
        {"..", DT_DIR, true, true, EntryKind::NotAnEntry},
        {"plain.txt", DT_REG, false, true, EntryKind::File},
        {"plain.txt", DT_UNKNOWN, false, false, EntryKind::File},
        {"pack.LzH", DT_REG, false, true, EntryKind::Archive},
        {"pack.LzH", DT_UNKNOWN, false, true, EntryKind::Archive},
        {"pack.LzH", DT_REG, false, false, EntryKind::File},
        {"sub", DT_DIR, true, false, EntryKind::Subfolder},
        {"sub", DT_UNKNOWN, true, false, EntryKind::Subfolder},
        {"sub", DT_DIR, false, false, EntryKind::Other},
        {"link", DT_LNK, true, true, EntryKind::Other},
        {"link", DT_UNKNOWN, true, true, EntryKind::Other},
        {"fifo", DT_FIFO, true, true, EntryKind::Other},
        {"fifo", DT_UNKNOWN, true, true, EntryKind::Other},
        // Listed as a file, gone (or something else) by the time it is looked at.
        {"gone.txt", DT_REG, true, true, EntryKind::Other},
        {"sub", DT_REG, true, true, EntryKind::Other},
        {"gone", DT_UNKNOWN, true, true, EntryKind::Other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " listed as " << int(c.listedType) << ", subfolders "
                                        << c.subfolders << ", archives " << c.archives);
        alignas(struct dirent64) char storage[sizeof(struct dirent64)] = {};
        auto *entry = reinterpret_cast<struct dirent64 *>(storage);
        std::strncpy(entry->d_name, c.name, sizeof entry->d_name - 1);
        entry->d_type = c.listedType;
        struct stat info {};
        const EntryKind kind = gravlin::scan::classifyEntry(fd, *entry, {.subfolders = c.subfolders, .archives = c.archives},
                                                            info);
        EXPECT_EQ(kind, c.expected);
        // A file comes with its status, taken as it is now.
        if (kind == EntryKind::File || kind == EntryKind::Archive) {
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_size, static_cast<off_t>(std::string(c.name) == "plain.txt" ? 3 : 21));
        }
    }
    ::close(fd);
}
