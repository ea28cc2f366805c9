/*
 * Checks how the list settings live in an INI file: where the file is placed, how its text becomes
 * a ListSettings, and what a write leaves on disk. Reading cases feed literal text through
 * readFrom and compare the whole struct with defaults plus one change, so a key that leaks into
 * another field fails too. Writing cases compare the bytes of the file, often with kDefaultFile,
 * and then read it back. The keep choice, cache bounds and preview have sections that stay out of
 * the file until they differ from the defaults. The number parser and IniFile beneath all this are
 * also tested directly. Environment variables and the path override belong to the whole process,
 * so the tests that change them put them back.
 */
#include "common/parallel_parts.h"
#include "results/settings_file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "results/ini_file.h"
#include "test_support.h"

namespace fs = std::filesystem;
using gravlin::IniFile;
using gravlin::ListSettings;
using gravlin::test::TempDir;
using gravlin::test::readFile;

namespace {

// The default thread counts are the machine's processor count.
const std::string kThreads = std::to_string(gravlin::defaultContentThreads());
const std::string kSearchThreads = std::to_string(gravlin::defaultSearchThreads());

// Built at start-up from the two strings above, which must stay defined before it: objects of one
// source file are initialised in the order they are written. It has no Keep, ContentCache or
// Preview section, because default settings write none.
const std::string kDefaultFile = "[Font]\n"
                                 "Name=Terminal\n"
                                 "Size=10\n"
                                 "Bold=0\n"
                                 "Italic=0\n"
                                 "[ListWidths]\n"
                                 "Mark=36\n"
                                 "FileName=0\n"
                                 "Size=0\n"
                                 "Date=0\n"
                                 "Time=0\n"
                                 "Content=0\n"
                                 "[Trash]\n"
                                 "Flag=1\n"
                                 "[Content]\n"
                                 "Threads=" + kThreads + "\n"
                                 "[Search]\n"
                                 "Threads=" + kSearchThreads + "\n";

// Puts the text into gravlin.INI of the given folder and reads it back as settings. Each call
// replaces what the last one wrote, so a loop of cases can share one folder, and a test that uses
// the same path by name finds this text there.
ListSettings readFrom(const TempDir &dir, const std::string &content)
{
    return gravlin::readListSettings(dir.write("gravlin.INI", content));
}

} // namespace

TEST(SettingsFile, FirstRunGivesDefaultsAndTheFirstWriteHasAllKeysInOrder)
{
    TempDir dir;
    const std::string name = dir.folder() + "gravlin.INI";
    // The name is only composed, never created, so this read meets a missing file and must answer
    // with defaults instead of an error.
    const ListSettings settings = gravlin::readListSettings(name);
    EXPECT_EQ(settings.fontName, "Terminal");
    EXPECT_EQ(settings.fontSize, 10);
    EXPECT_FALSE(settings.fontBold);
    EXPECT_FALSE(settings.fontItalic);
    // Name, size, date and time columns are measured by the window.
    EXPECT_EQ(settings.columnWidths, (std::array<int, 5>{36, 0, 0, 0, 0}));
    EXPECT_EQ(settings.contentColumnWidth, 0);
    // Compared with the processor count itself, not with the default functions that kDefaultFile
    // uses, so a change in those functions shows up here.
    EXPECT_EQ(settings.contentThreads, static_cast<int>(gravlin::processorCount()));
    EXPECT_EQ(settings.searchThreads, static_cast<int>(gravlin::processorCount()));
    EXPECT_TRUE(settings.useTrash);
    EXPECT_FALSE(fs::exists(name)) << "reading creates nothing";

    const auto status = gravlin::writeListSettings(name, settings);
    ASSERT_TRUE(status.ok) << status.error;
    // The whole text is compared, which fixes the order of sections and keys as well as the
    // values.
    EXPECT_EQ(readFile(name), kDefaultFile);
}

