// The result session's store: what it keeps, how marks reach the disk, what a
// kill leaves, the check of an opened result against the disk, and the files
// it refuses.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <signal.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/file_identity.h"
#include "search/found_file_list.h"
#include "search/scan_entry.h"
#include "session/disk_check.h"
#include "session/messages.h"
#include "session/session_paths.h"
#include "session/session_store.h"
#include "deep_folder.h"
#include "fileops_support.h"
#include "test_support.h"

using namespace gravlin;
using gravlin::test::TempDir;
using gravlin::test::TmpfsMount;

namespace {

// An entry for a file on disk as the scan adds it: its size and its DOS
// date-time from lstat.
void addFound(TFile &list, const std::string &folder, const std::string &name)
{
    struct stat info {};
    ASSERT_EQ(::lstat((folder + name).c_str(), &info), 0) << folder + name;
    list.AddFile(name, folder, info.st_size, scan::dosDate(info.st_mtim.tv_sec));
}

void record(TFile &list, int index, const std::string &path)
{
    const auto identity = identityAt(path);
    ASSERT_TRUE(identity) << path;
    list.SetIdentity(index, *identity);
}

// A list of @p count entries that all name one real file, so that the check
// against the disk keeps every one.
TFile listOnOneFile(const TempDir &dir, int count)
{
    dir.write("same.bin", "content");
    TFile list;
    for (int i = 0; i < count; ++i)
        addFound(list, dir.folder(), "same.bin");
    return list;
}

std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs one query of one number on a database, outside the store.
int64_t queryNumber(const std::string &path, const char *sql)
{
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

std::string integrityOf(const std::string &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *stmt = nullptr;
    std::string answer = "no answer";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        answer = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return answer;
}

void runSql(const std::string &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::vector<bool> loadedMarks(const std::string &path)
{
    SessionStore store;
    EXPECT_EQ(store.open(path), SessionOpen::Opened);
    TFile list;
    SessionMeta meta;
    DiskCheck check;
    EXPECT_EQ(store.load(list, meta, check), SessionLoad::Loaded);
    return gravlin::test::marksOf(list);
}

class SessionStoreTest : public ::testing::Test {
protected:

    TempDir m_dir;
    gravlin::test::ScopedEnv m_stateHome {"XDG_STATE_HOME", (m_dir.path() / "state").string()};
};

TEST_F(SessionStoreTest, SessionsLiveInTheStateFolder)
{
    const std::string state = (m_dir.path() / "state").string();
    EXPECT_EQ(sessionFolder(), state + "/gravlin/");
    EXPECT_EQ(lastSessionPath(), state + "/gravlin/last-result.db");
    // Any name makes a file of its own in that folder, never one elsewhere.
    struct Named {
        std::string name;
        std::string file;
    };
    for (const Named &named : std::vector<Named>{{"写真 2026", "named-写真 2026.db"},
                                                 {"../up", "named-%2E.%2Fup.db"},
                                                 {"a/b", "named-a%2Fb.db"},
                                                 {"100%", "named-100%25.db"},
                                                 {"100%25", "named-100%2525.db"}})
        EXPECT_EQ(namedSessionPath(named.name), state + "/gravlin/" + named.file) << named.name;

    // A relative XDG_STATE_HOME is to be ignored: the home folder's default.
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    const char *home = std::getenv("HOME");
    ASSERT_TRUE(home);
    EXPECT_EQ(sessionFolder(), std::string(home) + "/.local/state/gravlin/");
}

TEST_F(SessionStoreTest, ListMarksGroupsIdentitiesArchivesAndMetaComeBack)
{
    const std::string a = m_dir.folder() + "a/";
    const std::string b = m_dir.folder() + "b/";
    m_dir.write("a/one.txt", "same bytes");
    m_dir.write("b/one.txt", "same bytes");
    // A name of bytes that are no UTF-8, and one of an empty extension.
    m_dir.write("a/\x82\xa0\xff.bin", "x");
    m_dir.write("b/plain", "");
    m_dir.write("b/pack.lzh", "an archive's bytes");

    TFile list;
    addFound(list, a, "one.txt");
    addFound(list, b, "one.txt");
    addFound(list, a, "\x82\xa0\xff.bin");
    addFound(list, b, "plain");
    // Two entries of one archive, the second of a repeated stored name.
    list.AddFile("dir/entry.txt", b + "pack.lzh", 123456789012, 0x5a216000);
    list.AddFile("dir/entry.txt\\#2", b + "pack.lzh", 7, 0x5a216001);
    list.Items(0).ContentGroup = 1;
    list.Items(1).ContentGroup = 1;
    list.Items(4).ContentGroup = 2;
    list.Items(5).ContentGroup = 2;
    record(list, 0, a + "one.txt");
    record(list, 1, b + "one.txt");
    record(list, 4, b + "pack.lzh");
    record(list, 5, b + "pack.lzh");
    list.Select(1);
    list.Select(2);
    list.Select(5);
    list.SortKey = SortBy::Content;
    list.Ascending = true;
    list.HasContentGroups = true;

    SessionMeta meta;
    meta.condition.sameName = true;
    meta.condition.andSameContent = true;
    meta.condition.wantedName = true;
    meta.condition.namePattern = QStringLiteral("*.jpg;写真*");
    meta.condition.notMatching = true;
    meta.condition.wantedSize = true;
    meta.condition.sizeComparator = Comparator::GreaterOrEqual;
    meta.condition.sizeBytes = int64_t{5} << 33;
    meta.condition.wantedDate = true;
    meta.condition.dateComparator = std::nullopt;
    meta.condition.day = QDate(2026, 12, 31);
    meta.condition.autoSelect = AutoSelectMode::OutsideFolders;
    meta.condition.folders = {QStringLiteral("/home/u/写真/"), QStringLiteral("/")};
    meta.folders = {a, b, "/\xff/"};
    meta.options.subfolders = true;
    meta.options.archives = true;
    meta.searchedAt = 1'767'000'000;

    const std::string path = lastSessionPath();
    {
        SessionStore store;
        ASSERT_EQ(store.open(path), SessionOpen::Opened);
        EXPECT_FALSE(store.hasResult());
        ASSERT_TRUE(store.saveWhole(list, meta));
        EXPECT_TRUE(store.hasResult());
    }
    // Each folder (an archive too) is one row, however many entries it holds.
    EXPECT_EQ(queryNumber(path, "SELECT count(*) FROM folder"), 3);
    EXPECT_EQ(queryNumber(path, "SELECT count(*) FROM folder WHERE archive = 1"), 1);

    SessionStore store;
    ASSERT_EQ(store.open(path), SessionOpen::Opened);
    TFile loaded;
    SessionMeta back;
    DiskCheck check;
    ASSERT_EQ(store.load(loaded, back, check), SessionLoad::Loaded);
    EXPECT_EQ(check.dropped, 0u);
    EXPECT_TRUE(check.changed.empty());

    ASSERT_EQ(loaded.Count(), list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        SCOPED_TRACE(i);
        const TAFile &was = list.Items(i);
        const TAFile &now = loaded.Items(i);
        EXPECT_EQ(now.Name.str(), was.Name.str());
        EXPECT_EQ(now.Path.str(), was.Path.str());
        EXPECT_EQ(now.Size, was.Size);
        EXPECT_EQ(now.Date, was.Date);
        EXPECT_EQ(now.Selected, was.Selected);
        EXPECT_EQ(now.ContentGroup, was.ContentGroup);
        ASSERT_EQ(loaded.IdentityOf(i) != nullptr, list.IdentityOf(i) != nullptr);
        if (list.IdentityOf(i)) {
            EXPECT_TRUE(*loaded.IdentityOf(i) == *list.IdentityOf(i));
        }
    }
    // The files of one folder share one text again.
    EXPECT_EQ(loaded.Items(1).Path.data(), loaded.Items(3).Path.data());
    EXPECT_EQ(loaded.SortKey, SortBy::Content);
    EXPECT_TRUE(loaded.Ascending);
    EXPECT_TRUE(loaded.HasContentGroups);

    const Condition &c = back.condition;
    EXPECT_TRUE(c.sameName);
    EXPECT_FALSE(c.andSameSize);
    EXPECT_TRUE(c.andSameContent);
    EXPECT_FALSE(c.sameContent);
    EXPECT_TRUE(c.wantedName);
    EXPECT_EQ(c.namePattern, meta.condition.namePattern);
    EXPECT_TRUE(c.notMatching);
    EXPECT_TRUE(c.wantedSize);
    EXPECT_EQ(c.sizeComparator, Comparator::GreaterOrEqual);
    EXPECT_EQ(c.sizeBytes, meta.condition.sizeBytes);
    EXPECT_TRUE(c.wantedDate);
    EXPECT_EQ(c.dateComparator, std::nullopt);
    EXPECT_EQ(c.day, QDate(2026, 12, 31));
    EXPECT_EQ(c.autoSelect, AutoSelectMode::OutsideFolders);
    EXPECT_EQ(c.folders, meta.condition.folders);
    EXPECT_EQ(back.folders, meta.folders);
    EXPECT_TRUE(back.options.subfolders);
    EXPECT_TRUE(back.options.archives);
    EXPECT_EQ(back.searchedAt, meta.searchedAt);
}

TEST_F(SessionStoreTest, AnEmptySessionAndAnEmptyListLoadAsSuch)
{
    SessionStore store;
    ASSERT_EQ(store.open(lastSessionPath()), SessionOpen::Opened);
    TFile list = listOnOneFile(m_dir, 3);
    SessionMeta meta;
    DiskCheck check;
    EXPECT_EQ(store.load(list, meta, check), SessionLoad::Empty);
    EXPECT_EQ(list.Count(), 0);

    ASSERT_TRUE(store.saveWhole(TFile(), meta));
    EXPECT_EQ(store.load(list, meta, check), SessionLoad::Loaded);
    EXPECT_EQ(list.Count(), 0);
}

// Mark changes queued one way or another end up in the session as the last
// of them left each entry, across blocks of marks, once flushed.
TEST_F(SessionStoreTest, QueuedMarksAreWrittenInTheirOrder)
{
    constexpr int kCount = 9000;   // three blocks of marks, the last one part full
    struct Case {
        const char *name;
        std::function<void(SessionStore &, std::vector<bool> &)> change;
    };
    auto mark = [](SessionStore &store, std::vector<bool> &expected, int at, bool on) {
        store.setMark(at, on);
        expected[static_cast<std::size_t>(at)] = on;
    };
    const std::vector<Case> cases = {
        {"single marks in every block, one taken back",
         [&](SessionStore &s, std::vector<bool> &e) {
             for (int at : {0, 63, 64, 4095, 4096, 8999})
                 mark(s, e, at, true);
             mark(s, e, 4095, false);
         }},
        {"many at once, then one more",
         [&](SessionStore &s, std::vector<bool> &e) {
             std::vector<MarkChange> changes;
             for (uint32_t at = 100; at < 5000; at += 7) {
                 changes.push_back({at, true});
                 e[at] = true;
             }
             changes.push_back({100, false});
             e[100] = false;
             s.setMarks(std::move(changes));
             mark(s, e, 8000, true);
         }},
        {"all marked, then some taken back",
         [&](SessionStore &s, std::vector<bool> &e) {
             mark(s, e, 5, true);
             s.setAllMarks(true);
             e.assign(e.size(), true);
             mark(s, e, 0, false);
             mark(s, e, 8191, false);
         }},
        {"marks, then all cleared, then one",
         [&](SessionStore &s, std::vector<bool> &e) {
             mark(s, e, 1, true);
             mark(s, e, 7000, true);
             s.setAllMarks(false);
             e.assign(e.size(), false);
             mark(s, e, 4097, true);
         }},
        {"positions beyond the list name nothing",
         [&](SessionStore &s, std::vector<bool> &e) {
             s.setMark(kCount, true);
             s.setMark(-1, true);
             s.setMarks({{kCount + 5000, true}});
             mark(s, e, 2, true);
         }},
    };
    TFile list = listOnOneFile(m_dir, kCount);
    list.Select(3);   // a mark the list carries when saved
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool closeInsteadOfFlush : {false, true}) {
            const std::string path = namedSessionPath(c.name);
            std::vector<bool> expected(kCount, false);
            expected[3] = true;
            {
                SessionStore store;
                ASSERT_EQ(store.open(path), SessionOpen::Opened);
                ASSERT_TRUE(store.saveWhole(list, SessionMeta{}));
                c.change(store, expected);
                if (!closeInsteadOfFlush) {
                    EXPECT_TRUE(store.flush());
                }
                EXPECT_FALSE(store.writeFailed());
                // Once flushed, another reader sees the marks with the
                // store still open.
                if (!closeInsteadOfFlush) {
                    int64_t marked = 0;
                    for (bool m : expected)
                        marked += m;
                    const int64_t blocks = queryNumber(path, "SELECT count(*) FROM mark_block");
                    EXPECT_EQ(blocks > 0, marked > 0);
                }
            }
            EXPECT_EQ(loadedMarks(path), expected) << (closeInsteadOfFlush ? "closed" : "flushed");
            std::filesystem::remove(path);
        }
    }
}

// A save replaces what the session held, marks queued before it included:
// they concern the list saved, which carries its own marks.
TEST_F(SessionStoreTest, ASaveTakesThePlaceOfMarksQueuedBefore)
{
    TFile list = listOnOneFile(m_dir, 10);
    SessionStore store;
    ASSERT_EQ(store.open(lastSessionPath()), SessionOpen::Opened);
    ASSERT_TRUE(store.saveWhole(list, SessionMeta{}));
    store.setMark(0, true);
    store.setAllMarks(true);
    list.Select(9);
    ASSERT_TRUE(store.saveWhole(list, SessionMeta{}));
    EXPECT_TRUE(store.flush());
    store.close();
    std::vector<bool> expected(10, false);
    expected[9] = true;
    EXPECT_EQ(loadedMarks(lastSessionPath()), expected);
}

// A child process writes marks and is killed with SIGKILL: once after a
// flush while it goes on writing, once with a batch of marks written but not
// committed. Every mark flushed before is there, the marks after are a
// prefix of those it queued (commits whole, in order), an uncommitted batch
// is not, and the file passes SQLite's integrity check.
TEST_F(SessionStoreTest, AKilledWriterLeavesEveryFlushedMarkAndASoundFile)
{
    constexpr int kCount = 9000;
    constexpr int kFlushedFirst = 300;
    const TFile list = listOnOneFile(m_dir, kCount);
    const std::string path = lastSessionPath();
    for (const bool beforeACommit : {false, true}) {
        SCOPED_TRACE(beforeACommit ? "a batch written, not committed" : "writing on after a flush");
        std::filesystem::remove(path);
        gravlin::test::killWhenSignalled([&](int signalFd) {
            SessionStore store;
            if (store.open(path) != SessionOpen::Opened || !store.saveWhole(list, SessionMeta{}))
                return;
            for (int at = 0; at < kFlushedFirst; ++at)
                store.setMark(at, true);
            if (!store.flush())
                return;
            if (beforeACommit) {
                setSessionWriteHookForTesting([&](SessionWriteStep step, uint64_t) {
                    if (step == SessionWriteStep::MarksWritten) {
                        gravlin::test::signalParent(signalFd);
                        for (;;)
                            ::pause();
                    }
                });
            } else {
                gravlin::test::signalParent(signalFd);
            }
            // Goes on writing until it is killed: single marks, a flush now
            // and then.
            for (int at = kFlushedFirst; at < kCount; ++at) {
                store.setMark(at, true);
                if (at % 97 == 0)
                    store.flush();
            }
            for (;;)
                ::pause();
        });

        EXPECT_EQ(integrityOf(path), "ok");
        const std::vector<bool> marks = loadedMarks(path);
        ASSERT_EQ(marks.size(), static_cast<std::size_t>(kCount));
        int prefix = 0;
        while (prefix < kCount && marks[static_cast<std::size_t>(prefix)])
            ++prefix;
        if (beforeACommit)
            EXPECT_EQ(prefix, kFlushedFirst);
        else
            EXPECT_GE(prefix, kFlushedFirst);
        for (int at = prefix; at < kCount; ++at)
            ASSERT_FALSE(marks[static_cast<std::size_t>(at)]) << "a mark beyond the prefix at " << at;
    }
}

// A child saves a second list over the first and is killed in the middle of
// it, at the first entry and after so many that SQLite has written pages of
// the transaction into its log: the session holds the first list whole.
TEST_F(SessionStoreTest, AKillDuringASaveLeavesThePreviousListWhole)
{
    const TFile few = listOnOneFile(m_dir, 3000);
    TFile many = listOnOneFile(m_dir, 200000);
    for (int i = 0; i < many.Count(); ++i)
        many.Select(i);
    const std::string path = lastSessionPath();
    for (const uint64_t killedAt : {uint64_t{0}, uint64_t{190000}}) {
        SCOPED_TRACE(killedAt);
        std::filesystem::remove(path);
        gravlin::test::killWhenSignalled([&](int signalFd) {
            SessionStore store;
            if (store.open(path) != SessionOpen::Opened || !store.saveWhole(few, SessionMeta{}))
                return;
            setSessionWriteHookForTesting([&](SessionWriteStep step, uint64_t position) {
                if (step == SessionWriteStep::EntryWritten && position == killedAt) {
                    gravlin::test::signalParent(signalFd);
                    for (;;)
                        ::pause();
                }
            });
            store.saveWhole(many, SessionMeta{});
        });
        EXPECT_EQ(integrityOf(path), "ok");
        EXPECT_EQ(loadedMarks(path), std::vector<bool>(3000, false));
    }
}

// Between save and open, files are changed, replaced and removed: what is
// gone leaves the list (counted and named), what changed is flagged, and the
// session then holds the list as loaded, so that a mark by position reaches
// the right entry.
TEST_F(SessionStoreTest, TheCheckAgainstTheDiskDropsWhatIsGoneAndFlagsWhatChanged)
{
    enum class Expect { Same, Changed, Gone };
    struct Case {
        const char *name;
        bool compared;                                     // with a recorded identity
        std::function<void(const std::string &path)> then; // what happens to the file
        Expect expect;
    };
    auto rewriteKeepingTimes = [](const std::string &path) {
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "other bytes";   // same length
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    auto replace = [](const std::string &path) {
        const std::string other = path + ".new";
        std::ofstream(other, std::ios::binary) << "same bytes!";
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
        ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    };
    auto grow = [](const std::string &path) { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; };
    auto moveTimeBack = [](const std::string &path) {
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        timespec times[2] = {before.st_atim, before.st_mtim};
        times[1].tv_sec -= 3600;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    auto remove = [](const std::string &path) { ASSERT_EQ(::unlink(path.c_str()), 0); };
    auto folderInPlace = [](const std::string &path) {
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    };
    auto linkInPlace = [](const std::string &path) {
        const std::string aside = path + ".kept";
        ASSERT_EQ(::rename(path.c_str(), aside.c_str()), 0);
        ASSERT_EQ(::symlink(aside.c_str(), path.c_str()), 0);
    };
    auto untouched = [](const std::string &) {};

    const std::vector<Case> cases = {
        {"compared, untouched", true, untouched, Expect::Same},
        {"compared, rewritten with its times put back", true, rewriteKeepingTimes, Expect::Changed},
        {"compared, another file renamed over it", true, replace, Expect::Changed},
        {"compared, grown", true, grow, Expect::Changed},
        {"compared, removed", true, remove, Expect::Gone},
        {"never compared, untouched", false, untouched, Expect::Same},
        {"never compared, rewritten with its times put back", false, rewriteKeepingTimes, Expect::Same},
        {"never compared, grown", false, grow, Expect::Changed},
        {"never compared, an hour older", false, moveTimeBack, Expect::Changed},
        {"never compared, removed", false, remove, Expect::Gone},
        {"never compared, a folder in its place", false, folderInPlace, Expect::Gone},
        {"never compared, a symbolic link in its place", false, linkInPlace, Expect::Gone},
    };
    struct ArchiveCase {
        const char *name;
        bool compared;
        std::function<void(const std::string &path)> then;
        Expect expect;
    };
    const std::vector<ArchiveCase> archiveCases = {
        {"compared entry, archive untouched", true, untouched, Expect::Same},
        {"compared entry, archive rewritten", true, rewriteKeepingTimes, Expect::Changed},
        {"compared entry, archive removed", true, remove, Expect::Gone},
        {"entry never compared, archive grown", false, grow, Expect::Same},
        {"entry never compared, archive removed", false, remove, Expect::Gone},
    };

    TFile list;
    std::vector<std::string> names;
    std::vector<Expect> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "file" + std::to_string(i);
        m_dir.write("files/" + name, "same bytes!");
        addFound(list, m_dir.folder() + "files/", name);
        if (cases[i].compared)
            record(list, list.Count() - 1, m_dir.folder() + "files/" + name);
        names.push_back("files/" + name);
        expected.push_back(cases[i].expect);
    }
    for (std::size_t i = 0; i < archiveCases.size(); ++i) {
        const std::string archive = m_dir.write("packs/pack" + std::to_string(i) + ".lzh", "archive bytes");
        // Two entries of each archive: both go or stay together.
        for (const char *entry : {"a.txt", "b/c.txt"}) {
            list.AddFile(entry, archive, 5, 0x5a216000);
            if (archiveCases[i].compared)
                record(list, list.Count() - 1, archive);
            names.push_back("packs/pack" + std::to_string(i) + ".lzh/" + entry);
            expected.push_back(archiveCases[i].expect);
        }
    }
    // A folder that goes takes its files along, as does one that a file
    // took the place of.
    for (const char *folder : {"vanished/", "now a file/"}) {
        for (const char *name : {"x", "y"}) {
            m_dir.write(std::string(folder) + name, "bytes");
            addFound(list, m_dir.folder() + folder, name);
            names.push_back(std::string(folder) + name);
            expected.push_back(Expect::Gone);
        }
    }
    // Every entry is marked, so that the marks show which rows moved.
    for (int i = 0; i < list.Count(); ++i)
        list.Select(i);

    const std::string path = lastSessionPath();
    {
        SessionStore store;
        ASSERT_EQ(store.open(path), SessionOpen::Opened);
        ASSERT_TRUE(store.saveWhole(list, SessionMeta{}));
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].then(m_dir.folder() + "files/file" + std::to_string(i));
    for (std::size_t i = 0; i < archiveCases.size(); ++i)
        archiveCases[i].then(m_dir.folder() + "packs/pack" + std::to_string(i) + ".lzh");

    std::filesystem::remove_all(m_dir.path() / "vanished");
    std::filesystem::remove_all(m_dir.path() / "now a file");
    m_dir.write("now a file", "bytes");
    std::vector<std::string> keptNames, changedNames, droppedNames;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (expected[i] == Expect::Gone)
            droppedNames.push_back(m_dir.folder() + names[i]);
        else
            keptNames.push_back(m_dir.folder() + names[i]);
        if (expected[i] == Expect::Changed)
            changedNames.push_back(m_dir.folder() + names[i]);
    }
    auto shown = [](const TAFile &entry) {
        return entry.Path.ends_with('/') ? entry.Path + entry.Name : entry.Path + "/" + entry.Name;
    };

    {
        SessionStore store;
        ASSERT_EQ(store.open(path), SessionOpen::Opened);
        TFile loaded;
        SessionMeta meta;
        DiskCheck check;
        ASSERT_EQ(store.load(loaded, meta, check), SessionLoad::Loaded);
        EXPECT_EQ(check.dropped, droppedNames.size());
        const std::vector<std::string> firstDropped(droppedNames.begin(),
                                                    droppedNames.begin()
                                                        + static_cast<std::ptrdiff_t>(std::min(droppedNames.size(), DiskCheck::kNamedDropped)));
        EXPECT_EQ(check.droppedNamed, firstDropped);
        std::vector<std::string> loadedNames, flagged;
        for (const TAFile &entry : loaded)
            loadedNames.push_back(shown(entry));
        for (int at : check.changed)
            flagged.push_back(shown(loaded.Items(at)));
        EXPECT_EQ(loadedNames, keptNames);
        EXPECT_EQ(flagged, changedNames);
        store.setMark(loaded.Count() - 1, false);
        ASSERT_TRUE(store.flush());
    }
    // The session holds the list as loaded: the mark taken back by its new
    // position is the last kept entry's, and nothing gone comes back.
    SessionStore store;
    ASSERT_EQ(store.open(path), SessionOpen::Opened);
    TFile again;
    SessionMeta meta;
    DiskCheck check;
    ASSERT_EQ(store.load(again, meta, check), SessionLoad::Loaded);
    EXPECT_EQ(check.dropped, 0u);
    ASSERT_EQ(again.Count(), static_cast<int>(keptNames.size()));
    std::vector<bool> marks(keptNames.size(), true);
    marks.back() = false;
    EXPECT_EQ(gravlin::test::marksOf(again), marks);
    EXPECT_EQ(shown(again.Items(again.Count() - 1)), keptNames.back());
}

// A list sorted by name has the files of each folder all over it: the check
// still opens each folder once (once more at most where the list is shared
// out between threads), and says what it found of each entry at the
// entry's own position.
TEST_F(SessionStoreTest, TheCheckOpensEachFolderOnceWhateverTheListsOrder)
{
    struct Case {
        int filesPerFolder;
        unsigned threads;
    };
    // Lists under 4,096 entries a thread are checked on one.
    for (const Case c : {Case{6, 1}, Case{3000, 4}}) {
        SCOPED_TRACE(std::to_string(c.filesPerFolder) + " files a folder, " + std::to_string(c.threads) + " threads");
        TempDir dir;
        const std::vector<std::string> folders = {"one/", "two/", "three/"};
        std::vector<FolderText> texts;
        for (const std::string &folder : folders)
            texts.emplace_back(dir.folder() + folder);
        // By name: one/f0, two/f0, three/f0, one/f1, ...
        TFile list;
        for (int i = 0; i < c.filesPerFolder; ++i) {
            for (std::size_t f = 0; f < folders.size(); ++f) {
                const std::string name = "f" + std::to_string(1000000 + i);
                dir.write(folders[f] + name, "bytes");
                list.AddFile(NameText(name), texts[f], 5, 0);
            }
        }
        for (int i = 0; i < list.Count(); ++i) {
            struct stat info {};
            ASSERT_EQ(::lstat((list.Items(i).Path + list.Items(i).Name).c_str(), &info), 0);
            list.Items(i).Date = scan::dosDate(info.st_mtim.tv_sec);
        }
        // The second entry of "two" goes, the last of "three" grows.
        const int gone = 3 + 1;
        const int grown = list.Count() - 1;
        ASSERT_EQ(::unlink((list.Items(gone).Path + list.Items(gone).Name).c_str()), 0);
        std::ofstream(list.Items(grown).Path + list.Items(grown).Name, std::ios::app) << "more";
        const std::string grownName = list.Items(grown).Path + list.Items(grown).Name;

        std::mutex lock;
        std::map<std::string, int> opened;
        setFolderOpenHookForTesting([&](const std::string &folder) {
            const std::lock_guard held(lock);
            ++opened[folder];
        });
        const DiskCheck check = checkAgainstDisk(list, c.threads);
        setFolderOpenHookForTesting({});

        EXPECT_EQ(check.dropped, 1u);
        ASSERT_EQ(list.Count(), 3 * c.filesPerFolder - 1);
        ASSERT_EQ(check.changed, std::vector<int>({list.Count() - 1}));
        EXPECT_EQ(list.Items(list.Count() - 1).Path + list.Items(list.Count() - 1).Name, grownName);
        int opens = 0;
        for (const auto &[folder, times] : opened)
            opens += times;
        EXPECT_EQ(opened.size(), folders.size());
        EXPECT_LE(opens, static_cast<int>(folders.size() + c.threads - 1));
    }
}

// Files beyond the system's path limit are checked as well: one that stays
// is kept unchanged, one removed is dropped (a plain lstat of their paths
// would only say that the name is too long).
TEST_F(SessionStoreTest, TheCheckReachesFilesBeyondThePathLimit)
{
    gravlin::test::DeepFolder deep(m_dir.folder());
    ASSERT_TRUE(deep.complete());
    TFile list;
    for (const char *name : {"kept.txt", "compared.txt", "gone.txt"}) {
        deep.write(name, "deep bytes");
        struct stat info {};
        ASSERT_EQ(::fstatat(deep.bottomFd(), name, &info, AT_SYMLINK_NOFOLLOW), 0);
        list.AddFile(name, deep.bottom(), info.st_size, scan::dosDate(info.st_mtim.tv_sec));
    }
    record(list, 1, deep.bottom() + "compared.txt");
    {
        SessionStore store;
        ASSERT_EQ(store.open(lastSessionPath()), SessionOpen::Opened);
        ASSERT_TRUE(store.saveWhole(list, SessionMeta{}));
    }
    ASSERT_EQ(::unlinkat(deep.bottomFd(), "gone.txt", 0), 0);

    SessionStore store;
    ASSERT_EQ(store.open(lastSessionPath()), SessionOpen::Opened);
    TFile loaded;
    SessionMeta meta;
    DiskCheck check;
    ASSERT_EQ(store.load(loaded, meta, check), SessionLoad::Loaded);
    EXPECT_EQ(check.dropped, 1u);
    EXPECT_TRUE(check.changed.empty());
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.Items(0).Name.str(), "kept.txt");
    EXPECT_EQ(loaded.Items(1).Name.str(), "compared.txt");
}

