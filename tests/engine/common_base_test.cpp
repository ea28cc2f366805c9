// The plain helpers the engine and the archiver library share: the DOS
// date-time codec, the descriptor owner and the atomic file replacement.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/listing_parse.h"
#include "common/atomic_file.h"
#include "common/dos_codec.h"
#include "common/status.h"
#include "common/unique_fd.h"
#include "results/ini_file.h"
#include "test_support.h"

namespace fs = std::filesystem;
using gravlin::AtomicFile;
using gravlin::DateTimeParts;
using gravlin::UniqueFd;
using gravlin::test::readFile;
using gravlin::test::TempDir;

namespace {

// The fields packed as they are, without any check, as another program may
// have stored them.
uint32_t rawDos(int year, int month, int day, int hour, int minute, int second)
{
    // Each field gets its own bit range: year from 1980 at bit 25, month at 21, day at 16, hour at
    // 11, minute at 5, and the seconds halved at bit 0. So 1996-09-15 12:34:56 packs as 16, 9, 15,
    // 12, 34, 28, which is 0x212F645C. Nothing is masked, so a month above 15 would spill into the
    // year bits, and an odd second loses its last unit.
    return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21)
        | (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11)
        | (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
}

bool isOpen(int fd)
{
    // F_GETFD changes nothing and fails with EBADF on a closed number. A number that has been
    // opened again also counts as open, so callers must ask before they open anything else.
    return ::fcntl(fd, F_GETFD) != -1;
}

std::vector<std::string> namesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives its entries in no set order, so sorting is what lets callers
    // compare with a fixed list. It does return dot files, so a left-over temporary file such as
    // ".stem-..." would show up.
    std::sort(names.begin(), names.end());
    return names;
}

void writeAll(int fd, const std::string &text)
{
    // A short write counts as a failure too. The ASSERT leaves only this helper, not the test that
    // called it.
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

} // namespace

TEST(DosCodec, StrictAndLenientDecoding)
{
    struct Case {
        const char *what;
        uint32_t packed;
        bool strict;    // a real date and time of day
        bool lenient;   // each field within its own range
    };
    const Case cases[] = {
        {"first day of the range", rawDos(1980, 1, 1, 0, 0, 0), true, true},
        {"last second of the range", rawDos(2107, 12, 31, 23, 59, 58), true, true},
        {"leap day", rawDos(2024, 2, 29, 12, 30, 44), true, true},
        {"leap day of a 400th year", rawDos(2000, 2, 29, 0, 0, 0), true, true},
        {"29 February of a common year", rawDos(2023, 2, 29, 0, 0, 0), false, true},
        {"29 February of a century year", rawDos(2100, 2, 29, 0, 0, 0), false, true},
        {"31 February", rawDos(1996, 2, 31, 10, 0, 0), false, true},
        {"31 April", rawDos(1996, 4, 31, 10, 0, 0), false, true},
        {"month 0", rawDos(1996, 0, 15, 10, 0, 0), false, false},
        {"month 13", rawDos(1996, 13, 15, 10, 0, 0), false, false},
        {"month 15", rawDos(1996, 15, 15, 10, 0, 0), false, false},
        {"day 0", rawDos(1996, 5, 0, 10, 0, 0), false, false},
        {"hour 24", rawDos(1996, 5, 15, 24, 0, 0), false, false},
        {"minute 60", rawDos(1996, 5, 15, 10, 60, 0), false, false},
        {"second 60", rawDos(1996, 5, 15, 10, 0, 60), false, false},
        {"zero, unknown", 0, false, false},
    };
    for (const Case &c : cases) {
        // The ones are markers: no packed date can decode to year 1, since the years start at
        // 1980. A year still at 1 therefore proves that a failed decode left the parts alone.
        DateTimeParts strict{1, 1, 1, 1, 1, 1};
        DateTimeParts lenient{1, 1, 1, 1, 1, 1};
        EXPECT_EQ(gravlin::unpackDosDateTime(c.packed, strict), c.strict) << c.what;
        EXPECT_EQ(gravlin::unpackDosDateTimeLenient(c.packed, lenient), c.lenient) << c.what;
        if (c.lenient) {
            // The stored fields come out as stored, and pack again to the
            // same value exactly when they are a real date.
            EXPECT_EQ(rawDos(lenient.year, lenient.month, lenient.day, lenient.hour, lenient.minute,
                             lenient.second),
                      c.packed)
                << c.what;
            // 31 April 1996 passes the lenient decoder, as 31 lies within the day field's range,
            // yet it packs to 0 because it is no real date.
            EXPECT_EQ(gravlin::packDosDateTime(lenient), c.strict ? c.packed : 0u) << c.what;
        } else {
            EXPECT_EQ(lenient.year, 1) << c.what << ": parts changed on failure";
        }
        if (!c.strict) {
            EXPECT_EQ(strict.year, 1) << c.what << ": parts changed on failure";
        }
    }
}

