/*
 * Collects the marked entries of a list into one piece per run of positions, then keeps pieces,
 * count and byte total in step as single marks turn over. Pieces are never altered once stored,
 * only replaced, which is what lets copies share them. Within a piece the entries ascend by
 * position, and both the binary searches and the order of the result depend on that.
 */
#include "session/marked_files.h"

#include <algorithm>

namespace gravlin {

MarkedFiles::MarkedFiles(const TFile &list)
{
    const int count = list.Count();
    m_listCount = count;
    // Rounds up, so a partly filled last run gets its slot: 2500 entries give 3 runs, the last
    // with 452. An empty list gives none.
    m_pieces.resize(static_cast<std::size_t>((count + kRun - 1) / kRun));
    auto run = list.begin();
    for (int start = 0; start < count; start += kRun) {
        const int length = std::min(kRun, count - start);
        const auto end = run + length;
        // Counted first (the run is in the cache then), so that the piece is
        // made at its size at once.
        const auto marked = std::count_if(run, end, [](const TAFile &file) { return file.Selected; });
        if (marked > 0) {
            auto piece = std::make_shared<Piece>();
            piece->reserve(static_cast<std::size_t>(marked));
            int position = start;
            for (auto file = run; file != end; ++file, ++position) {
                if (!file->Selected)
                    continue;
                piece->push_back({position, *file});
                m_bytes += static_cast<double>(file->Size);
            }
            m_count += static_cast<double>(marked);
            m_pieces[static_cast<std::size_t>(start / kRun)] = std::move(piece);
        }
        run = end;
    }
}

void MarkedFiles::turned(int position, const TAFile &file)
{
    if (position < 0 || position >= m_listCount)
        return;
    const auto run = static_cast<std::size_t>(position / kRun);
    std::shared_ptr<const Piece> &held = m_pieces[run];
    // Works on a private copy, since other copies of this object may still be reading the held
    // piece.
    auto piece = held ? std::make_shared<Piece>(*held) : std::make_shared<Piece>();
    const auto at = std::lower_bound(piece->begin(), piece->end(), position,
                                     [](const Marked &marked, int p) { return marked.position < p; });
    const bool was = at != piece->end() && at->position == position;
    // The old entry goes first, with the size it was counted at, so a repeated call for a marked
    // file or a changed size does not skew the totals.
    if (was) {
        m_count -= 1;
        m_bytes -= static_cast<double>(at->file.Size);
        piece->erase(at);
    }
    if (file.Selected) {
        // Where it was, or where it goes in the order of the list.
        const auto to = std::lower_bound(piece->begin(), piece->end(), position,
                                         [](const Marked &marked, int p) { return marked.position < p; });
        piece->insert(to, {position, file});
        m_count += 1;
        m_bytes += static_cast<double>(file.Size);
    }
    // An emptied run goes back to null, the same state the constructor leaves for a run without
    // marks.
    if (piece->empty())
        held.reset();
    else
        held = std::move(piece);
}

std::vector<TAFile> MarkedFiles::files() const
{
    std::vector<TAFile> marked;
    marked.reserve(static_cast<std::size_t>(m_count));
    for (const auto &piece : m_pieces) {
        if (!piece)
            continue;
        for (const Marked &entry : *piece)
            marked.push_back(entry.file);
    }
    return marked;
}

} // namespace gravlin