// Files the store does not take: each refused with its own outcome, left
// byte for byte as it was, and refused again the next time.
TEST_F(SessionStoreTest, DamagedForeignAndNewerFilesAreRefusedAndLeftAlone)
{
    const TFile list = listOnOneFile(m_dir, 9000);
    auto savedSession = [&](const std::string &path) {
        SessionStore store;
        ASSERT_EQ(store.open(path), SessionOpen::Opened);
        ASSERT_TRUE(store.saveWhole(list, SessionMeta{}));
    };
    struct Case {
        const char *name;
        std::function<void(const std::string &path)> make;
        SessionOpen expect;
    };
    const std::vector<Case> cases = {
        {"a text file", [](const std::string &p) { std::ofstream(p) << "no database at all\n"; },
         SessionOpen::Damaged},
        {"a session cut short",
         [&](const std::string &p) {
             savedSession(p);
             std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
         },
         SessionOpen::Damaged},
        {"a session with a page overwritten",
         [&](const std::string &p) {
             savedSession(p);
             const int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             const std::string junk(4096, '\x55');
             // The third page: the tables' roots lie in the first pages.
             ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 2 * 4096), 4096);
             ::close(fd);
         },
         SessionOpen::Damaged},
        {"another program's database",
         [](const std::string &p) { runSql(p, "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
                                               "INSERT INTO notes (text) VALUES ('mine');"); },
         SessionOpen::Foreign},
        {"a database of another program with our table names",
         [](const std::string &p) { runSql(p, "PRAGMA application_id = 7; CREATE TABLE entry (x);"); },
         SessionOpen::Foreign},
        {"a session of a later version",
         [&](const std::string &p) {
             savedSession(p);
             runSql(p, "PRAGMA user_version = 2;");
         },
         SessionOpen::Newer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = namedSessionPath(c.name);
        std::filesystem::create_directories(sessionFolder());
        c.make(path);
        // Nothing beside it (a log of SQLite's) is left to change it.
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        const std::string before = fileBytes(path);
        for (int attempt = 0; attempt < 2; ++attempt) {
            SessionStore store;
            EXPECT_EQ(store.open(path), c.expect);
            EXPECT_FALSE(store.isOpen());
            EXPECT_FALSE(store.saveWhole(list, SessionMeta{}));
        }
        EXPECT_EQ(fileBytes(path), before);
        // The message names the file and says that the program goes on.
        const QString text = session_messages::openRefused(c.expect, path);
        EXPECT_TRUE(text.contains(QString::fromUtf8(path.c_str())));
        EXPECT_TRUE(text.contains(QString::fromUtf8(session_messages::kGoingOnWithout)));
    }
}

