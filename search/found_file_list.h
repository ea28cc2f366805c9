#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_identity.h"
#include "common/progress.h"
#include "search/file_texts.h"

namespace gravlin {

/// What the found-file list is sorted by; the values are the positions of
/// the sort dialog's choices.
enum class SortBy {
    Name = 0,
    Size = 1,
    Date = 2,
    Path = 3,
    /// The content group number, ties in the name order.
    Content = 4,
};

} // namespace gravlin

/// One found file: a file on disk or an entry inside an LZH archive.
///
/// 32 bytes (a million found files take 32 MB besides their texts): the
/// name lives in a block shared with other names and the folder text is
/// shared by all files of the folder, each held by a four-byte handle; both
/// read like a `const std::string` and are assigned from any text. The size
/// is checked where the sort swaps entries member by member.
struct TAFile {
    /// File name without folder; for an archive entry the name its
    /// archive's listing gives it, which the archiver finds it by again:
    /// its stored bytes as text, "\xHH" for each byte that is no text,
    /// and "\#2", "\#3", ... for a later entry of one stored name (see
    /// archiver/lib/gravlin_lha.h). Never a lossy rendering.
    gravlin::NameText Name;
    /// Folder of a file on disk, ending in "/"; for an archive entry the
    /// archive's full file name.
    gravlin::FolderText Path;
    /// Size in bytes (64-bit: files of 2 GiB and more keep their true size).
    int64_t Size = 0;
    /// Last write as a packed DOS date-time in local time; 0 = unknown.
    uint32_t Date = 0;
    /// The file's group of identical contents (1, 2, ...) when a content
    /// rule marked it, 0 otherwise.
    uint32_t ContentGroup = 0;
    /// What the file (for an archive entry: the archive) was when its
    /// bytes were compared: 1-based into the list's identities, 0 = never
    /// compared. See TFile::IdentityOf.
    uint32_t Identity = 0;
    /// Meets the condition (while a condition set is applied), then chosen
    /// by the user for a file operation.
    bool Selected = false;
    /// Scratch flag of the duplicate grouping.
    bool Visited = false;
    /// An opened result found the file (an archive entry: its archive) no
    /// longer what the list says: no command removes or replaces it until
    /// its bytes are compared again (ResultSession::recompare).
    bool ChangedOnDisk = false;
};

/// The found-file list: ordered, 0-based, owning its entries. An index
/// outside 0..Count()-1 throws std::out_of_range.
class TFile {
public:
    TFile();

    /// Name, size, date, path, or content group (ties by name).
    gravlin::SortBy SortKey = gravlin::SortBy::Name;
    bool Ascending = false;
    /// The list came from a condition with a content rule: its files carry
    /// their content groups, and the saved lists end each line with them.
    bool HasContentGroups = false;

    /// Appends a file. A path equal to that of the file added before shares
    /// its text.
    void AddFile(std::string_view name, std::string_view path, int64_t size, uint32_t date);
    /// Appends a file whose texts are made already (the scan shares one
    /// folder text among a folder's files).
    void AddFile(gravlin::NameText name, gravlin::FolderText path, int64_t size, uint32_t date);
    int Count() const { return static_cast<int>(m_items.size()); }
    TAFile &Items(int index);
    const TAFile &Items(int index) const;

    bool IsSelected(int index) const { return Items(index).Selected; }
    void Select(int index) { Items(index).Selected = true; }
    void Unselect(int index) { Items(index).Selected = false; }

    /// Records what the file at @p index (for an archive entry: its archive)
    /// was when its bytes were compared, so that a command that removes it
    /// later can tell whether it is still that file.
    void SetIdentity(int index, const gravlin::FileIdentity &identity);
    /// The identity recorded for the entry, or null when none was.
    const gravlin::FileIdentity *IdentityOf(const TAFile &file) const
    {
        return file.Identity == 0 ? nullptr : &m_identities[file.Identity - 1];
    }
    const gravlin::FileIdentity *IdentityOf(int index) const { return IdentityOf(Items(index)); }
    /// Every recorded identity equal to @p was becomes @p now: for an archive
    /// that the program itself rewrote.
    void ReplaceIdentity(const gravlin::FileIdentity &was, const gravlin::FileIdentity &now);

