/*
 * Two pairs of calls work on the model's hold and the grid's updates: workStarting() with
 * workEnded(), and hold() with release(). Only the first pair remembers what it took.
 */
#include "results/grid_hold.h"

#include <utility>

#include "results/file_list_model.h"
#include "results/result_grid_view.h"
#include "session/result_session.h"

namespace gravlin {

GridHold::GridHold(ResultGridView &grid, FileListModel &model)
    : m_grid(grid)
    , m_model(model)
{
}

void GridHold::workStarting(WorkEffect effect, bool shown)
{
    // After hold() the list is already held, so both flags become false and workEnded() undoes
    // nothing.
    m_workHeldList = effect == WorkEffect::ChangesList && !m_model.listHeld();
    m_workStoppedDrawing = m_workHeldList && shown && m_grid.updatesEnabled();
    if (m_workHeldList)
        m_model.holdList();
    if (m_workStoppedDrawing)
        m_grid.setUpdatesEnabled(false);
}

void GridHold::workEnded()
{
    if (std::exchange(m_workHeldList, false))
        m_model.releaseList();
    if (std::exchange(m_workStoppedDrawing, false))
        m_grid.setUpdatesEnabled(true);
}

void GridHold::hold()
{
    m_grid.setUpdatesEnabled(false);
    m_model.holdList();
}

void GridHold::release()
{
    if (m_model.listHeld())
        m_model.reload();
    m_grid.setUpdatesEnabled(true);
}

} // namespace gravlin
