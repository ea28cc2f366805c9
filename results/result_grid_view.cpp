#include "results/result_grid_view.h"

#include <QMouseEvent>

namespace gravlin {

ResultGridView::ResultGridView(QWidget *parent)
    : QTableView(parent)
{
}

void ResultGridView::mousePressEvent(QMouseEvent *event)
{
    // The press moves the current cell too; that move must not count twice.
    m_quiet = true;
    QTableView::mousePressEvent(event);
    m_quiet = false;
    if (event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid())
            emit cellSelected(index);
    }
}

void ResultGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (!m_quiet && current.isValid())
        emit cellSelected(current);
}

void ResultGridView::focusInEvent(QFocusEvent *event)
{
    // Taking the focus makes the first cell current when none is; that is no
    // choice of the user's and must not mark a file.
    m_quiet = true;
    QTableView::focusInEvent(event);
    m_quiet = false;
}

} // namespace gravlin