    /// Removes one entry; those behind it move up by one.
    void Delete(int index);
    void Clear();

    /// Orders the list by SortKey and Ascending exactly as a selection sort
    /// that always takes the lowest position holding the extreme key of the
    /// unsorted rest and swaps it into place (so ties are not kept stable),
    /// in O(n log n).
    void Sort();
    /// The same sort, asking @p tick every few thousand entries while it
    /// works the order out (letting the window's events through), and until
    /// the entries are put in place, which takes a few tens of milliseconds
    /// for a million and cannot be stopped; the tick is still asked then,
    /// but not heeded. The name order asks throughout; the other keys only
    /// between their stages. A long list's name order is worked out on up
    /// to @p threads threads (0: one per processor), to the same order; with
    /// more than one, the entries follow the replay of the selection sort
    /// on a thread of their own, so that once the order is worked out up to
    /// the replay nothing stops the sort (some tens of milliseconds).
    /// @return false when the tick answered false before the entries were
    ///         put in place: the list is then as it was.
    bool Sort(const gravlin::Tick &tick, unsigned threads = 0);

    /// Writes the list as a CSV list when the file name's extension is ".c",
    /// ".cs" or ".csv" (any case), otherwise as a text list; lines end in
    /// CR LF. With HasContentGroups each line ends in one more field, the
    /// content group (empty for none). CSV fields follow RFC 4180: names and paths in quotes with a
    /// quote inside doubled (CR and LF stay inside the quotes), so any name
    /// reads back whole; dates and times are quoted only when they hold a
    /// comma, a quote, CR or LF. Returns false when the file cannot be
    /// created or written; what was written so far stays.
    bool SaveToFile(const std::string &fileName) const;

    /// Removes every entry the predicate holds for, in one pass, keeping the
    /// order of the rest. Returns the number removed.
    template <class Pred>
    int RemoveWhere(Pred pred)
    {
        return static_cast<int>(std::erase_if(m_items, pred));
    }

    /// The same removal, asking @p tick every few thousand entries so that
    /// the window's events get through; it is not heeded: a removal once
    /// begun is done whole.
    template <class Pred>
    int RemoveWhere(Pred pred, const gravlin::Tick &tick)
    {
        constexpr std::size_t kItemsPerTick = 4096;
        const std::size_t n = m_items.size();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!pred(std::as_const(m_items[i]))) {
                if (kept != i)
                    m_items[kept] = std::move(m_items[i]);
                ++kept;
            }
            if ((i + 1) % kItemsPerTick == 0)
                tick();
        }
        // The removed entries give their texts back a block at a time.
        while (m_items.size() > kept) {
            const std::size_t drop = std::min(m_items.size() - kept, kItemsPerTick);
            m_items.erase(m_items.end() - static_cast<std::ptrdiff_t>(drop), m_items.end());
            tick();
        }
        return static_cast<int>(n - kept);
    }

    /// Gives up spare memory after the list shrank a lot.
    void Compact() { m_items.shrink_to_fit(); }

    // Entries are kept in blocks, not in one array: a list of a million
    // files grows without ever moving all of them at once (which would stall
    // the scan and, for a moment, need the memory twice).
    using Storage = std::deque<TAFile>;
    Storage::iterator begin() { return m_items.begin(); }
    Storage::iterator end() { return m_items.end(); }
    Storage::const_iterator begin() const { return m_items.begin(); }
    Storage::const_iterator end() const { return m_items.end(); }

private:
    Storage m_items;
    // What compared files were; entries refer to it by TAFile::Identity.
    std::vector<gravlin::FileIdentity> m_identities;
    // The folder text of the file added last, shared by the next one when it
    // has the same folder.
    gravlin::FolderText m_lastFolder;
};

namespace gravlin {

/// True when the list written to this file name is the CSV list: its
/// extension, letter case aside, is ".csv" or a shortening of it (".c",
/// ".cs"), as the save dialog has always read it. Any other name, and a name
/// ending in a bare ".", gets the text list.
bool isCsvFileName(const std::string &fileName);

/// The title of the content group: the list's column and the saved lists'
/// last field (UTF-8).
inline constexpr char kContentColumnTitle[] = "同一内容";

} // namespace gravlin
