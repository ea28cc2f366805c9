#pragma once

#include <array>
#include <string>

#include <QString>

#include "selection/content_identity.h"
#include "selection/keep_choice.h"

namespace gravlin {

/// A column width that stands for "as wide as the column's texts need": the
/// window measures them in the grid's font and the user's locale.
inline constexpr int kFittingWidth = 0;

/// The scan's reader threads when the settings file names none: the
/// processor count.
int defaultSearchThreads();

/// What the result list window keeps from one run to the next.
struct ListSettings {
    /// Face name of the grid font; kept as written even when the system has
    /// no font of that name and shows a similar one.
    std::string fontName = "Terminal";
    /// Grid font size in points.
    int fontSize = 10;
    bool fontBold = false;
    bool fontItalic = false;
    /// Widths in pixels of grid columns 0 to 4 ("Mark", "File Name", "Size",
    /// "Date", "Time"); column 5 takes the rest of the grid. Size, date and
    /// time fit their texts until the user sets a width; the name column
    /// fits the longest names shown, within a share of the grid.
    std::array<int, 5> columnWidths = {36, kFittingWidth, kFittingWidth, kFittingWidth, kFittingWidth};
    /// Tick of "use &Trash": deleted files go to the trash.
    bool useTrash = true;
    /// Width in pixels of the column "同一内容" (after "Path / LZH", shown
    /// after a search with a content rule); fits its texts until the user
    /// sets a width.
    int contentColumnWidth = kFittingWidth;
    /// Reader threads of a content comparison: the processor count,
    /// unless the file says otherwise.
    int contentThreads = defaultContentThreads();
    /// Reader threads of a search's scan of subfolders (section Search): the
    /// processor count, unless the file says otherwise; 1 keeps the scan on
    /// the windows' thread.
    int searchThreads = defaultSearchThreads();
    /// How "各グループで1つを残して選択" chooses the file that stays (section
    /// Keep); none: the first of the list's order, as without the section.
    KeepChoice keepChoice;
    /// The content cache's bounds (section ContentCache, keys Days and
    /// MaxMB): records not looked at for this many days go, and the oldest
    /// go while its file is larger than this many MiB.
    int cacheDays = ContentCacheBounds{}.maxAgeDays;
    int cacheMegabytes = static_cast<int>(ContentCacheBounds{}.maxBytes >> 20);
    /// Tick of "プレビューを表示": the pane beside the grid shows the current
    /// row (section Preview, key Show).
    bool showPreview = false;

    bool operator==(const ListSettings &) const = default;
};

/// Sane ranges of the settings: a font a grid can draw, and columns from a
/// few characters wide to a whole (4K) screen.
inline constexpr int kMinFontSize = 6;
inline constexpr int kMaxFontSize = 72;
inline constexpr int kMinColumnWidth = 20;
inline constexpr int kMaxColumnWidth = 3840;
/// Reader threads a settings file may ask for, of the content comparison
/// and of the scan.
inline constexpr int kMinContentThreads = 1;
inline constexpr int kMaxContentThreads = 256;
inline constexpr int kMinSearchThreads = 1;
inline constexpr int kMaxSearchThreads = 256;

/// Reference folders of the keep choice a settings file keeps.
inline constexpr int kMaxReferenceFolders = 64;
/// The content cache's bounds a settings file may set: a day to ten years,
/// 1 MiB to 64 GiB.
inline constexpr int kMinCacheDays = 1;
inline constexpr int kMaxCacheDays = 3650;
inline constexpr int kMinCacheMegabytes = 1;
inline constexpr int kMaxCacheMegabytes = 65536;

/// The content cache's bounds the settings give.
ContentCacheBounds cacheBoundsOf(const ListSettings &settings);

/// The settings with every value outside its sane range replaced by its
/// default (a width of 0 would hide its column, a huge font draws nothing).
ListSettings saneListSettings(ListSettings settings);

/// Outcome of writing the settings file.
struct SettingsWriteStatus {
    bool ok = true;
    /// errno of the failure, 0 on success.
    int error = 0;
    /// The settings file's full name, for the message.
    std::string fileName;
};

/// Reads the settings file. A missing file, section or key, a value that is
/// no number where a number belongs, or a number outside its sane range,
/// gives the default of that value.
ListSettings readListSettings(const std::string &fileName);

/// Writes all thirteen keys in the order Font (Name, Size, Bold, Italic),
/// ListWidths (Mark, FileName, Size, Date, Time, Content), Trash (Flag),
/// Content (Threads), Search (Threads), then the section Keep (Criteria: the criteria's keys
/// joined by ",", FolderCount, Folder1, Folder2, ...) when a choice is made
/// or the file has that section already (so a file of a run without one
/// stays as it was), then in the same way the section ContentCache (Days,
/// MaxMB) when its values are not the defaults or the file has it, and the
/// section Preview (Show) when the pane is shown or the file has that key
/// already, keeping every
/// other line of an existing file and its order. A value outside its sane
/// range is written as its default, never as it is. A missing folder of the
/// file is created. The file is replaced as a whole: a failed write leaves
/// the old file untouched.
SettingsWriteStatus writeListSettings(const std::string &fileName, const ListSettings &settings);

/// The message for a settings file that cannot be written:
/// "<full name> に書き込めません". The window shows it once per run.
QString settingsWriteFailureText(const std::string &fileName);

/// The settings file name that belongs to a program file: its path with the
/// extension replaced by ".INI", or ".INI" appended when it has none
/// ("/usr/bin/gravlin" gives "/usr/bin/gravlin.INI").
std::string settingsFileNameFor(const std::string &programPath);

/// Where the settings of a program file are kept: beside the program when
/// its folder can be written and is not under /usr (or no configuration
/// folder is known), else the same file name in the folder "gravlin" of the
/// configuration folder.
std::string settingsFilePath(const std::string &programPath, const std::string &configFolder);

/// The user's configuration folder: $XDG_CONFIG_HOME when it is set to an
/// absolute path, else ~/.config; empty when the user has no home folder.
std::string userConfigFolder();

/// The settings file of the running program, by the rule of
/// settingsFilePath, unless a test has pointed it elsewhere.
std::string settingsFilePath();

/// Points the program at another settings file (tests; an empty name
/// restores the rule).
void setSettingsFilePath(const std::string &fileName);

} // namespace gravlin