TEST_F(SessionStoreTest, EachRefusalHasItsOwnText)
{
    const std::vector<SessionOpen> outcomes = {SessionOpen::Damaged, SessionOpen::Foreign, SessionOpen::Newer,
                                               SessionOpen::Locked, SessionOpen::Unavailable};
    std::set<QString> texts;
    for (SessionOpen outcome : outcomes)
        texts.insert(session_messages::openRefused(outcome, "/x"));
    EXPECT_EQ(texts.size(), outcomes.size());

    DiskCheck check;
    EXPECT_TRUE(session_messages::checkReport(check).isEmpty());
    check.dropped = 7;
    check.droppedNamed = {"/a/gone.txt"};
    check.changed = {1, 2};
    const QString report = session_messages::checkReport(check);
    EXPECT_TRUE(report.startsWith(QStringLiteral("7") + QString::fromUtf8(session_messages::kDroppedSuffix)));
    EXPECT_TRUE(report.contains(QStringLiteral("/a/gone.txt")));
    EXPECT_TRUE(report.endsWith(QStringLiteral("2") + QString::fromUtf8(session_messages::kChangedSuffix)));
}

TEST_F(SessionStoreTest, AFolderThatCannotBeMadeLeavesTheStoreClosed)
{
    m_dir.write("state", "a file where the folder should be");
    SessionStore store;
    EXPECT_EQ(store.open(lastSessionPath()), SessionOpen::Unavailable);
    EXPECT_FALSE(store.isOpen());
}

