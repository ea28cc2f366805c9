#pragma once

#include <memory>

#include <QDialog>

namespace Ui {
class TfrmSortCondition;
}
class QButtonGroup;

/// Asks by which key and in which order the found files are sorted.
class TfrmSortCondition : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSortCondition(QWidget *parent = nullptr);
    ~TfrmSortCondition() override;

    /// Index of the chosen item: 0 name, 1 size, 2 date, 3 path.
    int sortItem() const;
    /// Index of the chosen order: 0 ascending, 1 descending.
    int sortCond() const;
    void setSortItem(int index);
    void setSortCond(int index);

private:
    std::unique_ptr<Ui::TfrmSortCondition> m_ui;
    QButtonGroup *m_item = nullptr;
    QButtonGroup *m_cond = nullptr;
};