TEST(SettingsFile, ChangedValuesSurviveAWriteAndARead)
{
    TempDir dir;
    const std::string name = dir.folder() + "gravlin.INI";
    ListSettings settings;
    settings.fontName = "Noto Sans Mono CJK JP";
    settings.fontSize = 12;
    settings.fontBold = true;
    settings.fontItalic = true;
    settings.columnWidths = {20, 300, 90, 80, 70};
    settings.contentColumnWidth = 64;
    settings.useTrash = false;
    // Picks a count that differs from this machine's default: with a default of 3 it takes 7,
    // otherwise 3. If it equalled the default, the test would pass even when the key was lost on
    // the way. The search count below does the same with 40 and 41.
    settings.contentThreads = gravlin::defaultContentThreads() == 3 ? 7 : 3;
    settings.searchThreads = gravlin::defaultSearchThreads() == 40 ? 41 : 40;
    ASSERT_TRUE(gravlin::writeListSettings(name, settings).ok);
    // Compares every field at once, so each one set above has to survive the round trip.
    EXPECT_EQ(gravlin::readListSettings(name), settings);
    // Written again over itself: nothing doubles.
    ASSERT_TRUE(gravlin::writeListSettings(name, settings).ok);
    EXPECT_EQ(readFile(name), "[Font]\nName=Noto Sans Mono CJK JP\nSize=12\nBold=1\nItalic=1\n"
                              "[ListWidths]\nMark=20\nFileName=300\nSize=90\nDate=80\nTime=70\nContent=64\n"
                              "[Trash]\nFlag=0\n"
                              "[Content]\nThreads=" + std::to_string(settings.contentThreads) + "\n"
                              "[Search]\nThreads=" + std::to_string(settings.searchThreads) + "\n");
}

TEST(SettingsFile, ReadingRules)
{
    TempDir dir;
    struct Case {
        const char *content;
        ListSettings expected;
    };
    // Builds the expected result as the defaults plus the given change. An empty lambda therefore
    // means that the text must read exactly like a missing file.
    const auto with = [](auto change) {
        ListSettings settings;
        change(settings);
        return settings;
    };
    const std::string longName(2000, 'n');
    // Flags are read as integers, and anything but zero is on, so 2 and -1 set Bold while "yes"
    // leaves the default. Numbers may be decimal, 0x or $ hexadecimal: $10 gives 16. Trailing
    // text, a bare prefix or a value too large for an int gives the default, not a partial number.
    // Section and key names match in any case, and a byte order mark before the first section is
    // skipped.
    const std::vector<Case> cases = {
        {"[Font]\nBold=2\n", with([](ListSettings &s) { s.fontBold = true; })},
        {"[Font]\nBold=1\nItalic=1\n", with([](ListSettings &s) { s.fontBold = s.fontItalic = true; })},
        {"[Font]\nBold=-1\nItalic=0\n", with([](ListSettings &s) { s.fontBold = true; })},
        {"[Font]\nBold=yes\n", with([](ListSettings &) {})},
        {"[Font]\nSize=0x0C\n", with([](ListSettings &s) { s.fontSize = 12; })},
        {"[Font]\nSize=0X0d\n", with([](ListSettings &s) { s.fontSize = 13; })},
        {"[Font]\nSize=$10\n", with([](ListSettings &s) { s.fontSize = 16; })},
        {"[Font]\nSize=+9\n", with([](ListSettings &s) { s.fontSize = 9; })},
        {"[Font]\nSize=12pt\n", with([](ListSettings &) {})},
        {"[Font]\nSize=0x\n", with([](ListSettings &) {})},
        {"[Font]\nSize=99999999999\n", with([](ListSettings &) {})},
        {"[ListWidths]\nMark=abc\n", with([](ListSettings &) {})},
        {"[ListWidths]\nMark=\n", with([](ListSettings &) {})},
        {"[ListWidths]\n  Mark  =  40  \n", with([](ListSettings &s) { s.columnWidths[0] = 40; })},
        {"[listwidths]\nfilename=250\nTIME=70\n",
         with([](ListSettings &s) { s.columnWidths[1] = 250, s.columnWidths[4] = 70; })},
        {"[ListWidths]\nSize=90\n[Font]\nSize=14\n",
         with([](ListSettings &s) { s.columnWidths[2] = 90, s.fontSize = 14; })},
        {"[Trash]\nFlag=0\n", with([](ListSettings &s) { s.useTrash = false; })},
        {"[ListWidths]\nContent=48\n", with([](ListSettings &s) { s.contentColumnWidth = 48; })},
        {"[Content]\nThreads=1\n", with([](ListSettings &s) { s.contentThreads = 1; })},
        {"[content]\nthreads=$10\n", with([](ListSettings &s) { s.contentThreads = 16; })},
        {"[Content]\nThreads=two\n", with([](ListSettings &) {})},
        {"[Search]\nThreads=1\n", with([](ListSettings &s) { s.searchThreads = 1; })},
        // A thread count under the other section is not it.
        {"[ListWidths]\nThreads=1\n", with([](ListSettings &) {})},
        {"[Trash]\nFlag=abc\n", with([](ListSettings &) {})},
        {"[Font]\nName=\"Courier New\"\n", with([](ListSettings &s) { s.fontName = "Courier New"; })},
        {"[Font]\nName=\n", with([](ListSettings &s) { s.fontName = ""; })},
        // Commented out, or in the wrong section: not there.
        {"[Font]\n;Size=20\n[Other]\nSize=30\n", with([](ListSettings &) {})},
        // The first of two sections of one name counts.
        {"[Font]\nSize=11\n[Font]\nSize=12\nBold=1\n", with([](ListSettings &s) { s.fontSize = 11; })},
        {"\xEF\xBB\xBF[Font]\r\nSize=15\r\n", with([](ListSettings &s) { s.fontSize = 15; })},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readFrom(dir, c.content), c.expected) << c.content;

    // A value is cut to 1023 bytes: of the 2000 letters written, the first 1023 come back.
    EXPECT_EQ(readFrom(dir, "[Font]\nName=" + longName + "\n").fontName, longName.substr(0, 1023));
    // Cut before a character, not inside it.
    const std::string kana = "\xE3\x81\x82"; // あ
    std::string japanese;
    // Each character takes three bytes, so this stops at 1101 bytes, 367 characters, which is past
    // the limit of 1023.
    while (japanese.size() < 1100)
        japanese += kana;
    const std::string read = readFrom(dir, "[Font]\nName=" + japanese + "\n").fontName;
    EXPECT_EQ(read, japanese.substr(0, 1023 / 3 * 3));
}