// On a full disk a commit of marks fails and is told; the marks stay in the
// store and go in with the next commit once there is room again. A save
// that fails there keeps later marks off the list saved before.
TEST_F(SessionStoreTest, AFullDiskIsToldAndLosesNoMarkNorMisplacesOne)
{
    TmpfsMount small(m_dir, "small", "2m");
    if (!small.ok())
        GTEST_SKIP() << small.why();
    const std::string path = small.folder() + "result.db";
    const TFile list = listOnOneFile(m_dir, 9000);
    SessionStore store;
    ASSERT_EQ(store.open(path), SessionOpen::Opened);
    ASSERT_TRUE(store.saveWhole(list, SessionMeta{}));
    ASSERT_TRUE(store.flush());

    const std::string filler = small.folder() + "filler";
    auto fill = [&] {
        const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
        ::close(fd);
    };
    fill();
    store.setMark(10, true);
    store.setMark(8999, true);
    EXPECT_FALSE(store.flush());
    EXPECT_TRUE(store.writeFailed());

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    store.setMark(4100, true);
    EXPECT_TRUE(store.flush());
    EXPECT_FALSE(store.writeFailed());

    // A save that fails leaves the list before whole, and no mark lands on
    // it afterwards: positions given now are those of the list not saved.
    fill();
    const TFile other = listOnOneFile(m_dir, 20000);
    EXPECT_FALSE(store.saveWhole(other, SessionMeta{}));
    EXPECT_TRUE(store.writeFailed());
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    store.setMark(0, true);
    store.setMark(15000, true);
    EXPECT_FALSE(store.flush());
    store.close();

    std::vector<bool> expected(9000, false);
    expected[10] = expected[4100] = expected[8999] = true;
    EXPECT_EQ(loadedMarks(path), expected);
}