TEST(DosCodec, TwoDigitYearsKeepTheirFixedWindow)
{
    // 80 and 79 are the two edges of the window: 80 to 99 belong to the 1900s, 0 to 79 to the
    // 2000s.
    const std::pair<int, int> years[] = {{80, 1980}, {96, 1996}, {99, 1999}, {0, 2000}, {37, 2037}, {79, 2079}};
    for (const auto &[twoDigits, full] : years)
        EXPECT_EQ(gravlin::fullYear(twoDigits), full) << twoDigits;
}

TEST(UniqueFd, OwnsExactlyOneDescriptor)
{
    TempDir dir;
    const std::string file = dir.write("f", "x");
    int raw = -1;
    {
        UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        // The bare number is kept so that the descriptor can still be asked about once its owners
        // are gone.
        raw = fd.get();
        UniqueFd moved(std::move(fd));
        // The moved-from object is read on purpose. If it still held the number, both destructors
        // would close it.
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), raw);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw)) << "not closed when its owner went";

    UniqueFd first(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd second(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const int replaced = first.get();
    const int kept = second.get();
    first = std::move(second);
    // Move assignment has to close the descriptor the target held before, or that one would leak.
    EXPECT_FALSE(isOpen(replaced)) << "the descriptor assigned over stayed open";
    EXPECT_EQ(first.get(), kept);

    const int released = first.release();
    EXPECT_FALSE(first.valid());
    // release() hands the number over without closing it, so until reset() takes it back the test
    // itself owns it.
    EXPECT_TRUE(isOpen(released));
    first.reset(released);
    EXPECT_EQ(first.close(), 0);
    EXPECT_FALSE(first.valid());
    EXPECT_FALSE(isOpen(released));
    EXPECT_EQ(first.close(), 0) << "closing nothing is no error";

    // close() reports what close(2) says, and forgets the descriptor anyway.
    UniqueFd stale(released);
    // The number was closed above and nothing has been opened since, so close(2) fails. The result
    // is the errno value itself, not -1.
    EXPECT_EQ(stale.close(), EBADF);
    EXPECT_FALSE(stale.valid());
}

TEST(AtomicFile, ReplacesOnlyOnCommitAndLeavesNoTemporary)
{
    TempDir dir;
    const std::string target = dir.write("settings.ini", "old");
    {
        AtomicFile file;
        ASSERT_EQ(file.create(target, 0600, ".stem-"), 0);
        EXPECT_TRUE(file.temporaryName().starts_with(".stem-"));
        writeAll(file.fd(), "new");
        EXPECT_EQ(readFile(target), "old") << "replaced before commit";
        ASSERT_EQ(file.commit(AtomicFile::Publish::Replace), 0);
        // A successful commit also gives up the descriptor, so nothing more can be written through
        // this object to the file now in place.
        EXPECT_EQ(file.fd(), -1);
    }
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.ini"});

    // Given up before commit (a write failed): the old file stays, the
    // temporary file goes.
    {
        AtomicFile file;
        ASSERT_EQ(file.create(target, 0600, ".stem-"), 0);
        // No commit follows, so the end of this scope is what removes the temporary file. The
        // checks must stay outside the braces.
        writeAll(file.fd(), "half");
    }
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.ini"});
}

TEST(AtomicFile, FailuresKeepWhatWasThere)
{
    TempDir dir;
    const std::string existing = dir.write("taken", "mine");
    fs::create_directory(dir.path() / "folder");
    dir.write("folder/inside", "kept");

    struct Case {
        const char *what;
        std::string target;
        AtomicFile::Publish how;
        int error;
    };
    // Replace can take over a file's name but not a folder's, since rename(2) refuses to put a
    // file over a directory with EISDIR. NoReplace reports EEXIST for either kind.
    const Case cases[] = {
        {"a name taken, no replace", existing, AtomicFile::Publish::NoReplace, EEXIST},
        {"a folder in the way, no replace", dir.folder() + "folder", AtomicFile::Publish::NoReplace, EEXIST},
        {"a full folder in the way", dir.folder() + "folder", AtomicFile::Publish::Replace, EISDIR},
    };
    for (const Case &c : cases) {
        AtomicFile file;
        // Creating succeeds although the target name is taken, because the data first goes to a
        // temporary file under another name. The clash comes to light only in commit().
        ASSERT_EQ(file.create(c.target, 0644, ".x-"), 0) << c.what;
        writeAll(file.fd(), "new");
        EXPECT_EQ(file.commit(c.how), c.error) << c.what;
        EXPECT_EQ(file.failedStep(), AtomicFile::Step::Rename) << c.what;
    }
    EXPECT_EQ(readFile(existing), "mine");
    EXPECT_EQ(readFile(dir.folder() + "folder/inside"), "kept");
    // Each AtomicFile ended with its loop pass, so a temporary file left by a failed commit would
    // be listed here.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder", "taken"}));

    // A new name is taken without replacing anything.
    {
        AtomicFile file;
        ASSERT_EQ(file.create(dir.folder() + "fresh", 0644, ".x-"), 0);
        writeAll(file.fd(), "fresh");
        ASSERT_EQ(file.commit(AtomicFile::Publish::NoReplace, false, false), 0);
    }
    EXPECT_EQ(readFile(dir.folder() + "fresh"), "fresh");

    // No folder to write in.
    AtomicFile nowhere;
    EXPECT_EQ(nowhere.create(dir.folder() + "missing/file", 0644, ".x-"), ENOENT);
    EXPECT_EQ(nowhere.fd(), -1);
}

TEST(AtomicFile, ReadOnlyFolderRefusesTheTemporaryFile)
{
    // Root writes into any folder whatever its mode, so for root the folder
    // is a small file system of its own mounted read-only.
    TempDir dir;
    const std::string folder = dir.folder() + "locked";
    fs::create_directory(folder);
    // The refusal differs by user: a folder without write permission gives EACCES, a read-only
    // file system gives EROFS.
    int expected = EACCES;
    bool mounted = false;
    if (::geteuid() == 0) {
        // Being root is not always enough to mount, for example in a container, so a refusal skips
        // the test instead of failing it.
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted = true;
        expected = EROFS;
    }
    // The old file must be written after the mount, which would otherwise hide it, and before the
    // folder turns read-only.
    const std::string target = dir.write("locked/file", "old");
    if (mounted) {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ::umount2(folder.c_str(), MNT_DETACH);
            GTEST_SKIP() << "cannot remount the tmpfs read-only: " << std::strerror(errno);
        }
    } else {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    }
    {
        AtomicFile file;
        EXPECT_EQ(file.create(target, 0644, ".x-"), expected);
        EXPECT_EQ(file.fd(), -1);
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"file"});
    // The checks above are EXPECTs, so a failing one still reaches this unmount. A folder that is
    // still a mount point cannot be removed.
    if (mounted)
        ::umount2(folder.c_str(), MNT_DETACH);
}