TEST(SettingsFile, ValuesOutsideTheirSaneRangeGiveTheDefaults)
{
    // A huge font draws empty boxes and a width of 0 hides its column: such
    // values are taken as missing, whether read or about to be written.
    const ListSettings defaults;
    // The values sit on both sides of each limit: font size 6 to 72, column widths 20 to 3840,
    // thread counts 1 to 256. A row with kept set to false expects the default in place of its
    // value.
    const struct {
        const char *key;
        int value;
        bool kept;
    } cases[] = {
        {"Size", 99999, false}, {"Size", 0, false},     {"Size", -12, false},  {"Size", 5, false},
        {"Size", 6, true},      {"Size", 72, true},     {"Size", 73, false},   {"Mark", 0, false},
        {"Mark", -100, false},  {"Mark", 19, false},    {"Mark", 20, true},    {"FileName", 3840, true},
        {"FileName", 3841, false}, {"Time", 1000000, false}, {"Date", -1, false},
        {"Content", 19, false},  {"Content", 20, true}, {"Content", 3840, true}, {"Content", 3841, false},
        {"Threads", 0, false},   {"Threads", -2, false}, {"Threads", 1, true},   {"Threads", 256, true},
        {"Threads", 257, false}, {"Readers", 0, false},  {"Readers", 1, true},   {"Readers", 256, true},
        {"Readers", 257, false},
    };
    TempDir dir;
    const std::string name = dir.folder() + "gravlin.INI";
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.value));
        ListSettings settings;
        const std::string key = c.key;
        // Size stands for the font size here. The list column that has the same key in the section
        // ListWidths is not in this table.
        const bool font = key == "Size";
        const bool threads = key == "Threads";
        // The scan's readers: the key Threads of the section Search.
        const bool readers = key == "Readers";
        // Index into columnWidths. The last branch is meant for Time; keys that are no list column
        // also end up with 4, which does no harm because fieldOf tests for them before it uses the
        // index.
        const std::size_t column = key == "Mark" ? 0 : key == "FileName" ? 1 : key == "Date" ? 3 : 4;
        // Returns a reference, so the same choice of field serves to store the value under test
        // and, further down, to fetch what is expected.
        const auto fieldOf = [&](ListSettings &s) -> int & {
            return font ? s.fontSize : threads ? s.contentThreads : readers ? s.searchThreads
                 : key == "Content" ? s.contentColumnWidth : s.columnWidths[column];
        };
        fieldOf(settings) = c.value;
        ListSettings expected = c.kept ? settings : defaults;

        // Read from a file that holds the value.
        const std::string section = font ? "Font" : threads ? "Content" : readers ? "Search" : "ListWidths";
        // Readers is a label of this table alone. In the file that count is called Threads, like
        // the content count, and only the section tells the two apart.
        const std::string fileKey = readers ? "Threads" : key;
        // This leaves its text in gravlin.INI, the very path that name holds. The file has to be
        // removed before the write below, or that write would update the old text instead of
        // starting from nothing.
        EXPECT_EQ(readFrom(dir, "[" + section + "]\n" + fileKey + "=" + std::to_string(c.value) + "\n"), expected);

        // Never written back as it is.
        fs::remove(name);
        ASSERT_TRUE(gravlin::writeListSettings(name, settings).ok);
        IniFile written = IniFile::load(name);
        // The fallback -999 is no default of any field, so a key that was not written cannot pass
        // for one written with its default. For FileName=3841 the file must hold 0, the default
        // width.
        EXPECT_EQ(written.readInteger(section, fileKey, -999), fieldOf(expected));
        EXPECT_EQ(gravlin::readListSettings(name), expected);
    }
    // Some default widths are 0, which lies outside 20 to 3840. Replacing them with the default
    // gives 0 again, so the defaults must come through unchanged.
    EXPECT_EQ(gravlin::saneListSettings(defaults), defaults);
}

