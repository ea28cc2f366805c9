#pragma once

#include <QTableView>

namespace gravlin {

/// The result grid: a table view that reports every selection of a cell,
/// by a mouse press (also on the cell that is already current) or by
/// keyboard movement into it, exactly once.
class ResultGridView : public QTableView {
    Q_OBJECT

public:
    explicit ResultGridView(QWidget *parent = nullptr);

    /// Sets the grid up to show the found files of @p model: named for
    /// screen readers, no editing and no selection of its own (the marks
    /// are the selection), columns the user sizes, a pop-up of the window's.
    void setUpForResults(QAbstractItemModel *model);

    /// Puts a fresh row header in place of the one that held the rows of
    /// the last list (8 bytes a row, kept by Qt even when the rows are gone),
    /// with the same settings: call it when the model holds no rows.
    void renewRowHeader();

    /// The narrowest width of a column that shows each of the texts and the
    /// column's title whole, in the grid's font and style.
    int widthShowingWhole(int column, const QStringList &texts) const;

signals:
    void cellSelected(const QModelIndex &index);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    // Current-cell changes the user did not make by moving into a cell.
    bool m_quiet = false;
};

} // namespace gravlin
