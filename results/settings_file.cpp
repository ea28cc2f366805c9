/*
 * Finds, reads and writes the INI file that holds the result list's settings. Its path is a name
 * set for the process or, without one, follows from the program's own path and the user's
 * configuration folder. Reading starts from the defaults of a fresh settings object, and reading
 * and writing share one range check, so a number out of range neither reaches the caller nor goes
 * back to disk. Writing loads the existing file, changes keys in memory, makes missing folders and
 * saves last. Keep, ContentCache and Preview stay out of the file while their values are the
 * defaults and the file lacks their keys.
 */
#include "results/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "common/parallel_parts.h"
#include "results/ini_file.h"
#include "results/messages.h"
#include "common/names.h"

namespace gravlin {

namespace {

// The position of a key is the index into columnWidths, in reading and in writing alike.
// Reordering the names would give the widths of existing files to other columns.
constexpr const char *kWidthKeys[5] = {"Mark", "FileName", "Size", "Date", "Time"};
constexpr const char *kContentWidthKey = "Content";

// A function-local static is built on first use, so the name can be set or read before this file's
// other statics would be ready. Empty means that no other file has been set.
std::string &overrideFileName()
{
    static std::string name;
    return name;
}

std::string runningProgramPath()
{
    // readlink writes no terminating zero, so the string is built from the returned length. On
    // failure the relative name makes the settings file fall beside the working folder's
    // "gravlin".
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "./gravlin";
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". The last two end
// the recursion of makeFoldersAbove at a folder that exists.
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Making a file in a folder takes both write and search permission on it, hence W_OK together with
// X_OK. A missing folder counts as not writable and is not created here.
bool folderWritable(const std::string &folder)
{
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Creates the missing folders above a file, as private ones: they normally
// are the user's configuration folders.
int makeFoldersAbove(const std::string &fileName)
{
    const std::string folder = folderOf(fileName);
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0)
        return 0;
    // Only a missing folder is worth creating. Any other failure, such as a parent that may not be
    // searched, goes back to the caller as its errno.
    if (errno != ENOENT)
        return errno;
    // Parents come first, since mkdir makes one level only. For "/h/.config/gravlin/x.INI" with
    // only "/h" present, ".config" is made before "gravlin".
    if (const int error = makeFoldersAbove(folder))
        return error;
    // EEXIST is no failure: another process may have made the folder since the stat above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

constexpr const char *kKeepSection = "Keep";

KeepChoice readKeepChoice(const IniFile &ini)
{
    KeepChoice choice;
    const std::string criteria = ini.readString(kKeepSection, "Criteria", "");
    std::size_t start = 0;
    // The bound is "<=" so that the last key, which has no comma after it, is handled too. "A,B"
    // has size 3: the keys end at 1 and 3, start becomes 2 and then 4, and 4 ends the loop. The
    // order of the keys is kept.
    while (start <= criteria.size()) {
        std::size_t end = criteria.find(',', start);
        if (end == std::string::npos)
            end = criteria.size();
        KeepCriterion criterion;
        const std::string_view key = std::string_view(criteria).substr(start, end - start);
        // Each criterion once; an unknown key (of a later version) is passed over.
        if (keepCriterionFromKey(key, criterion)
            && std::find(choice.criteria.begin(), choice.criteria.end(), criterion) == choice.criteria.end())
            choice.criteria.push_back(criterion);
        start = end + 1;
    }
    const int folders = ini.readInteger(kKeepSection, "FolderCount", 0);
    // Folder keys count from 1. The count comes from the file and may be any number, so the fixed
    // maximum bounds the loop as well; zero or less reads no folder.
    for (int i = 1; i <= folders && i <= kMaxReferenceFolders; ++i) {
        const std::string folder = ini.readString(kKeepSection, "Folder" + std::to_string(i), "");
        // A missing entry reads as empty and is skipped without ending the loop. Relative names
        // are dropped too, and the test for empty must come first because front() needs a
        // character.
        if (!folder.empty() && folder.front() == '/')
            choice.referenceFolders.push_back(folder);
    }
    return choice;
}

void writeKeepChoice(IniFile &ini, const KeepChoice &choice)
{
    // An existing Criteria key forces the write even for the default choice. Otherwise a choice
    // the user has cleared would come back from the file at the next start.
    if (choice == KeepChoice{} && !ini.value(kKeepSection, "Criteria"))
        return;
    std::string criteria;
    for (const KeepCriterion criterion : choice.criteria) {
        if (!criteria.empty())
            criteria += ',';
        criteria += keepCriterionKey(criterion);
    }
    ini.writeString(kKeepSection, "Criteria", criteria);
    // A folder whose name would not read back whole is not kept.
    std::vector<std::string> folders;
    for (const std::string &folder : choice.referenceFolders) {
        if (folder.size() <= IniFile::kMaxValueLength && static_cast<int>(folders.size()) < kMaxReferenceFolders)
            folders.push_back(folder);
    }
    // The number of folders kept, not of those given, and the numbering has no gaps: if the second
    // of three is too long, FolderCount is 2 and the third becomes Folder2. Higher Folder keys of
    // an earlier, longer list are not touched here; the reader stops at the count.
    ini.writeInteger(kKeepSection, "FolderCount", static_cast<int>(folders.size()));
    for (std::size_t i = 0; i < folders.size(); ++i)
        ini.writeString(kKeepSection, "Folder" + std::to_string(i + 1), folders[i]);
}

constexpr const char *kCacheSection = "ContentCache";

void writeCacheBounds(IniFile &ini, const ListSettings &settings)
{
    const ListSettings defaults;
    // Both keys are written as soon as one value differs or one key is there, so a value put back
    // to its default replaces the old one in the file.
    if (settings.cacheDays == defaults.cacheDays && settings.cacheMegabytes == defaults.cacheMegabytes
        && !ini.value(kCacheSection, "Days") && !ini.value(kCacheSection, "MaxMB"))
        return;
    ini.writeInteger(kCacheSection, "Days", settings.cacheDays);
    ini.writeInteger(kCacheSection, "MaxMB", settings.cacheMegabytes);
}

} // namespace

int defaultSearchThreads()
{
    return static_cast<int>(processorCount());
}

ContentCacheBounds cacheBoundsOf(const ListSettings &settings)
{
    ContentCacheBounds bounds;
    bounds.maxAgeDays = settings.cacheDays;
    // The cast comes before the shift because the product can exceed 32 bits: the maximum of 65536
    // MiB is 2 to the power of 36 bytes.
    bounds.maxBytes = static_cast<uint64_t>(settings.cacheMegabytes) << 20;
    return bounds;
}

// An outlier becomes the default, not the nearest limit: a font size of 100 gives 10, not 72. A
// width of 0 lies below the minimum, so it gives 36 for the first column, while for the others the
// default is 0 itself and "fit the texts" survives a round trip through the file.
ListSettings saneListSettings(ListSettings settings)
{
    const ListSettings defaults;
    if (settings.fontSize < kMinFontSize || settings.fontSize > kMaxFontSize)
        settings.fontSize = defaults.fontSize;
    for (std::size_t i = 0; i < settings.columnWidths.size(); ++i) {
        int &width = settings.columnWidths[i];
        if (width < kMinColumnWidth || width > kMaxColumnWidth)
            width = defaults.columnWidths[i];
    }
    if (settings.contentColumnWidth < kMinColumnWidth || settings.contentColumnWidth > kMaxColumnWidth)
        settings.contentColumnWidth = defaults.contentColumnWidth;
    if (settings.contentThreads < kMinContentThreads || settings.contentThreads > kMaxContentThreads)
        settings.contentThreads = defaults.contentThreads;
    if (settings.searchThreads < kMinSearchThreads || settings.searchThreads > kMaxSearchThreads)
        settings.searchThreads = defaults.searchThreads;
    if (settings.cacheDays < kMinCacheDays || settings.cacheDays > kMaxCacheDays)
        settings.cacheDays = defaults.cacheDays;
    if (settings.cacheMegabytes < kMinCacheMegabytes || settings.cacheMegabytes > kMaxCacheMegabytes)
        settings.cacheMegabytes = defaults.cacheMegabytes;
    return settings;
}

ListSettings readListSettings(const std::string &fileName)
{
    const IniFile ini = IniFile::load(fileName);
    ListSettings defaults;
    ListSettings settings;
    settings.fontName = ini.readString("Font", "Name", defaults.fontName);
    settings.fontSize = ini.readInteger("Font", "Size", defaults.fontSize);
    settings.fontBold = ini.readBool("Font", "Bold", defaults.fontBold);
    settings.fontItalic = ini.readBool("Font", "Italic", defaults.fontItalic);
    for (std::size_t i = 0; i < settings.columnWidths.size(); ++i)
        settings.columnWidths[i] = ini.readInteger("ListWidths", kWidthKeys[i], defaults.columnWidths[i]);
    settings.contentColumnWidth = ini.readInteger("ListWidths", kContentWidthKey, defaults.contentColumnWidth);
    settings.useTrash = ini.readBool("Trash", "Flag", defaults.useTrash);
    settings.contentThreads = ini.readInteger("Content", "Threads", defaults.contentThreads);
    settings.searchThreads = ini.readInteger("Search", "Threads", defaults.searchThreads);
    settings.keepChoice = readKeepChoice(ini);
    settings.cacheDays = ini.readInteger(kCacheSection, "Days", defaults.cacheDays);
    settings.cacheMegabytes = ini.readInteger(kCacheSection, "MaxMB", defaults.cacheMegabytes);
    settings.showPreview = ini.readBool("Preview", "Show", defaults.showPreview);
    // The values above are taken as the file has them; this one call checks the ranges of them
    // all.
    return saneListSettings(settings);
}

SettingsWriteStatus writeListSettings(const std::string &fileName, const ListSettings &given)
{
    // Checked again on the way out, since the caller's values need not have come from
    // readListSettings.
    const ListSettings settings = saneListSettings(given);
    SettingsWriteStatus status;
    status.fileName = fileName;
    const auto fail = [&](int error) {
        status.ok = false;
        status.error = error;
        return status;
    };

    // A file that is there but cannot be read is not rewritten: its other
    // lines would be lost.
    int error = 0;
    IniFile ini = IniFile::load(fileName, &error);
    if (error)
        return fail(error);

    ini.writeString("Font", "Name", settings.fontName);
    ini.writeInteger("Font", "Size", settings.fontSize);
    ini.writeBool("Font", "Bold", settings.fontBold);
    ini.writeBool("Font", "Italic", settings.fontItalic);
    for (std::size_t i = 0; i < settings.columnWidths.size(); ++i)
        ini.writeInteger("ListWidths", kWidthKeys[i], settings.columnWidths[i]);
    ini.writeInteger("ListWidths", kContentWidthKey, settings.contentColumnWidth);
    ini.writeBool("Trash", "Flag", settings.useTrash);
    ini.writeInteger("Content", "Threads", settings.contentThreads);
    ini.writeInteger("Search", "Threads", settings.searchThreads);
    writeKeepChoice(ini, settings.keepChoice);
    writeCacheBounds(ini, settings);
    // A file of a run that never showed the pane stays as it was.
    if (settings.showPreview || ini.value("Preview", "Show"))
        ini.writeBool("Preview", "Show", settings.showPreview);

    // Folders are made only after the load has succeeded, and before save, which needs the folder
    // to be there.
    if ((error = makeFoldersAbove(fileName)))
        return fail(error);
    if ((error = ini.save(fileName)))
        return fail(error);
    return status;
}

QString settingsWriteFailureText(const std::string &fileName)
{
    // The name is in the file system's encoding and the suffix in UTF-8, so each is decoded in its
    // own way before they are joined.
    return QFile::decodeName(QByteArray::fromStdString(fileName)) + QString::fromUtf8(results_messages::kSettingsNotWrittenSuffix);
}

std::string settingsFileNameFor(const std::string &programPath)
{
    // Only the length of the extension is used, to cut that many characters off the end of the
    // path.
    const std::string_view extension = extensionOf(programPath);
    return programPath.substr(0, programPath.size() - extension.size()) + ".INI";
}

std::string settingsFilePath(const std::string &programPath, const std::string &configFolder)
{
    const std::string beside = settingsFileNameFor(programPath);
    // A copy installed under /usr lives in folders the package manager
    // owns: root can write there, but a file left there would outlast the
    // package's removal and be shared by every user.
    const bool installed = programPath.starts_with("/usr/");
    // Decided afresh at each call from the permissions of the moment; whether either place already
    // holds a settings file plays no part.
    if (configFolder.empty() || (!installed && folderWritable(folderOf(beside))))
        return beside;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which takes the whole name. With
    // the folder "/h/.config", the program "/usr/bin/gravlin" gets
    // "/h/.config/gravlin/gravlin.INI".
    const std::string name = beside.substr(beside.rfind('/') + 1);
    std::string folder = configFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + "gravlin/" + name;
}

std::string userConfigFolder()
{
    // A relative XDG_CONFIG_HOME is not valid and is ignored.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config;
    const char *home = std::getenv("HOME");
    std::string homeFolder = home && home[0] ? home : "";
    if (homeFolder.empty()) {
        // The user database is asked only when HOME is unset or empty. The record belongs to the C
        // library and a later call may overwrite it, so the folder is copied at once.
        if (const passwd *user = ::getpwuid(::getuid()); user && user->pw_dir)
            homeFolder = user->pw_dir;
    }
    if (homeFolder.empty())
        return {};
    if (homeFolder.back() != '/')
        homeFolder += '/';
    return homeFolder + ".config";
}

std::string settingsFilePath()
{
    // The set name wins outright: neither the program's path nor any folder is looked at.
    if (!overrideFileName().empty())
        return overrideFileName();
    return settingsFilePath(runningProgramPath(), userConfigFolder());
}

void setSettingsFilePath(const std::string &fileName)
{
    overrideFileName() = fileName;
}

} // namespace gravlin
