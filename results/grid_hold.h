#pragma once

namespace gravlin {

class FileListModel;
class ResultGridView;
enum class WorkEffect;

/// Keeps the result grid from the list while another thread changes it:
/// the model answers the count it had and reads nothing, and the grid is
/// not drawn, until the hold ends and the grid shows the list as it is then.
class GridHold {
public:
    GridHold(ResultGridView &grid, FileListModel &model);

    /// As a work of the session starts: a work that changes the list holds
    /// the grid, and stops its drawing while it is @p shown. A hold taken
    /// before (hold()) stays after the work.
    void workStarting(WorkEffect effect, bool shown);
    /// Ends what workStarting took.
    void workEnded();

    /// Holds the grid until release() (a delete or a move, until the list
    /// is shown again).
    void hold();
    void release();

private:
    ResultGridView &m_grid;
    FileListModel &m_model;
    /// Whether the running work held the grid and turned its drawing off.
    bool m_workHeldList = false;
    bool m_workStoppedDrawing = false;
};

} // namespace gravlin
