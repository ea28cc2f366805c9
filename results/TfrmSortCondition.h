#pragma once

#include <memory>

#include <QDialog>

#include "search/found_file_list.h"

namespace Ui {
class TfrmSortCondition;
}
class QButtonGroup;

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
    ~TfrmSortCondition() override;

    /// Offers the content group as a key ("同一内容"): only a list whose
    /// files carry content groups can be sorted by it.
    void offerContentKey(bool offered);

    /// The chosen key.
    gravlin::SortBy sortItem() const;
    /// The chosen order.
    gravlin::SortOrder sortCond() const;

private:
    std::unique_ptr<Ui::TfrmSortCondition> m_ui;
    QButtonGroup *m_item = nullptr;
    QButtonGroup *m_cond = nullptr;
};
