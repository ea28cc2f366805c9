#pragma once

#include <QDialog>

#include "search/found_file_list.h"

class QButtonGroup;
class QGroupBox;

namespace gravlin {

/// The order the sort dialog offers; the values are its choices' positions.
enum class SortOrder {
    /// "昇順"
    Ascending = 0,
    /// "降順"
    Descending = 1,
};

} // namespace gravlin

/// Asks by which key and in which order the found files are sorted.
class TfrmSortCondition : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSortCondition(QWidget *parent = nullptr);

    /// The chosen key.
    gravlin::SortBy sortItem() const;
    /// The chosen order.
    gravlin::SortOrder sortCond() const;

private:
    QButtonGroup *m_item = nullptr;
    QButtonGroup *m_cond = nullptr;
};