// Two stores never write one session: a second one, in this process or in
// another, is refused until the first closes or its process ends.
TEST_F(SessionStoreTest, ASecondStoreOnOneSessionIsLockedOut)
{
    const std::string path = lastSessionPath();
    {
        SessionStore first;
        ASSERT_EQ(first.open(path), SessionOpen::Opened);
        SessionStore second;
        EXPECT_EQ(second.open(path), SessionOpen::Locked);
        EXPECT_FALSE(second.isOpen());

        // Another process is refused too.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SessionStore other;
            ::_exit(other.open(path) == SessionOpen::Locked ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process was not refused";
        // Another session in the same folder is not.
        SessionStore named;
        EXPECT_EQ(named.open(namedSessionPath("other")), SessionOpen::Opened);
    }
    {
        SessionStore again;
        EXPECT_EQ(again.open(path), SessionOpen::Opened);
    }

    // A process that holds it and is killed lets it go.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        SessionStore store;
        const char byte = store.open(path) == SessionOpen::Opened ? 1 : 0;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(byte, 1);
    {
        SessionStore store;
        EXPECT_EQ(store.open(path), SessionOpen::Locked);
    }
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    SessionStore store;
    EXPECT_EQ(store.open(path), SessionOpen::Opened);
    EXPECT_EQ(integrityOf(path), "ok");
}

} // namespace