TEST(SettingsFile, AnExistingFileKeepsItsOtherLinesCommentsAndOrder)
{
    TempDir dir;
    const std::string name = dir.write("gravlin.INI", "; Gravlin\n"
                                                      "[Other]\n"
                                                      "Key=Value\n"
                                                      "[listwidths]\n"
                                                      "; widths in pixels\n"
                                                      "mark = 50\n"
                                                      "Custom=7\n"
                                                      "\n"
                                                      "[Font]\n"
                                                      "Name=Arial\n");
    // Apart from the Mark width these are defaults, so the write also turns the Name of the
    // existing file from Arial back into Terminal.
    ListSettings settings;
    settings.columnWidths[0] = 40;
    ASSERT_TRUE(gravlin::writeListSettings(name, settings).ok);
    // The section and key keep the spelling they have in the file, while "mark = 50" is written
    // anew without the spaces. Missing keys go after the last line of their section, Custom=7, and
    // before the blank line that parts it from the next. Missing sections follow at the end.
    EXPECT_EQ(readFile(name), "; Gravlin\n"
                              "[Other]\n"
                              "Key=Value\n"
                              "[listwidths]\n"
                              "; widths in pixels\n"
                              "mark=40\n"
                              "Custom=7\n"
                              "FileName=0\n"
                              "Size=0\n"
                              "Date=0\n"
                              "Time=0\n"
                              "Content=0\n"
                              "\n"
                              "[Font]\n"
                              "Name=Terminal\n"
                              "Size=10\n"
                              "Bold=0\n"
                              "Italic=0\n"
                              "[Trash]\n"
                              "Flag=1\n"
                              "[Content]\n"
                              "Threads=" + kThreads + "\n"
                              "[Search]\n"
                              "Threads=" + kSearchThreads + "\n");
}

TEST(SettingsFile, AFileWithWindowsLineEndsKeepsThem)
{
    TempDir dir;
    const std::string name = dir.write("gravlin.INI", "[Trash]\r\nFlag=0\r\n");
    ASSERT_TRUE(gravlin::writeListSettings(name, ListSettings{}).ok);
    const std::string text = readFile(name);
    // Flag turns from 0 to 1 because the default uses the trash. The lines added after it must
    // take the line ends the file already has.
    EXPECT_TRUE(text.starts_with("[Trash]\r\nFlag=1\r\n[Font]\r\nName=Terminal\r\n")) << text;
    // The first line feed must directly follow the first carriage return: they stand at 8 and 7,
    // right after "[Trash]".
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
}