// A file size limit makes writing fail as a full disk would (EFBIG instead
// of ENOSPC), for anyone, on any file system.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default SIGXFSZ ends the process. With the signal ignored, write(2) returns EFBIG
        // instead, so this must come before the limit is lowered.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. An ordinary process could not raise a lowered hard limit
        // again, and the destructor would then fail to restore it.
        limit.rlim_cur = bytes;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit goes back first and the handler second, so the signal stays ignored for as long as
    // the low limit holds.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool ok() const { return m_ok; }

private:
    // Limit and handler belong to the whole process, so every file written during this object's
    // life is bound by them. Keep its scope short.
    rlimit m_saved {};
    void (*m_handler)(int) = nullptr;
    bool m_ok = false;
};

TEST(AtomicFile, SettingsSaveKeepsTheOldFileWhenWritingFails)
{
    TempDir dir;
    const std::string target = dir.write("gravlin.INI", "[List]\nWidth=1\n");
    gravlin::IniFile ini = gravlin::IniFile::load(target);
    // The value alone is 65536 bytes, far beyond the 4096 allowed below, so the save must fail
    // partway through writing.
    ini.writeString("List", "Long", std::string(64 * 1024, 'x'));
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        // save() returns the errno value. The settings in memory survive the failure, which is why
        // the same object can be saved again below.
        EXPECT_EQ(ini.save(target), EFBIG);
    }
    EXPECT_EQ(readFile(target), "[List]\nWidth=1\n");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"gravlin.INI"});

    // Without the limit the same save goes through.
    EXPECT_EQ(ini.save(target), 0);
    EXPECT_GT(readFile(target).size(), 64u * 1024u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"gravlin.INI"});
}

TEST(Status, FailuresNeverReadAsSuccess)
{
    EXPECT_TRUE(gravlin::Status().ok());
    // A failure given code 0 would look like success to a caller that tests the code, so it is
    // stored as EIO.
    const gravlin::Status noCode = gravlin::Status::failure(0, "something");
    EXPECT_FALSE(noCode.ok());
    EXPECT_EQ(noCode.code(), EIO);
    const gravlin::Status fromSystem = gravlin::Status::fromErrno(ENOENT, "open /x");
    EXPECT_EQ(fromSystem.code(), ENOENT);
    // The message is the given context, a colon and the system's text for the code, here in the
    // wording of the C locale.
    EXPECT_EQ(fromSystem.message(), "open /x: No such file or directory");
}
