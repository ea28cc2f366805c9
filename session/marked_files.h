#pragma once

#include <memory>
#include <vector>

#include "search/found_file_list.h"

namespace gravlin {

/// The marked files of a list, apart from it, with their count and total
/// size, kept as single marks turn over. The list's positions are cut into
/// runs of kRun; the marked files of each run are held in a piece of their
/// own, shared by the copies of this object. A mark turned over makes a new
/// piece of its run only, and a copy costs a counted reference per piece:
/// neither passes over the list. A copy may be read on another thread while
/// the list and the original go on changing (the texts are shared, not
/// copied).
class MarkedFiles {
public:
    /// List positions per piece.
    static constexpr int kRun = 1024;

    /// The marked files of @p list, taken in one pass.
    explicit MarkedFiles(const TFile &list);
    MarkedFiles() = default;

    /// The entry at @p position of the list was turned over and is now
    /// @p file (marked or not, as its Selected says).
    void turned(int position, const TAFile &file);

    /// How many entries the list had when its marks were taken.
    int listCount() const { return m_listCount; }
    double count() const { return m_count; }
    double bytes() const { return m_bytes; }
    /// The marked files, in the order of the list.
    std::vector<TAFile> files() const;

private:
    struct Marked {
        int position = 0;
        TAFile file;
    };
    using Piece = std::vector<Marked>;

    /// One per run; null where none of the run is marked.
    std::vector<std::shared_ptr<const Piece>> m_pieces;
    int m_listCount = 0;
    double m_count = 0;
    double m_bytes = 0;
};

} // namespace gravlin