TEST(SettingsFile, AFailedWriteNamesTheFileAndChangesNothing)
{
    TempDir dir;
    // A plain file in the place of the parent folder makes the write fail for every user, root
    // included, which permission bits would not do.
    const std::string plain = dir.write("plain", "not a folder");
    const std::string underFile = plain + "/gravlin.INI";
    auto status = gravlin::writeListSettings(underFile, ListSettings{});
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.fileName, underFile);
    EXPECT_NE(status.error, 0);
    EXPECT_EQ(gravlin::settingsWriteFailureText(underFile), QString::fromStdString(underFile) + " に書き込めません");
    EXPECT_EQ(readFile(plain), "not a folder");

    // A folder, or a FIFO, where the file should be is never replaced.
    fs::create_directory(dir.path() / "folder.INI");
    status = gravlin::writeListSettings(dir.folder() + "folder.INI", ListSettings{});
    EXPECT_FALSE(status.ok);
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder.INI"));
    ASSERT_EQ(::mkfifo((dir.folder() + "fifo.INI").c_str(), 0600), 0);
    // Reading it must not wait for a writer either.
    EXPECT_EQ(gravlin::readListSettings(dir.folder() + "fifo.INI"), ListSettings{});
    status = gravlin::writeListSettings(dir.folder() + "fifo.INI", ListSettings{});
    EXPECT_FALSE(status.ok);
    EXPECT_TRUE(fs::is_fifo(dir.path() / "fifo.INI"));
    // Runs after the failed writes to the folder and the FIFO. The whole path is searched, so the
    // name of the temporary folder itself must not contain ".new-".
    for (const auto &entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".new-"), std::string::npos) << "temporary file left behind";
}

