/*
 * Checks moving files to the trash by what it leaves on disk: the trashed data under files/, the
 * matching .trashinfo under info/, and the folder both are in. Most tests write a file, call
 * moveToTrash, read the record back with readInfo, and often use restore to show that the recorded
 * path leads home again. HomeTrash points XDG_DATA_HOME into a temporary folder, so its tests work
 * on a trash of their own; MountTrash adds a mounted tmpfs for files that must stay on their own
 * file system. The escaping of paths and the choice of the home trash folder are also tested
 * directly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fileops/trash.h"
#include "fileops_support.h"
#include "test_support.h"

using gravlin::escapeTrashPath;
using gravlin::moveToTrash;
using gravlin::Status;
using gravlin::unescapeTrashPath;
using gravlin::test::exists;
using gravlin::test::namesIn;
using gravlin::test::readFile;
using gravlin::test::realFolder;
using gravlin::test::ScopedEnv;
using gravlin::test::TempDir;
using gravlin::test::TmpfsMount;
using gravlin::test::modeOf;

namespace {


struct TrashInfo {
    std::string text;
    std::string path;          // unescaped, as recorded
    // Seconds since the epoch, worked out by reading the recorded date as local time.
    std::time_t deletedAt = 0;
};

// Reads a .trashinfo file and checks its form: the group header, then Path
// and DeletionDate, one per line, each line ended by "\n".
TrashInfo readInfo(const std::string &infoFile)
{
    // Only EXPECT checks are possible in here, because a failing ASSERT returns without a value
    // and this function returns one. A malformed file is therefore reported while reading goes on.
    TrashInfo info;
    info.text = readFile(infoFile);
    const std::string header = "[Trash Info]\nPath=";
    EXPECT_EQ(info.text.compare(0, header.size(), header), 0) << info.text;
    // The search starts behind the 18 bytes of the header, which holds a newline of its own. For
    // "Path=/a%20b" the escaped text is what lies between byte 18 and the next newline.
    const auto pathEnd = info.text.find('\n', header.size());
    const std::string escaped = info.text.substr(header.size(), pathEnd - header.size());
    // The record must be plain ASCII with everything else percent-encoded. The cast matters for
    // bytes above 0x7F: isalnum is undefined for negative values.
    for (const char c : escaped)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::string("-_.~/%").find(c) != std::string::npos)
            << "unescaped byte in " << escaped;
    info.path = unescapeTrashPath(escaped);
    // The key begins with the newline that ends the Path line, so comparing at pathEnd also proves
    // that DeletionDate follows directly, with no other line between.
    const std::string dateKey = "\nDeletionDate=";
    EXPECT_EQ(info.text.compare(pathEnd, dateKey.size(), dateKey), 0) << info.text;
    const std::string date = info.text.substr(pathEnd + dateKey.size());
    EXPECT_EQ(date.size(), 20u) << date;  // YYYY-MM-DDThh:mm:ss + "\n"
    EXPECT_EQ(date.back(), '\n');
    std::tm parts {};
    EXPECT_NE(::strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &parts), nullptr) << date;
    // With -1, mktime finds out for itself whether daylight saving time was in force. The zero
    // left by the initialiser would put summer dates an hour off in zones that have it.
    parts.tm_isdst = -1;
    info.deletedAt = std::mktime(&parts);
    return info;
}

// Puts a trashed file back where its info file says, as a desktop's trash
// does, without replacing anything; `top` is the folder relative paths start
// from. Returns the restored path.
std::string restore(const std::string &trash, const std::string &trashedName, const std::string &top = {})
{
    const TrashInfo info = readInfo(trash + "/info/" + trashedName + ".trashinfo");
    // An absolute path is used as it is and `top` is ignored. A relative one is joined to it, so
    // "sub/f.txt" with top "/mnt" becomes "/mnt/sub/f.txt".
    const std::string target = info.path.front() == '/' ? info.path : top + "/" + info.path;
    // RENAME_NOREPLACE makes the rename fail when the target exists, so a restore that would
    // overwrite something fails the test.
    EXPECT_EQ(::renameat2(AT_FDCWD, (trash + "/files/" + trashedName).c_str(), AT_FDCWD, target.c_str(),
                          RENAME_NOREPLACE),
              0)
        << target;
    ::unlink((trash + "/info/" + trashedName + ".trashinfo").c_str());
    return target;
}

// Members are initialised in the order they are declared: m_data is built from m_root, and both
// m_dataHome and m_trash from m_data. Reordering them would read strings that are not yet
// constructed. Each test gets a new fixture, and so an empty trash unless it fills one itself.
class HomeTrash : public ::testing::Test {
protected:
    TempDir m_root;
    std::string m_data = m_root.folder() + "data";
    ScopedEnv m_dataHome {"XDG_DATA_HOME", m_data};
    std::string m_trash = m_data + "/Trash";
};

TEST_F(HomeTrash, TrashedFileHasACorrectInfoFileAndCanBeRestored)
{
    const std::string file = m_root.write("docs/report.txt", "hello");
    // The clock is read on both sides of the move. The record holds whole seconds, so the date may
    // equal either bound, and the checks below include both.
    const std::time_t before = std::time(nullptr);
    std::string trashedAs;
    const Status status = moveToTrash(file, {}, &trashedAs);
    const std::time_t after = std::time(nullptr);

    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(trashedAs, m_trash + "/files/report.txt");
    EXPECT_EQ(readFile(trashedAs), "hello");
    EXPECT_EQ(namesIn(m_trash + "/info"), std::vector<std::string>{"report.txt.trashinfo"});
    EXPECT_EQ(modeOf(m_trash), 0700u);

    const TrashInfo info = readInfo(m_trash + "/info/report.txt.trashinfo");
    EXPECT_EQ(info.path, realFolder(m_root.folder() + "docs") + "/report.txt");
    EXPECT_GE(info.deletedAt, before);
    EXPECT_LE(info.deletedAt, after);

    EXPECT_EQ(restore(m_trash, "report.txt"), info.path);
    EXPECT_EQ(readFile(file), "hello");
}

// The names aim at single weak spots. "%41.txt" must be recorded as "%2541.txt"; were its percent
// sign left alone, decoding would give "A.txt". The byte 0x5c inside the Shift-JIS name is a
// backslash in ASCII, yet here it is half of a character.
TEST_F(HomeTrash, NamesOfEveryKindAreRecordedByteForByte)
{
    // Shift-JIS names from old Windows disks are no valid UTF-8; they must
    // come back exactly as they were.
    const std::vector<std::string> names = {
        "a b%#?&=;+.txt", "\x83\x5c\x95\x5c.txt", "日本語.txt", "tab\there", "%41.txt",
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string file = m_root.write("in/" + name, "data of " + name);
        std::string trashedAs;
        ASSERT_TRUE(moveToTrash(file, {}, &trashedAs).ok());
        const std::string trashedName = trashedAs.substr(trashedAs.rfind('/') + 1);
        EXPECT_EQ(trashedName, name);
        // Restoring also empties the trash again before the next name.
        EXPECT_EQ(restore(m_trash, trashedName), realFolder(m_root.folder() + "in") + "/" + name);
        EXPECT_EQ(readFile(file), "data of " + name);
    }
}

// Each pair is checked in both directions, so the two functions must be exact inverses on these
// inputs. The encoder writes uppercase hex digits and leaves slashes alone, which keeps the path's
// folders apart.
TEST(TrashPathEscaping, KeepsOnlyUnreservedBytesAndSlashes)
{
    const struct {
        std::string plain;
        std::string escaped;
    } cases[] = {
        {"/home/u/a.txt", "/home/u/a.txt"},
        {"/x/a b", "/x/a%20b"},
        {"/x/100%", "/x/100%25"},
        {"/x/~a-b_c.d", "/x/~a-b_c.d"},
        {"/x/#?&=;+", "/x/%23%3F%26%3D%3B%2B"},
        {"/x/\x83\x5c", "/x/%83%5C"},
        {"/x/\xE6\x97\xA5", "/x/%E6%97%A5"},
        {"rel/\n", "rel/%0A"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(escapeTrashPath(c.plain), c.escaped);
        EXPECT_EQ(unescapeTrashPath(c.escaped), c.plain);
    }
    // Decoding also takes lowercase hex digits, which other programs may write.
    EXPECT_EQ(unescapeTrashPath("/x/%e6%97%a5"), "/x/\xE6\x97\xA5");
    // Sequences that are not a percent sign with two hex digits stay as they stand: "zz" is no hex
    // number, and "%4" is cut short by the end.
    EXPECT_EQ(unescapeTrashPath("/x/%zz%4"), "/x/%zz%4");
}

// The first file gets x.txt. The second finds that name taken and x.2.txt blocked by the orphan,
// so it becomes x.3.txt, and the third x.4.txt. A name is free only when files/ has no such entry,
// even if info/ knows nothing of it.
TEST_F(HomeTrash, SameNameTwiceKeepsBothAndNeverReplacesAnything)
{
    const std::string first = m_root.write("a/x.txt", "first");
    const std::string second = m_root.write("b/x.txt", "second");
    const std::string third = m_root.write("c/x.txt", "third");
    // A file in files/ without its info file (left by a crashed program)
    // still blocks its name.
    m_root.write("data/Trash/files/x.2.txt", "orphan");

    ASSERT_TRUE(moveToTrash(first).ok());
    ASSERT_TRUE(moveToTrash(second).ok());
    ASSERT_TRUE(moveToTrash(third).ok());

    EXPECT_EQ(namesIn(m_trash + "/files"), (std::vector<std::string>{"x.2.txt", "x.3.txt", "x.4.txt", "x.txt"}));
    EXPECT_EQ(readFile(m_trash + "/files/x.2.txt"), "orphan");
    EXPECT_EQ(namesIn(m_trash + "/info"),
              (std::vector<std::string>{"x.3.txt.trashinfo", "x.4.txt.trashinfo", "x.txt.trashinfo"}));
    // The contents read after these restores show that each info file belongs to its own data:
    // x.3.txt must go back to b/x.txt, not to a or c.
    restore(m_trash, "x.txt");
    restore(m_trash, "x.3.txt");
    restore(m_trash, "x.4.txt");
    EXPECT_EQ(readFile(first), "first");
    EXPECT_EQ(readFile(second), "second");
    EXPECT_EQ(readFile(third), "third");
}

// Two file operations may trash files of one name at once (the memory of
// the names taken is the program's, shared by both): each file gets a name
// of its own, and none is replaced.
TEST_F(HomeTrash, SameNamesFromTwoThreadsAtOnceEachGetTheirOwnName)
{
    constexpr int kEach = 40;
    std::vector<std::string> paths[2];
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < kEach; ++k)
            paths[t].push_back(m_root.write("t" + std::to_string(t) + "/" + std::to_string(k) + "/same.txt",
                                            std::to_string(t) + ":" + std::to_string(k)));
    // Each thread writes only to the slot of its own index, so no lock is needed. The main thread
    // reads the results after the joins.
    std::vector<std::string> trashed[2];
    int failed[2] = {0, 0};
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                // Results are appended in the order of the paths, so without failures entry k of
                // trashed[t] belongs to path k. The content check at the end relies on this.
                for (const std::string &path : paths[t]) {
                    std::string as;
                    if (moveToTrash(path, {}, &as).ok())
                        trashed[t].push_back(as);
                    else
                        ++failed[t];
                }
            });
        for (std::thread &thread : threads)
            thread.join();
    }
    EXPECT_EQ(failed[0] + failed[1], 0);
    EXPECT_EQ(namesIn(m_trash + "/files").size(), 2u * kEach);
    EXPECT_EQ(namesIn(m_trash + "/info").size(), 2u * kEach);
    for (int t = 0; t < 2; ++t) {
        // Fatal on purpose: the loop below indexes up to kEach and would run past a shorter
        // vector.
        ASSERT_EQ(trashed[t].size(), static_cast<std::size_t>(kEach));
        for (int k = 0; k < kEach; ++k)
            EXPECT_EQ(readFile(trashed[t][static_cast<std::size_t>(k)]), std::to_string(t) + ":" + std::to_string(k));
    }
}

TEST_F(HomeTrash, LongNamesAreShortenedToFitTheInfoFile)
{
    const std::string name = std::string(240, 'n') + ".txt";
    const std::string file = m_root.write("long/" + name, "long");
    std::string trashedAs;
    ASSERT_TRUE(moveToTrash(file, {}, &trashedAs).ok());
    const std::string trashedName = trashedAs.substr(trashedAs.rfind('/') + 1);
    // ".trashinfo" adds 10 bytes, and the info file's name must fit the usual limit of 255, which
    // leaves at most 245 for the trashed name.
    EXPECT_LT(trashedName.size() + 10, 256u);
    EXPECT_EQ(trashedName.substr(trashedName.size() - 4), ".txt");
    // Whatever name the file has in the trash, Path must hold the full original one, or a restore
    // would rename the file.
    EXPECT_EQ(readInfo(m_trash + "/info/" + trashedName + ".trashinfo").path,
              realFolder(m_root.folder() + "long") + "/" + name);
}

// The info folder is checked after each failure because a record without data would show up as a
// trashed file that cannot be restored.
TEST_F(HomeTrash, FailuresLeaveTheFileAndNoInfoBehind)
{
    // Gone before the trash got to it.
    Status status = moveToTrash(m_root.folder() + "missing.txt");
    EXPECT_EQ(status.code(), ENOENT);
    EXPECT_FALSE(status.message().empty());
    EXPECT_TRUE(namesIn(m_trash + "/info").empty());

    // A recorded origin must be absolute.
    const std::string file = m_root.write("keep.txt", "keep");
    EXPECT_EQ(moveToTrash(file, "relative/keep.txt").code(), EINVAL);
    EXPECT_EQ(readFile(file), "keep");
    EXPECT_TRUE(namesIn(m_trash + "/info").empty());
}

// The second argument replaces the file's own path in the record. The origin's folder is not
// created here, so it need not exist. Both paths end in entry.txt, so this test does not tell
// which of them gives the trashed name.
TEST_F(HomeTrash, RecordsTheOriginGivenForAStandIn)
{
    const std::string copy = m_root.write("private/entry.txt", "entry");
    const std::string origin = realFolder(m_root.folder()) + "/archives/sub/entry.txt";
    ASSERT_TRUE(moveToTrash(copy, origin).ok());
    EXPECT_EQ(readInfo(m_trash + "/info/entry.txt.trashinfo").path, origin);
}

// A trailing slash must not be doubled, and an empty or relative value falls back to the folder
// below HOME. The unset variable is checked separately at the end, since it is a different state
// from an empty one.
TEST(HomeTrashFolder, FollowsXdgDataHomeOnlyWhenAbsolute)
{
    const ScopedEnv home("HOME", "/home/someone");
    const struct {
        const char *dataHome;
        const char *trash;
    } cases[] = {
        {"/data/home", "/data/home/Trash"},
        {"/data/home/", "/data/home/Trash"},
        {"", "/home/someone/.local/share/Trash"},
        {"relative/dir", "/home/someone/.local/share/Trash"},
    };
    for (const auto &c : cases) {
        const ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(gravlin::homeTrashFolder(), c.trash) << c.dataHome;
    }
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(gravlin::homeTrashFolder(), "/home/someone/.local/share/Trash");
}

// A regular file in the middle of the path stops the trash folder from being created even for
// root, whom permission bits would not hold back.
TEST(HomeTrashUnusable, TheFileStaysAndTheFailureIsReported)
{
    TempDir root;
    root.write("blocker", "a regular file where the data folder should be");
    const ScopedEnv dataHome("XDG_DATA_HOME", root.folder() + "blocker/data");
    const std::string file = root.write("victim.txt", "still here");
    const Status status = moveToTrash(file);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.code(), ENOTDIR) << status.message();
    EXPECT_EQ(readFile(file), "still here");
}

// Files on another mount go to that mount's own trash, as the desktop's trash
// expects, with paths relative to the mount's top.
class MountTrash : public HomeTrash {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running at all where no tmpfs can be mounted.
        if (!m_mount.ok())
            GTEST_SKIP() << m_mount.why();
    }
    // Built after the base class's m_root, which it is given, and destroyed before it, so the
    // mount object never outlives the folder object.
    TmpfsMount m_mount {m_root, "disk"};
    std::string m_uid = std::to_string(::getuid());
};

TEST_F(MountTrash, FileGoesToTheTopTrashOfItsMountWithARelativePath)
{
    const std::string file = m_mount.folder() + "sub/f.txt";
    ::mkdir((m_mount.folder() + "sub").c_str(), 0755);
    gravlin::test::writeBytes(file, "on disk");

    std::string trashedAs;
    const Status status = moveToTrash(file, {}, &trashedAs);
    ASSERT_TRUE(status.ok()) << status.message();
    const std::string trash = m_mount.folder() + ".Trash-" + m_uid;
    EXPECT_EQ(trashedAs, trash + "/files/f.txt");
    EXPECT_EQ(modeOf(trash), 0700u);
    EXPECT_EQ(readInfo(trash + "/info/f.txt.trashinfo").path, "sub/f.txt");
    // The home trash must stay untouched: using it would mean copying the data to another file
    // system.
    EXPECT_FALSE(exists(m_trash + "/files"));

    restore(trash, "f.txt", m_mount.path());
    EXPECT_EQ(readFile(file), "on disk");
}

TEST_F(MountTrash, SharedTrashIsUsedOnlyWhenItIsARealFolderWithTheStickyBit)
{
    const struct {
        const char *what;
        mode_t mode;  // 0: a symbolic link to a sticky folder
        bool shared;
    } cases[] = {
        {"sticky shared folder", 01777, true},
        {"shared folder without sticky bit", 0777, false},
        {"symbolic link", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a mount of its own, so no trash folder is left over from the case before.
        // Since c is a reference into the array, &c - cases is its index, giving "case-0" to
        // "case-2".
        TmpfsMount disk(m_root, (std::string("case-") + std::to_string(&c - cases)).c_str());
        ASSERT_TRUE(disk.ok());
        const std::string shared = disk.folder() + ".Trash";
        // The mode is set by chmod because mkdir's is cut down by the umask. The link's target
        // does have the sticky bit, so only being a link can rule it out.
        if (c.mode != 0) {
            ::mkdir(shared.c_str(), 0700);
            ::chmod(shared.c_str(), c.mode);
        } else {
            ::mkdir((disk.folder() + "elsewhere").c_str(), 0700);
            ::chmod((disk.folder() + "elsewhere").c_str(), 01777);
            ::symlink("elsewhere", shared.c_str());
        }
        const std::string file = disk.folder() + "f.txt";
        gravlin::test::writeBytes(file, "x");

        std::string trashedAs;
        ASSERT_TRUE(moveToTrash(file, {}, &trashedAs).ok());
        // For user 1000 this is .Trash/1000 when the shared folder qualifies and .Trash-1000
        // beside it when not.
        const std::string expected = c.shared ? shared + "/" + m_uid : disk.folder() + ".Trash-" + m_uid;
        EXPECT_EQ(trashedAs, expected + "/files/f.txt");
        EXPECT_EQ(readInfo(expected + "/info/f.txt.trashinfo").path, "f.txt");
        // Nothing may have been written through the link.
        if (c.mode == 0) {
            EXPECT_TRUE(namesIn(disk.folder() + "elsewhere").empty());
        }
    }
}

TEST_F(MountTrash, ABindMountOfTheHomeFileSystemHasItsOwnTrash)
{
    // Same device as the home trash, but a rename out of a bind mount fails:
    // the file goes to the trash at the bind mount's top instead.
    const std::string inner = m_root.folder() + "inner";
    const std::string bound = m_root.folder() + "bound";
    ::mkdir(inner.c_str(), 0755);
    ::mkdir(bound.c_str(), 0755);
    if (::mount(inner.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount a folder: " << std::strerror(errno);
    // The destructor unmounts on every way out, including a failed ASSERT, and before the
    // fixture's temporary folder goes. MNT_DETACH lets this work even while something still uses
    // the mount.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount {bound};
    const std::string file = bound + "/f.txt";
    gravlin::test::writeBytes(file, "bound");

    std::string trashedAs;
    const Status status = moveToTrash(file, {}, &trashedAs);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(trashedAs, bound + "/.Trash-" + m_uid + "/files/f.txt");
    EXPECT_EQ(readInfo(bound + "/.Trash-" + m_uid + "/info/f.txt.trashinfo").path, "f.txt");
}

TEST_F(MountTrash, AReadOnlyFileSystemRefusesAndTheFileStays)
{
    const std::string file = m_mount.folder() + "f.txt";
    // The file has to be written before the mount turns read-only.
    gravlin::test::writeBytes(file, "read-only");
    if (!m_mount.makeReadOnly())
        GTEST_SKIP() << m_mount.why();

    const Status status = moveToTrash(file);
    // The refusal is reported as it is, with no fallback to the home trash, as the last check
    // confirms.
    EXPECT_EQ(status.code(), EROFS) << status.message();
    EXPECT_EQ(readFile(file), "read-only");
    EXPECT_FALSE(exists(m_trash + "/files"));
}

} // namespace