// Runs a check in a child process that has given up the powers to write
// anywhere, so that permission bits bind even when the tests run as root.
// The check returns true when it holds.
template <class Check>
void inChildWithoutOverride(Check check)
{
    // The powers are given up in the child alone; the parent keeps its own for the later tests and
    // for removing the folder. The ASSERT lines leave only this helper on failure, not the test
    // that called it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, since a failed expectation there would never
    // reach the parent's results. It leaves by _exit, which runs no destructors, so the TempDir it
    // shares by name with the parent is not deleted under it.
    if (child == 0) {
        gravlin::test::dropFileAccessPowers(true);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to judge, so that is told apart from a check
    // that did not hold.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SettingsFile, AReadOnlyFileOrFolderIsNotWritten)
{
    TempDir dir;
    // Two different obstacles: first a read-only file in a writable folder, then a writable file
    // in a read-only folder. The first needs its own case because replacing a file by renaming
    // another over it asks for rights on the folder, not on the file.
    const std::string readOnlyFile = dir.write("file/gravlin.INI", "[Trash]\nFlag=0\n");
    ASSERT_EQ(::chmod(readOnlyFile.c_str(), 0444), 0);
    const std::string inReadOnlyFolder = dir.write("folder/gravlin.INI", "[Trash]\nFlag=0\n");
    ASSERT_EQ(::chmod((dir.folder() + "folder").c_str(), 0555), 0);

    inChildWithoutOverride([&] {
        // Gathers the result in a bool because this runs in the child, where only the return value
        // counts. Once one name fails, it stays false.
        bool right = true;
        for (const std::string &name : {readOnlyFile, inReadOnlyFolder}) {
            const auto status = gravlin::writeListSettings(name, ListSettings{});
            // The count of 1 means that the folder holds just the original file, so a refused
            // write has left nothing beside it.
            right = right && !status.ok && status.error == EACCES && status.fileName == name
                && readFile(name) == "[Trash]\nFlag=0\n"
                && std::distance(fs::directory_iterator(fs::path(name).parent_path()), fs::directory_iterator()) == 1;
        }
        return right;
    });
}

TEST(SettingsFile, ALinkIsWrittenThroughAndModeKept)
{
    TempDir dir;
    const std::string target = dir.write("real/gravlin.INI", "[Trash]\nFlag=0\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // Settings are written through this link while the real file lies in another folder. Renaming
    // a new file over the link would turn it into a plain file and leave the target with its old
    // Flag=0.
    fs::create_symlink(target, dir.path() / "gravlin.INI");
    ASSERT_TRUE(gravlin::writeListSettings(dir.folder() + "gravlin.INI", ListSettings{}).ok);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "gravlin.INI"));
    EXPECT_TRUE(readFile(target).starts_with("[Trash]\nFlag=1\n"));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare with the 0640 set
    // above. A target recreated with the usual mode for new files would fail here.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SettingsLocation, FileNameFollowsTheProgramFile)
{
    // Only the last extension of the file name gives way to .INI, so gravlin.old.exe becomes
    // gravlin.old.INI. A dot in a folder name, as in tools.d, is no extension, and a name without
    // one gets .INI added.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/gravlin", "/usr/bin/gravlin.INI"},
        {"/opt/gravlin/gravlin.bin", "/opt/gravlin/gravlin.INI"},
        {"/opt/tools.d/gravlin", "/opt/tools.d/gravlin.INI"},
        {"/home/u/gravlin-copy", "/home/u/gravlin-copy.INI"},
        {"/home/u/gravlin.old.exe", "/home/u/gravlin.old.INI"},
    };
    for (const auto &[program, expected] : cases)
        EXPECT_EQ(gravlin::settingsFileNameFor(program), expected);
}

TEST(SettingsLocation, BesideTheProgramOrInTheConfigurationFolder)
{
    TempDir dir;
    // Only named, not created: the write to the fallback path further down has to make this folder
    // and the gravlin folder inside it.
    const std::string config = dir.folder() + "config";
    fs::create_directory(dir.path() / "bin");
    EXPECT_EQ(gravlin::settingsFilePath(dir.folder() + "bin/gravlin", config), dir.folder() + "bin/gravlin.INI");

    // A program folder that cannot take a file (here: it is no folder).
    const std::string plain = dir.write("plain", "");
    const std::string fallback = gravlin::settingsFilePath(plain + "/gravlin", config);
    EXPECT_EQ(fallback, config + "/gravlin/gravlin.INI");
    ASSERT_TRUE(gravlin::writeListSettings(fallback, ListSettings{}).ok) << "the folder is created";
    EXPECT_EQ(readFile(fallback), kDefaultFile);

    // An installed copy keeps them in the configuration folder even where
    // its folder can be written (as root can write /usr/lib/gravlin): a
    // file there would outlive the package and be every user's.
    for (const std::string program : {"/usr/lib/gravlin/gravlin", "/usr/local/lib/gravlin/gravlin", "/usr/bin/gravlin"})
        EXPECT_EQ(gravlin::settingsFilePath(program, config), config + "/gravlin/gravlin.INI") << program;
    EXPECT_EQ(gravlin::settingsFilePath("/usr/lib/gravlin/gravlin", ""), "/usr/lib/gravlin/gravlin.INI")
        << "with no configuration folder known, beside the program as before";
}

TEST(SettingsLocation, AProgramUnderAnotherNameStartsFromDefaults)
{
    TempDir dir;
    const std::string config = dir.folder() + "config";
    ListSettings changed;
    changed.fontSize = 20;
    changed.useTrash = false;
    // The settings file takes its name from the program file, so these go to gravlin.INI. For
    // gravlin-copy the path is gravlin-copy.INI, which does not exist, and the read gives defaults
    // although the changed file may lie right beside it.
    ASSERT_TRUE(gravlin::writeListSettings(gravlin::settingsFilePath(dir.folder() + "gravlin", config), changed).ok);
    EXPECT_EQ(gravlin::readListSettings(gravlin::settingsFilePath(dir.folder() + "gravlin", config)), changed);
    EXPECT_EQ(gravlin::readListSettings(gravlin::settingsFilePath(dir.folder() + "gravlin-copy", config)),
              ListSettings{});
}

TEST(SettingsLocation, UserConfigurationFolder)
{
    // The values are copied into strings before anything is set, because setenv may make the
    // memory behind a getenv pointer invalid. Afterwards the pointers serve only to tell whether
    // the variable was there.
    const char *savedConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string keptConfig = savedConfig ? savedConfig : "";
    const char *savedHome = std::getenv("HOME");
    const std::string keptHome = savedHome ? savedHome : "";

    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
    EXPECT_EQ(gravlin::userConfigFolder(), "/srv/conf");
    ::setenv("XDG_CONFIG_HOME", "relative/conf", 1);
    // A relative path is not accepted as the configuration folder; the answer is the same as with
    // the variable missing, .config under HOME.
    EXPECT_EQ(gravlin::userConfigFolder(), "/home/someone/.config");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(gravlin::userConfigFolder(), "/home/someone/.config");

    // A variable that was missing is removed again instead of being set to empty text, so later
    // tests find the environment as it was.
    savedConfig ? ::setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    savedHome ? ::setenv("HOME", keptHome.c_str(), 1) : ::unsetenv("HOME");
}

TEST(SettingsLocation, TestsCanPointTheProgramElsewhere)
{
    gravlin::setSettingsFilePath("/tmp/elsewhere.INI");
    EXPECT_EQ(gravlin::settingsFilePath(), "/tmp/elsewhere.INI");
    gravlin::setSettingsFilePath("");
    // Without the override the path follows the running program, so this holds only while the test
    // binary is named settings_file_test. Taking the override back also keeps it from reaching
    // later tests.
    EXPECT_TRUE(gravlin::settingsFilePath().ends_with("/settings_file_test.INI")) << gravlin::settingsFilePath();
}

// ---------------------------------------------------------------------------

TEST(ProfileInteger, Table)
{
    // Hexadecimal digits may fill all 32 bits and are then taken as a signed number, so $FFFFFFFF
    // is -1, while $100000000 needs a 33rd bit and is refused. Decimal text must fit an int:
    // 2147483648 is one too many. The lowest int is written as a subtraction because 2147483648 is
    // no int literal.
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {"+7", 7},
        {"0x0C", 12},
        {"0XfF", 255},
        {"$1f", 31},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"$100000000", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"0x1G", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(gravlin::parseProfileInteger(text), expected) << '"' << text << '"';
}

TEST(IniFile, NewKeysGoToTheEndOfTheirSectionAndNewSectionsToTheEnd)
{
    // The blank lines after x=1 and the missing line end after y=2 are deliberate: z has to land
    // before the blanks, and the new section C must still start on a line of its own.
    IniFile ini("[A]\nx=1\n\n\n[B]\ny=2");
    ini.writeString("a", "z", "3");
    ini.writeString("C", "w", "4");
    // Y finds the existing y, so the value changes and the key keeps its spelling instead of being
    // added a second time.
    ini.writeString("B", "Y", "5");
    EXPECT_EQ(ini.text(), "[A]\nx=1\nz=3\n\n\n[B]\ny=5\n[C]\nw=4\n");
    EXPECT_EQ(ini.value("a", "Z"), "3");
    EXPECT_EQ(ini.value("A", "missing"), std::nullopt);
    EXPECT_EQ(ini.value("missing", "x"), std::nullopt);

    IniFile empty;
    empty.writeInteger("S", "k", -5);
    EXPECT_EQ(empty.text(), "[S]\nk=-5\n");
    EXPECT_EQ(empty.readInteger("S", "k", 0), -5);
}

// How "keep one of each" chooses: a file without the section reads as no
// choice (the list order decides) and gains none when written back; a choice
// survives a write and a read, and a choice taken back is written as none.
TEST(SettingsFile, KeepChoiceSectionRoundTrip)
{
    using K = gravlin::KeepCriterion;
    TempDir dir;
    const std::string name = dir.folder() + "gravlin.INI";
    EXPECT_EQ(readFrom(dir, kDefaultFile).keepChoice, gravlin::KeepChoice{});
    // Reads the file that readFrom has just put under the same name and writes it back unchanged,
    // to show that saving alone adds no Keep section.
    ASSERT_TRUE(gravlin::writeListSettings(name, gravlin::readListSettings(name)).ok);
    EXPECT_EQ(readFile(name), kDefaultFile);

    ListSettings settings;
    // The order of the criteria is part of the choice and must survive. The comma in the second
    // folder is there because criteria are joined by commas, while each folder has a numbered key
    // of its own and needs no splitting.
    settings.keepChoice = {{K::NotCopyName, K::InsideReference, K::OldestModified},
                           {"/home/u/photos", "/srv/フォルダ, with comma"}};
    ASSERT_TRUE(gravlin::writeListSettings(name, settings).ok);
    EXPECT_EQ(gravlin::readListSettings(name), settings);
    EXPECT_EQ(readFile(name), kDefaultFile + "[Keep]\nCriteria=notcopy,inside,oldest\nFolderCount=2\n"
                                             "Folder1=/home/u/photos\nFolder2=/srv/フォルダ, with comma\n");

    settings.keepChoice = {};
    ASSERT_TRUE(gravlin::writeListSettings(name, settings).ok);
    EXPECT_EQ(gravlin::readListSettings(name).keepChoice, gravlin::KeepChoice{});

    // Unknown keys, doubles and relative folders are passed over.
    const gravlin::KeepChoice read
        = readFrom(dir, "[Keep]\nCriteria=newest,,later,newest,disk\nFolderCount=3\nFolder1=rel\nFolder2=/abs\n")
              .keepChoice;
    // Of "newest,,later,newest,disk" the empty item, the unknown "later" and the second "newest"
    // drop out. Folder1 is relative and Folder3 is announced by the count but absent, so /abs
    // alone remains.
    EXPECT_EQ(read, (gravlin::KeepChoice{{K::NewestModified, K::OnDisk}, {"/abs"}}));
}

// The content cache's bounds: a section of their own, written only once
// they differ from the defaults (or the file has it), read within their
// ranges, and handed to the cache as days and bytes.
TEST(SettingsFile, ContentCacheBounds)
{
    TempDir dir;
    const ListSettings defaults;
    EXPECT_EQ(defaults.cacheDays, 90);
    EXPECT_EQ(defaults.cacheMegabytes, 256);
    // Megabytes become bytes by a shift of 20, so 256 gives 268435456. The sum needs 64 bits: the
    // largest setting, 65536, comes to 2 to the power of 36.
    EXPECT_EQ(gravlin::cacheBoundsOf(defaults).maxBytes, uint64_t{256} << 20);
    EXPECT_EQ(gravlin::cacheBoundsOf(defaults).maxAgeDays, 90);

    struct Case {
        std::string content;
        int days;
        int megabytes;
    };
    // Days=1 and MaxMB=65536 are still accepted, while 0 and 3651 days, or 0 and 65537 megabytes,
    // fall back to 90 and 256. In the last case the keys stand in the section Content and are not
    // looked at.
    for (const Case &c : std::vector<Case>{{"[ContentCache]\nDays=30\nMaxMB=64\n", 30, 64},
                                           {"[contentcache]\ndays=1\nmaxmb=65536\n", 1, 65536},
                                           {"[ContentCache]\nDays=0\nMaxMB=65537\n", 90, 256},
                                           {"[ContentCache]\nDays=3651\nMaxMB=0\n", 90, 256},
                                           {"[ContentCache]\nDays=many\n", 90, 256},
                                           {"[Content]\nDays=30\nMaxMB=64\n", 90, 256}}) {
        SCOPED_TRACE(c.content);
        const ListSettings read = readFrom(dir, c.content);
        EXPECT_EQ(read.cacheDays, c.days);
        EXPECT_EQ(read.cacheMegabytes, c.megabytes);
    }

    // A fresh name, because the loop above has left its text in gravlin.INI and a section already
    // in a file is kept by later writes.
    const std::string name = dir.folder() + "bounds.INI";
    ASSERT_TRUE(gravlin::writeListSettings(name, defaults).ok);
    EXPECT_EQ(readFile(name).find("ContentCache"), std::string::npos);
    ListSettings changed;
    changed.cacheDays = 7;
    changed.cacheMegabytes = 1024;
    ASSERT_TRUE(gravlin::writeListSettings(name, changed).ok);
    EXPECT_TRUE(readFile(name).ends_with("[ContentCache]\nDays=7\nMaxMB=1024\n")) << readFile(name);
    EXPECT_EQ(gravlin::readListSettings(name), changed);
    EXPECT_EQ(gravlin::cacheBoundsOf(changed).maxBytes, uint64_t{1024} << 20);
    // Back to the defaults: the section stays, with them.
    ASSERT_TRUE(gravlin::writeListSettings(name, defaults).ok);
    EXPECT_TRUE(readFile(name).ends_with("[ContentCache]\nDays=90\nMaxMB=256\n")) << readFile(name);
}

// The preview's tick: absent from a file of a run that never turned it on,
// written once it was on, and kept as off afterwards.
TEST(SettingsFile, PreviewSectionRoundTrip)
{
    TempDir dir;
    const std::string name = dir.folder() + "gravlin.INI";
    EXPECT_FALSE(readFrom(dir, kDefaultFile).showPreview);
    ASSERT_TRUE(gravlin::writeListSettings(name, gravlin::readListSettings(name)).ok);
    EXPECT_EQ(readFile(name), kDefaultFile);

    ListSettings settings;
    settings.showPreview = true;
    ASSERT_TRUE(gravlin::writeListSettings(name, settings).ok);
    EXPECT_EQ(readFile(name), kDefaultFile + "[Preview]\nShow=1\n");
    EXPECT_EQ(gravlin::readListSettings(name), settings);

    settings.showPreview = false;
    ASSERT_TRUE(gravlin::writeListSettings(name, settings).ok);
    // Turning the preview off writes 0 into the section the file now has; the section is not taken
    // out, so the text differs from kDefaultFile although the settings equal the defaults.
    EXPECT_EQ(readFile(name), kDefaultFile + "[Preview]\nShow=0\n");
    EXPECT_FALSE(gravlin::readListSettings(name).showPreview);

    // A value that is no flag gives the default.
    EXPECT_FALSE(readFrom(dir, kDefaultFile + "[Preview]\nShow=yes please\n").showPreview);
}
